#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <atomic>
#include <functional>
#include <memory>
#include <utility>
#include <variant>

#include "conversation/FennickError.h"
#include "platform/Courier.h"
#include "platform/Outcome.h"

// One value or one error.
template <typename T>
using Expected = Outcome<T, FennickError>;

// A live attachment to a request or a stream. Cancelling (or destroying) it
// stops delivery; it never stops a transfer that is already running.
class Cancellable {
 public:
  Cancellable() = default;
  explicit Cancellable(std::shared_ptr<std::atomic_bool> alive) : m_alive(std::move(alive)) {}
  Cancellable(Cancellable&& o) noexcept : m_alive(std::move(o.m_alive)) {}
  Cancellable& operator=(Cancellable&& o) noexcept {
    if (this != &o) {
      cancel();
      m_alive = std::move(o.m_alive);
    }
    return *this;
  }
  Cancellable(const Cancellable&) = delete;
  Cancellable& operator=(const Cancellable&) = delete;
  ~Cancellable() { cancel(); }

  void cancel() {
    if (m_alive) m_alive->store(false);
  }
  bool isActive() const { return m_alive && m_alive->load(); }

 private:
  std::shared_ptr<std::atomic_bool> m_alive;
};

// A cold one-shot request: nothing happens until a consumer attaches; every
// attachment runs it anew and receives one value or one FennickError, on the
// thread that produces the result unless it asks for a context's thread.
template <typename T>
class Request {
 public:
  using Sink = std::function<void(Expected<T>)>;
  using Starter = std::function<void(Sink)>;

  explicit Request(Starter start) : m_start(std::make_shared<const Starter>(std::move(start))) {}

  static Request just(T value) {
    return Request([value](const Sink& sink) { sink(value); });
  }
  static Request fail(FennickError error) {
    return Request([error](const Sink& sink) { sink(error); });
  }

  // Starts the request; `sink` runs on the delivering thread.
  Cancellable attach(Sink sink) const {
    auto alive = std::make_shared<std::atomic_bool>(true);
    (*m_start)([alive, sink = std::move(sink)](Expected<T> result) {
      if (alive->exchange(false)) sink(std::move(result));
    });
    return Cancellable(alive);
  }

  // Starts the request and delivers in a later turn of `context`'s thread,
  // only while the attachment is live and the context exists.
  Cancellable attach(QObject* context, std::function<void(const T&)> onValue,
                     std::function<void(const FennickError&)> onError) const {
    auto alive = std::make_shared<std::atomic_bool>(true);
    QPointer<QObject> guard(context);
    // The result is carried by a courier of our own to the context's thread
    // and the context is looked at only there: the delivering thread never
    // touches a context that its own thread may be destroying.
    const Courier courier(context ? context->thread() : QThread::currentThread());
    (*m_start)([alive, guard, courier, onValue = std::move(onValue),
                onError = std::move(onError)](Expected<T> result) {
      if (!alive->load()) return;
      courier.post([alive, guard, onValue, onError, result = std::move(result)] {
        if (!guard || !alive->exchange(false)) return;
        if (result.hasValue())
          onValue(result.value());
        else
          onError(result.error());
      });
    });
    return Cancellable(alive);
  }

  // A request whose value is f(value); f may throw a FennickError, and any
  // other exception becomes FennickError::unknown().
  template <typename F>
  auto map(F f) const -> Request<std::decay_t<decltype(f(std::declval<T>()))>> {
    using U = std::decay_t<decltype(f(std::declval<T>()))>;
    auto start = m_start;
    return Request<U>([start, f](const typename Request<U>::Sink& sink) {
      (*start)([sink, f](Expected<T> result) {
        if (!result.hasValue()) return sink(result.error());
        std::optional<Expected<U>> mapped;
        try {
          mapped.emplace(f(std::move(result.value())));
        } catch (const FennickError& e) {
          mapped.emplace(e);
        } catch (...) {
          mapped.emplace(FennickError::unknown());
        }
        sink(std::move(*mapped));
      });
    });
  }

 private:
  std::shared_ptr<const Starter> m_start;
};
