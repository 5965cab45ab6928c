/*
 * Test helpers for dictation. They build tiny Whisper models and synthesized speech by running
 * external programs, make up segments, words and results with known numbers, count the manager's
 * change signals that fire off its thread, and capture speech log lines. Every external tool goes
 * through run, which turns a timeout, crash or nonzero exit into an empty or false result.
 * LogCapture instances all share one global list under a mutex. Each capture clears the list and
 * installs the handler, and its destructor puts back the handler it replaced.
 */
#include "DictationFixtures.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaMethod>
#include <QMutex>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <cstdio>

#include "dictation/AudioModelManager.h"

namespace DictationFixtures {

namespace {

bool run(const QString& program, const QStringList& args) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, args);
  // Waits up to 120 s. A timeout, a crash or a nonzero exit all count as failure, and the merged
  // output is printed to standard error.
  if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), p.readAll().constData());
    return false;
  }
  return true;
}

// Guards g_log, because the message handler can run on any thread that logs while a test reads the
// list.
QMutex g_logMutex;
QList<QPair<QtMsgType, QString>> g_log;

}  // namespace

QString makeTinyWhisper(const QString& path, const QStringList& extraArgs) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  return run(QStringLiteral(CN_MAKE_TINY_WHISPER), QStringList{QStringLiteral("--out"), path} + extraArgs)
             ? path
             : QString();
}

bool loadTinyModel(AudioModelManager& manager) {
  const QString name = QStringLiteral("openai_whisper-tiny");
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) +
                         QLatin1Char('/') + manager.modelStorage() + QLatin1Char('/') + name;
  // The model file must exist at Documents/<modelStorage>/openai_whisper-tiny/ggml-model.bin
  // before the refresh and load calls that follow.
  if (makeTinyWhisper(folder + QStringLiteral("/ggml-model.bin")).isEmpty()) return false;
  manager.refreshSpeechModels();
  manager.loadSpeechModel(name, false);
  const bool loaded =
      QTest::qWaitFor([&] { return manager.modelState() == SpeechModelState::loaded; }, 60000);
  // Both must hold: the state reached loaded within 60 s, and the manager's pending tasks
  // finished.
  return manager.waitForTasks() && loaded;
}

QString speakToWav(const QString& text, const QString& path) {
  const QString raw = path + QStringLiteral(".espeak.wav");
  if (!run(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), raw, text})) return {};
  const bool ok =
      run(QStringLiteral("sox"), {raw, QStringLiteral("-r"), QStringLiteral("16000"), QStringLiteral("-c"),
                                  QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"), path});
  // The intermediate espeak file is removed whether or not sox succeeded.
  QFile::remove(raw);
  return ok ? path : QString();
}

std::vector<float> speak(const QString& text) {
  QTemporaryDir dir;
  const QString wav = speakToWav(text, dir.filePath(QStringLiteral("speech.wav")));
  const QString raw = dir.filePath(QStringLiteral("speech.f32"));
  if (wav.isEmpty() ||
      !run(QStringLiteral("sox"),
           {wav, QStringLiteral("-e"), QStringLiteral("floating-point"), QStringLiteral("-b"),
            QStringLiteral("32"), QStringLiteral("-t"), QStringLiteral("raw"), raw}))
    return {};
  QFile f(raw);
  if (!f.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = f.readAll();
  // Trailing bytes too few for a whole float are dropped, so 10 bytes give 2 samples.
  std::vector<float> samples(size_t(bytes.size()) / sizeof(float));
  memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(float));
  return samples;
}

SpeechSegment segment(float start, float end, const QString& text) {
  SpeechSegment s;
  s.start = start;
  s.end = end;
  s.text = text;
  return s;
}

TimedWord word(const QString& text, float start, float end, int token) {
  TimedWord w;
  w.word = text;
  w.start = start;
  // A negative end means a 0.3 s word, so a start of 1.2 gives an end of 1.5.
  w.end = end < 0 ? start + 0.3f : end;
  // A token of 0 takes the text's hash modulo 50000, so the same text gets the same token within a
  // run.
  w.tokens = {token ? token : int(qHash(text) % 50000)};
  w.probability = 0.9f;
  return w;
}

SpeechResult resultOfWords(const QList<TimedWord>& words) {
  SpeechResult r;
  SpeechSegment s;
  // Words are joined with no separator, so any spaces must be in the words themselves. An empty
  // list leaves the segment's start and end at their defaults.
  for (const TimedWord& w : words) s.text += w.word;
  if (!words.isEmpty()) {
    s.start = words.first().start;
    s.end = words.last().end;
  }
  s.words = words;
  r.text = s.text;
  r.segments = {s};
  return r;
}

void changeOptions(AudioModelManager& manager, const std::function<void(DictationOptions&)>& change) {
  DictationOptions options = manager.options();
  change(options);
  manager.setOptions(options);
}

OffThreadWrites::OffThreadWrites(AudioModelManager& manager) : m_home(manager.thread()) {
  const QMetaObject* meta = manager.metaObject();
  const QMetaMethod slot = metaObject()->method(metaObject()->indexOfSlot("changed()"));
  // Starts past QObject's methods and connects every signal of the manager whose name ends in
  // "Changed". The direct connection runs changed on the emitting thread, which is what lets it
  // compare threads.
  for (int i = AudioModelManager::staticMetaObject.methodOffset(); i < meta->methodCount(); ++i) {
    const QMetaMethod method = meta->method(i);
    if (method.methodType() == QMetaMethod::Signal && method.name().endsWith("Changed"))
      connect(&manager, method, this, slot, Qt::DirectConnection);
  }
}

int OffThreadWrites::count() const {
  QMutexLocker lock(&m_mutex);
  return m_count;
}

void OffThreadWrites::changed() {
  // m_home is taken at construction, so emissions on that thread are never counted.
  if (QThread::currentThread() == m_home) return;
  QMutexLocker lock(&m_mutex);
  ++m_count;
}

LogCapture::LogCapture() {
  QMutexLocker lock(&g_logMutex);
  g_log.clear();
  // The list is cleared under the lock before the handler is installed, so each capture starts
  // empty.
  m_previous = qInstallMessageHandler(handler);
}

LogCapture::~LogCapture() { qInstallMessageHandler(m_previous); }

void LogCapture::handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  // Only the chatnivolt.speech category is kept, and other messages are not recorded.
  if (QLatin1String(context.category) != QLatin1String("chatnivolt.speech")) return;
  QMutexLocker lock(&g_logMutex);
  g_log.append({type, message});
}

QStringList LogCapture::lines(QtMsgType type) const {
  QMutexLocker lock(&g_logMutex);
  QStringList out;
  for (const auto& [t, m] : g_log)
    if (t == type) out.append(m);
  return out;
}

QStringList LogCapture::all() const {
  QMutexLocker lock(&g_logMutex);
  QStringList out;
  for (const auto& entry : g_log) out.append(entry.second);
  return out;
}

}  // namespace DictationFixtures
