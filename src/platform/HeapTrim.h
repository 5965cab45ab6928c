#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>

// Gives the heap's free pages back to the system once the program has been
// quiet for a while. Start-up, an answer and the frames that show it free
// memory that malloc keeps resident in its arenas until it is trimmed.
class HeapTrim : public QObject {
  Q_OBJECT

 public:
  using Trim = std::function<void()>;
  // `trim` stands in for malloc_trim in tests.
  explicit HeapTrim(std::chrono::milliseconds quiet, Trim trim = {}, QObject* parent = nullptr);

  // Work ended: trim once nothing else has happened for the quiet time.
  void settle();
  // Work began: no trim until it settles again.
  void busy();
  // A trim waits for the quiet time to pass.
  bool pending() const { return m_timer.isActive(); }
  // Something happened: a waiting trim waits the whole quiet time again.
  void putOff() {
    if (pending()) settle();
  }

 private:
  QTimer m_timer;
  Trim m_trim;
};
