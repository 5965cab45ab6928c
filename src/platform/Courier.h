#pragma once

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <atomic>
#include <functional>
#include <memory>

// Carries one call to a thread's event loop. The courier lives on that thread
// and deletes itself there once the call has run, so a pass of the loop that
// handles only deferred deletions can never drop a call still on its way. A
// courier that never carries a call is deleted with the last copy of it.
class Courier {
 public:
  Courier() = default;  // carries nothing
  explicit Courier(QThread* thread) : m_ticket(std::make_shared<Ticket>(new QObject)) {
    m_ticket->object->moveToThread(thread);
  }

  // Posts `work` to the courier's thread; only the first post is carried.
  void post(std::function<void()> work) const {
    if (!m_ticket || m_ticket->used.exchange(true)) return;
    QObject* object = m_ticket->object;
    QMetaObject::invokeMethod(
        object,
        [object, work = std::move(work)] {
          work();
          object->deleteLater();
        },
        Qt::QueuedConnection);
  }

 private:
  struct Ticket {
    explicit Ticket(QObject* o) : object(o) {}
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket() {
      // Nothing is queued for an unused courier, so it may go at once.
      if (!used.load()) object->deleteLater();
    }
    QObject* object;
    std::atomic_bool used{false};
  };
  std::shared_ptr<Ticket> m_ticket;
};
