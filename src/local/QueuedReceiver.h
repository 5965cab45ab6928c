#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <mutex>

// Hands calls from a worker thread to a QObject's own thread as queued calls,
// so they run in a later turn of its event loop. Once detached (the owner does
// so before it dies) further calls are dropped; calls already queued for a
// destroyed object are discarded by Qt.
class QueuedReceiver {
 public:
  explicit QueuedReceiver(QObject* target) : m_target(target) {}

  static std::shared_ptr<QueuedReceiver> create(QObject* target) {
    return std::make_shared<QueuedReceiver>(target);
  }

  void post(std::function<void()> call) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_target) QMetaObject::invokeMethod(m_target, std::move(call), Qt::QueuedConnection);
  }

  void detach() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_target = nullptr;
  }

 private:
  std::mutex m_mutex;
  QObject* m_target;
};
