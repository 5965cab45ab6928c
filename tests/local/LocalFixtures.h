#pragma once

#include <TestSupport.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <optional>

#include "StdoutCapture.h"
#include "local/LlamaActor.h"
#include "local/LlamaRunner.h"

// Models made once per test process with make-tiny-gguf.
namespace LocalFixtures {

inline const QString wordStart = QStringLiteral("\u2581");  // SentencePiece's word-start mark

inline const QString tooLongDescription = QStringLiteral(
    "Llama error: Input text is too long and cannot be processed. Please reduce the length of the input text "
    "or "
    "start a new conversation.");

// Text of `count` words that the tiny vocabulary turns into one token each.
inline QString words(int count) {
  QStringList list;
  for (int i = 0; i < count; ++i) list.append(QStringLiteral("a"));
  return list.join(QLatin1Char(' '));
}

inline QString modelsDir() {
  static QTemporaryDir dir;
  return dir.path();
}

// Makes (once) a model with the given tool options; the name keys the cache.
inline QString model(const QString& name, const QStringList& args = {}) {
  const QString path = modelsDir() + QLatin1Char('/') + name + QStringLiteral(".gguf");
  if (QFile::exists(path)) return path;
  return TestSupport::makeTinyGguf(modelsDir(), name + QStringLiteral(".gguf"), args);
}

// Answers every prompt with "hello world!" and then its end token.
inline QString helloModel() {
  return model(QStringLiteral("hello"),
               {QStringLiteral("--script"), wordStart + QStringLiteral("hello"), QStringLiteral("--script"),
                wordStart + QStringLiteral("world"), QStringLiteral("--script"), QStringLiteral("!")});
}

// Never ends on its own: " one two three" over and over.
inline QString endlessModel() {
  return model(QStringLiteral("endless"), {QStringLiteral("--script-loop"), QStringLiteral("--script"),
                                           wordStart + QStringLiteral("one"), QStringLiteral("--script"),
                                           wordStart + QStringLiteral("two"), QStringLiteral("--script"),
                                           wordStart + QStringLiteral("three")});
}

// The settings the model manager loads with.
inline LlamaConfiguration managerConfiguration(int64_t maxTokenCount = 1024) {
  return LlamaConfiguration(1234, 40, 0.9f, 0, 0.2f, maxTokenCount, 2048, 1, 512, 5);
}

inline std::shared_ptr<LlamaRunner> runner(const QString& path, int64_t maxTokenCount = 1024) {
  return LlamaRunner::create(path, managerConfiguration(maxTokenCount));
}

// Everything one stream delivered.
struct StreamResult {
  QStringList pieces;
  bool finished = false;
  std::optional<GenerationFailure> failure;
  QString text() const { return pieces.join(QString()); }
};

inline StreamResult read(LlamaStream* stream, int timeoutMs = 60000) {
  StreamResult result;
  QEventLoop loop;
  QObject::connect(stream, &LlamaStream::piece, &loop, [&](const QString& p) { result.pieces.append(p); });
  QObject::connect(stream, &LlamaStream::finished, &loop, [&] {
    result.finished = true;
    loop.quit();
  });
  QObject::connect(stream, &LlamaStream::failed, &loop, [&](const GenerationFailure& f) {
    result.failure = f;
    loop.quit();
  });
  QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
  loop.exec();
  return result;
}

// The whole answer of one prompt through the stream variant.
inline QString answerOf(const std::shared_ptr<LlamaRunner>& r, const QString& prompt) {
  return read(r->start(prompt).get()).text();
}

inline std::vector<LlamaChatMessage> historyOf(const std::shared_ptr<LlamaRunner>& r) {
  return LlamaActor::shared().sync([r] { return r->history(); });
}

inline QStringList describe(const std::vector<LlamaChatMessage>& history) {
  QStringList out;
  for (const auto& m : history) out.append(m.role() + QLatin1Char(':') + m.content());
  return out;
}

// Waits until the actor has run everything queued so far.
inline void drainActor() {
  LlamaActor::shared().sync([] { return 0; });
}

}  // namespace LocalFixtures
