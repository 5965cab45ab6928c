/*
 * Runs queued functions on one detached thread, one at a time in FIFO order; enqueue can be called
 * from any thread.
 */
#include "local/LlamaActor.h"

LlamaActor& LlamaActor::shared() {
  // Deliberately leaked: the thread outlives every static destructor.
  static LlamaActor* actor = new LlamaActor();
  return *actor;
}

LlamaActor::LlamaActor() {
  std::thread thread([this] { loop(); });
  // The id is taken before detach, because after detach the thread object no longer reports the
  // thread's id.
  m_threadId = thread.get_id();
  thread.detach();
}

void LlamaActor::enqueue(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.push_back(std::move(work));
  }
  m_wake.notify_one();
}

bool LlamaActor::isCurrentThread() const { return std::this_thread::get_id() == m_threadId; }

void LlamaActor::loop() {
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      // The predicate protects against spurious wakeups.
      m_wake.wait(lock, [this] { return !m_queue.empty(); });
      work = std::move(m_queue.front());
      m_queue.pop_front();
    }
    // Work runs outside the lock, so it can enqueue more work without blocking itself.
    work();
  }
}
