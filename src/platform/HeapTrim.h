#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>

// Gives the heap's free pages back to the system (malloc_trim) once one
// part of the program has been quiet for a while. Start-up, an answer and the
// frames that show it free memory that malloc keeps resident in its arenas
// until it is trimmed. Each part that frees much has one of these to say when
// it is busy or done; the trims they ask for run off the GUI thread, one at
// a time for the whole process (those asked for during a trim make one more
// after it). A trim walks every arena holding that arena's lock, so a thread that
// allocates meanwhile, the GUI thread included, still waits for it: hence the
// quiet time.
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
