// A long answer as a person meets it, on the unchanged program under a
// throwaway desktop: the panel shows an answer of 100 KB, 1 MB and 5 MB from
// the scripted server (the mixed answer, in events of 8 to 40 characters, at
// CN_BENCH_RATE KB of it a second, 256 by default), each in a program of its
// own that has shown a short answer first, as a program in use has: what it
// loads and compiles once is not the long answer's. Meanwhile:
//   1. the GUI thread is asked every 100 ms whether it answers: a request to
//      show the panel over the single-instance socket, as a second start
//      sends it, timed to the reply. Goal: at most 100 ms throughout at
//      100 KB and 1 MB, 250 ms at 5 MB;
//   2. Escape is pressed halfway through the stream and once the answer has
//      settled, timed to the panel's unmap. Goal: within 100 ms; the hot key
//      shows the panel again;
//   3. SIGTERM once the answer has settled, timed to the process's end.
//      Goal: within 1 s.
// The peer, measured in the same run: the same program with its panel shown
// and no answer, asked the same way (the floor of the first figure).
//   bench_long_answer [KB ...]   the sizes to show (default 100 1024 5120)
// CN_BENCH_APPEARANCE=light|dark picks the panel's appearance;
// CN_BENCH_SHOTS=folder saves the screen halfway through each stream and at
// its end; CN_BENCH_DETAIL=1 prints when the late answers came.
#include <time.h>

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QThread>
#include <cstdio>

#include "../rendering/MixedAnswer.h"
#include "BenchApp.h"
#include "ScriptedHttpServer.h"

namespace {
using namespace benchapp;

constexpr int kPingEveryMs = 100;
constexpr int kPartEveryMs = 10;
constexpr double kHideGoalMs = 100;
constexpr double kQuitGoalMs = 1000;
constexpr quint32 kEscape = 0xff1b;
// Pings left unanswered this long count as this long: the program is frozen.
constexpr int kPingLimitMs = 30000;
const QByteArray kWarmUp = "Say hello.";
const QByteArray kQuestion = "Tell me everything.";

double pingGoalMs(int kb) { return kb > 1024 ? 250 : 100; }

// The answer as server-sent events, grouped into parts sent kPartEveryMs
// apart, `kbPerSecond` of the answer's text a second.
QList<QByteArray> answerParts(int kb, int kbPerSecond) {
  const QString answer = sampleAnswer(kb * 1024);
  const int partChars = std::max(64, kbPerSecond * 1024 * kPartEveryMs / 1000);
  QList<QByteArray> parts;
  QByteArray part;
  int at = 0;
  int partStart = 0;
  for (int i = 0; at < answer.size(); ++i) {
    const int length = 8 + (i * 7919) % 33;  // 8 to 40 characters
    const QJsonObject delta{{QStringLiteral("content"), answer.mid(at, length)}};
    const QJsonObject event{
        {QStringLiteral("choices"), QJsonArray{QJsonObject{{QStringLiteral("delta"), delta}}}}};
    part += "data: " + QJsonDocument(event).toJson(QJsonDocument::Compact) + "\n\n";
    at += length;
    if (at - partStart >= partChars) {
      parts << std::exchange(part, {});
      partStart = at;
    }
  }
  part += "data: [DONE]\n\n";
  parts << part;
  return parts;
}

// The running instance's single-instance socket.
QString instanceSocket() {
  const QDir runtime(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation));
  for (const QString& name : runtime.entryList({QStringLiteral("chatnivolt-*")}, QDir::System | QDir::Files))
    if (!name.endsWith(QLatin1String(".lock"))) return runtime.filePath(name);
  return {};
}

// Milliseconds until the GUI thread answers a request to show the panel, as a
// second start sends it; kPingLimitMs when it does not answer by then.
double ping(const QString& socketPath) {
  QElapsedTimer clock;
  clock.start();
  QLocalSocket socket;
  socket.connectToServer(socketPath);
  if (!socket.waitForConnected(kPingLimitMs)) return kPingLimitMs;
  socket.write("show 0\n");
  socket.flush();
  while (!socket.canReadLine() && clock.elapsed() < kPingLimitMs &&
         socket.waitForReadyRead(int(kPingLimitMs - clock.elapsed()))) {
  }
  return socket.canReadLine() ? msSince(clock) : kPingLimitMs;
}

void saveShot(DesktopWatch& watch, xcb_window_t panel, const QString& name) {
  const QString folder = qEnvironmentVariable("CN_BENCH_SHOTS");
  if (folder.isEmpty()) return;
  // With a margin, for the compositor's shadow.
  const QRect around = watch.geometry(panel).adjusted(-30, -30, 30, 30) & QRect(0, 0, 1280, 800);
  watch.grab(around).save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

struct Figures {
  int kb = 0;
  bool shown = false;  // the answer arrived whole
  double streamSeconds = 0;
  Stats floor;              // pings with the panel shown and no answer
  QList<double> pings;      // from the send until a second after the end
  QList<double> pingTimes;  // seconds after the send, of each
  QList<double> pingClock;  // the monotonic clock at each, with CN_BENCH_DETAIL
  QList<double> hides;
  double quitMs = 0;
  int exitStatus = 0;
};

bool pressEscape(DesktopWatch& watch, TestKeyboard& keyboard, xcb_window_t panel, QList<double>& hides) {
  QElapsedTimer clock;
  clock.start();
  keyboard.tap({kEscape});
  const bool hidden = watch.waitForUnmap(panel, kPingLimitMs);
  hides << (hidden ? msSince(clock) : kPingLimitMs);
  return hidden && showWithFocus(watch, keyboard, panel);
}

Figures showAnswer(const QString& program, int kb) {
  Figures f;
  f.kb = kb;
  const int rate =
      qEnvironmentVariableIsSet("CN_BENCH_RATE") ? qEnvironmentVariableIntValue("CN_BENCH_RATE") : 256;
  const QList<QByteArray> parts = answerParts(kb, rate);
  const QList<QByteArray> warmUp = answerParts(4, rate);
  ScriptedHttpServer server;
  server.setHandler([&](const RecordedRequest& request) {
    if (request.path() == "/v1/chat/completions")
      return ScriptedResponse::events(request.body.contains(kQuestion) ? parts : warmUp, kPartEveryMs);
    return ScriptedResponse::json("{\"data\":[]}");
  });
  const QProcessEnvironment env = serviceEnvironment(server);
  if (const QString look = qEnvironmentVariable("CN_BENCH_APPEARANCE"); !look.isEmpty())
    storeSetting(QStringLiteral("appearance"), look);
  DesktopWatch watch;
  TestKeyboard keyboard;
  Child app(program, {}, env, true);
  const xcb_window_t panel = focusedPanel(watch, keyboard, qPrintable(QStringLiteral("%1 KB").arg(kb)));
  const QString socketPath = instanceSocket();
  if (!panel || socketPath.isEmpty()) return f;
  // A short answer first: what a program draws, loads and compiles only once
  // (shaders, fonts, the highlighter) is not the long answer's.
  const auto asked = [&](const QString& question) {
    const int before = server.requestCount();
    ask(question);
    return QTest::qWaitFor([&] { return server.requestCount() > before; }, 10000);
  };
  const auto answers = [&] { return int(app.output().count("Message Reception Completed")); };
  if (!asked(QString::fromLatin1(kWarmUp))) {
    std::printf("%d KB: the first, short question was never asked\n", kb);
    return f;
  }
  // The first program of a new home also fills its caches (QML, shaders).
  if (!QTest::qWaitFor([&] { return answers() == 1; }, 120000)) {
    std::printf("%d KB: the first, short answer never came\n", kb);
    return f;
  }
  QThread::msleep(1000);  // what showing it set going has settled
  QList<double> idle;
  for (int i = 0; i < 10; ++i) {
    idle << ping(socketPath);
    QThread::msleep(kPingEveryMs);
  }
  f.floor = stats(idle);

  if (!asked(QString::fromLatin1(kQuestion))) {
    std::printf("%d KB: the question was never asked\n", kb);
    return f;
  }
  QElapsedTimer sinceSend;
  sinceSend.start();
  const qint64 expectedMs = qint64(parts.size()) * kPartEveryMs;
  // However slow, the answer ends: a frozen program is measured, not waited for.
  const qint64 limitMs = 20 * expectedMs + 60000;
  qint64 endedAt = -1;
  bool halfway = false;
  while (sinceSend.elapsed() < limitMs) {
    const qint64 tick = sinceSend.elapsed();
    f.pingTimes << tick / 1000.0;
    if (qEnvironmentVariableIsSet("CN_BENCH_DETAIL")) {
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      f.pingClock << now.tv_sec + now.tv_nsec / 1e9;
    }
    f.pings << ping(socketPath);
    if (endedAt < 0 && answers() == 2) endedAt = sinceSend.elapsed();
    if (endedAt >= 0 && sinceSend.elapsed() - endedAt >= 1000) break;
    if (!halfway && endedAt < 0 && tick >= expectedMs / 2) {
      halfway = true;
      saveShot(watch, panel, QStringLiteral("panel-%1kb-streaming").arg(kb));
      if (!pressEscape(watch, keyboard, panel, f.hides)) break;
    }
    const qint64 next = tick + kPingEveryMs - sinceSend.elapsed();
    if (next > 0) QThread::msleep(quint64(next));
  }
  f.shown = endedAt >= 0;
  f.streamSeconds = (f.shown ? endedAt : sinceSend.elapsed()) / 1000.0;
  if (f.shown) {
    saveShot(watch, panel, QStringLiteral("panel-%1kb-end").arg(kb));
    pressEscape(watch, keyboard, panel, f.hides);
    for (int i = 0; i < 10; ++i) {
      f.pingTimes << sinceSend.elapsed() / 1000.0;
      f.pingClock << 0;
      f.pings << ping(socketPath);
      QThread::msleep(kPingEveryMs);
    }
  }
  QElapsedTimer quitting;
  quitting.start();
  f.exitStatus = app.stop(60000);
  f.quitMs = msSince(quitting);
  return f;
}

bool report(const Figures& f) {
  const Stats p = stats(f.pings);
  const Stats h = stats(f.hides);
  const double pingGoal = pingGoalMs(f.kb);
  const int late =
      int(std::count_if(f.pings.cbegin(), f.pings.cend(), [&](double ms) { return ms > pingGoal; }));
  std::printf("%d KB answer%s, streamed in %.1f s:\n", f.kb, f.shown ? "" : " (NOT SHOWN WHOLE)",
              f.streamSeconds);
  std::printf(
      "  GUI thread answers: median %.1f ms, p95 %.1f ms, longest %.1f ms over %lld asks, %d late "
      "(goal: longest at most %.0f ms)\n",
      p.median, p.p95, p.max, qlonglong(f.pings.size()), late, pingGoal);
  if (qEnvironmentVariableIsSet("CN_BENCH_DETAIL")) {
    for (qsizetype i = 0; i < f.pingTimes.size(); ++i)
      if (f.pings[i] > pingGoal)
        std::printf("    late at %.1f s (clock %.3f): %.1f ms\n", f.pingTimes[i], f.pingClock.value(i),
                    f.pings[i]);
  }
  std::printf("  peer, the idle shown panel: median %.1f ms, longest %.1f ms; longest / peer's %.1f\n",
              f.floor.median, f.floor.max, f.floor.max > 0 ? p.max / f.floor.max : 0.0);
  std::printf("  Escape to unmap: longest %.1f ms of %lld (goal: within %.0f ms)\n", h.max,
              qlonglong(f.hides.size()), kHideGoalMs);
  std::printf("  SIGTERM to exit: %.1f ms, status %d (goal: within %.0f ms, status 0)\n", f.quitMs,
              f.exitStatus, kQuitGoalMs);
  std::fflush(stdout);
  return f.shown && p.max <= pingGoal && f.hides.size() == 2 && h.max <= kHideGoalMs &&
         f.quitMs <= kQuitGoalMs && f.exitStatus == 0;
}
}  // namespace

int main(int argc, char** argv) {
  QGuiApplication qt(argc, argv);
  QList<int> sizes;
  for (const QString& arg : QCoreApplication::arguments().mid(1)) sizes << arg.toInt();
  if (sizes.isEmpty()) sizes = {100, 1024, 5 * 1024};
  bool met = true;
  for (int kb : sizes) met &= report(showAnswer(QStringLiteral(CN_APP_BINARY), kb));
  std::printf("%s\n", met ? "goals met" : "GOAL NOT MET");
  return met ? 0 : 1;
}
