#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <type_traits>

// The one serial executor of the local engine: a dedicated thread with a FIFO
// queue. All llama.cpp work runs here, one item at a time, so the wrapper and
// the runner's state need no locks of their own.
class LlamaActor {
 public:
  // Created on first use and never destroyed.
  static LlamaActor& shared();

  void enqueue(std::function<void()> work);
  bool isCurrentThread() const;

  // Runs `work` on the actor and waits for its result. Never call it from the actor.
  template <class F>
  auto sync(F&& work) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(work));
    std::future<R> result = task->get_future();
    enqueue([task] { (*task)(); });
    return result.get();
  }

  LlamaActor(const LlamaActor&) = delete;
  LlamaActor& operator=(const LlamaActor&) = delete;

 private:
  LlamaActor();
  void loop();

  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<std::function<void()>> m_queue;
  std::thread::id m_threadId;
};
