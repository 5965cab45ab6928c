#pragma once

#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>
#include <cstdio>
#include <optional>

#include "StdoutCapture.h"
#include "conversation/PostStream.h"
#include "conversation/Request.h"
#include "conversation/SseReader.h"

// Runs the event loop until the request delivers (on this thread) or the
// time is up; nothing when it never delivered.
template <typename T>
std::optional<Expected<T>> awaitResult(const Request<T>& request, int timeoutMs = 20000) {
  QObject context;
  std::optional<Expected<T>> out;
  Cancellable handle = request.attach(
      &context, [&](const T& value) { out.emplace(value); }, [&](const FennickError& e) { out.emplace(e); });
  QDeadlineTimer deadline(timeoutMs);
  while (!out && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return out;
}

// Every token of a stream read through one reader, chunk by chunk.
inline QStringList tokensOf(const QList<QByteArray>& chunks) {
  SseReader reader;
  QStringList tokens;
  for (const QByteArray& chunk : chunks)
    for (const QByteArray& data : reader.feed(chunk))
      if (auto r = PostStream::decodeEvent(data); r && r->kind == StreamResult::Kind::token)
        tokens << r->text;
  return tokens;
}

// Spins the event loop for a while, letting queued deliveries happen.
inline void spin(int ms) {
  QDeadlineTimer deadline(ms);
  while (!deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}
