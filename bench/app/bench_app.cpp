// The shell's speed as a person meets it, on the unchanged program under a
// throwaway desktop, each beside a peer measured in the same run:
//   1. hot key to panel: from the XTest release of Ctrl+Shift+Return to the
//      panel's focus-in, against mapping and focusing a bare window;
//   2. start-up: from starting the process to its icon embedded in the tray
//      (trayer), against a bare Qt program with a tray icon, started in turns;
//   3. memory: resident size after the panel has shown one answer from the
//      scripted server, against a bare Qt Quick window showing the same text.
//      CN_BENCH_KINDS=1 prints both by kind (anonymous, files, shared);
//      CN_BENCH_SMAPS=folder saves both memory maps there, to compare holders.
//      CN_BENCH_HEAPTRACK=file runs the program under heaptrack and kills it
//      right after the measure, so that what heaptrack counts as leaked is
//      what the heap held then (such a run prints no figures of the program);
//   4. idle: the whole process's CPU over 10 s with the panel shown and at
//      rest after a 10 KB answer (the caret, which blinks for ten seconds
//      after the last key, has stopped), against a bare Qt Quick window
//      showing the same text in a TextEdit; also shown before any answer,
//      and hidden, where the goal is nothing at all. Run it under a
//      compositor too (CN_COMPOSITOR=picom; ctest's bench_app_idle does):
//      there whatever the panel draws costs most. CN_BENCH_THREADS=1 prints
//      the busiest threads of each measure.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <cstdio>
#include <numeric>

#include "../rendering/MixedAnswer.h"
#include "BenchApp.h"
#include "ScriptedHttpServer.h"

namespace {
using namespace benchapp;

constexpr int kToggles = 30;
constexpr int kStarts = 15;
constexpr quint16 kCtrlShift = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT;
constexpr double kHotKeyGoalMs = 16.7;     // above the bare window
constexpr double kStartUpGoalRatio = 1.5;  // to the bare tray program
constexpr double kMemoryGoalRatio = 1.15;  // to the bare Qt Quick window
constexpr double kIdleGoalRatio = 1.2;     // to the bare Qt Quick window
constexpr int kIdleMs = 10000;
// A caret blinks for ten seconds after the last key or focus, as desktops
// have it; the panel is at rest after that.
constexpr int kCaretBlinksMs = 10000;
constexpr int kBlinkingMs = 5000;
const QByteArray kAnswer = "The capital of France is **Paris**. It has been the capital since 508 AD.";

bool hotKeyToPanel(const QString& program) {
  DesktopWatch watch;
  TestKeyboard keyboard;
  Child app(program);
  const xcb_window_t panel = firstShow(watch, keyboard);
  if (!panel) {
    std::printf("hot key: the panel never showed\n");
    return false;
  }
  QList<double> appTimes;
  for (int i = 0; i < kToggles; ++i) {
    keyboard.press(keysym::ControlL);
    keyboard.press(keysym::ShiftL);
    keyboard.press(keysym::Return);
    QElapsedTimer clock;
    clock.start();
    keyboard.release(keysym::Return);
    const bool focused = watch.waitForFocusIn(panel, 3000);
    appTimes << msSince(clock);
    keyboard.release(keysym::ShiftL);
    keyboard.release(keysym::ControlL);
    if (!focused) {
      std::printf("hot key: no focus-in after toggle %d\n", i);
      return false;
    }
    tapHotKey(keyboard);
    watch.waitForUnmap(panel, 3000);
  }

  // The floor: map a bare window and give it the focus, from the same client
  // that waits for its focus-in.
  xcb_connection_t* c = watch.connection();
  const xcb_window_t bare = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, bare, watch.root(), 100, 100, 500, 300, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
  watch.follow(bare);
  QList<double> floorTimes;
  for (int i = 0; i < kToggles; ++i) {
    QElapsedTimer clock;
    clock.start();
    xcb_map_window(c, bare);
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, bare, XCB_CURRENT_TIME);
    xcb_flush(c);
    watch.waitForFocusIn(bare, 3000);
    floorTimes << msSince(clock);
    xcb_unmap_window(c, bare);
    xcb_flush(c);
    watch.waitForUnmap(bare, 3000);
  }
  xcb_destroy_window(c, bare);
  const Stats a = stats(appTimes), f = stats(floorTimes);
  std::printf("hot key to panel focus-in over %d toggles: median %.2f ms, p95 %.2f ms\n", kToggles, a.median,
              a.p95);
  std::printf("bare window map to focus-in:              median %.2f ms, p95 %.2f ms\n", f.median, f.p95);
  std::printf("  median above the floor: %.2f ms (goal: within %.1f ms); ratio %.2f\n", a.median - f.median,
              kHotKeyGoalMs, f.median > 0 ? a.median / f.median : 0.0);
  std::printf("  exit status after SIGTERM: %d\n", app.stop());
  return a.median - f.median <= kHotKeyGoalMs;
}

bool trayRunning(DesktopWatch& watch) {
  xcb_connection_t* c = watch.connection();
  const char* name = "_NET_SYSTEM_TRAY_S0";
  auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
  auto* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
  const bool running = owner && owner->owner != XCB_NONE;
  free(owner);
  free(atom);
  return running;
}

// Milliseconds from starting `program` to its icon shown in the tray, or -1.
double startUpOnce(DesktopWatch& watch, const QString& program, const QStringList& args, int* exit) {
  watch.waitFor([](const xcb_generic_event_t*) { return false; }, 0);  // nothing stale
  QElapsedTimer clock;
  clock.start();
  Child child(program, args);
  const bool embedded = watch.waitForEmbedded(10000) != 0;
  const double ms = embedded ? msSince(clock) : -1;
  const int status = child.stop();
  if (exit) *exit = status;
  QThread::msleep(200);  // let the tray settle
  return ms;
}

bool startUp(const QString& program, const QString& peer, const QString& trayer) {
  DesktopWatch watch;
  QProcess tray;
  tray.start(trayer, {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                      QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                      QStringLiteral("--height"), QStringLiteral("24")});
  for (int i = 0; i < 100 && !trayRunning(watch); ++i) QThread::msleep(50);
  if (!trayRunning(watch)) {
    std::printf("start-up: trayer did not start\n");
    return false;
  }
  // The tray's own windows are reparented as it starts: those events must
  // not pass for the first program's icon, which was then stopped before it
  // had even set up its signal handling.
  watch.waitFor([](const xcb_generic_event_t*) { return false; }, 500);
  // Taken in turns, so that a busy spell of the machine weighs on both alike.
  QList<int> exits;
  QList<double> appTimes, bareTimes;
  for (int i = 0; i < kStarts; ++i) {
    int exit = 0;
    appTimes << startUpOnce(watch, program, {}, &exit);
    exits << exit;
    bareTimes << startUpOnce(watch, peer, {QStringLiteral("--tray")}, nullptr);
  }
  const Stats app = stats(appTimes);
  const Stats bare = stats(bareTimes);
  std::printf("start-up to tray icon embedded, median of %d: %.1f ms (p95 %.1f; goal under 300 ms)\n",
              kStarts, app.median, app.p95);
  const double ratio = bare.median > 0 ? app.median / bare.median : 0.0;
  std::printf(
      "bare Qt tray program:                     %.1f ms (p95 %.1f); ratio %.2f (goal: at most %.2f)\n",
      bare.median, bare.p95, ratio, kStartUpGoalRatio);
  std::printf("  exit statuses after SIGTERM: %s\n",
              qPrintable(std::accumulate(exits.begin(), exits.end(), QString(), [](QString s, int e) {
                return s + QString::number(e) + QLatin1Char(' ');
              })));
  tray.terminate();
  tray.waitForFinished();
  return app.median > 0 && ratio <= kStartUpGoalRatio;
}

// The service streams `answer` in pieces of about `piece` bytes, `delayMs` apart.
void serveAnswer(ScriptedHttpServer& server, const QByteArray& answer, int piece, int delayMs) {
  server.setHandler([answer, piece, delayMs](const RecordedRequest& request) {
    if (request.path() == "/v1/chat/completions") {
      QList<QByteArray> events;
      for (qsizetype at = 0; at < answer.size();) {
        // Whole words, and whole characters of UTF-8.
        qsizetype end = std::min(answer.size(), at + piece);
        while (end < answer.size() && answer.at(end) != ' ') ++end;
        const QJsonObject delta{{QStringLiteral("content"), QString::fromUtf8(answer.mid(at, end - at))}};
        const QJsonObject event{
            {QStringLiteral("choices"), QJsonArray{QJsonObject{{QStringLiteral("delta"), delta}}}}};
        events << "data: " + QJsonDocument(event).toJson(QJsonDocument::Compact) + "\n\n";
        at = end;
      }
      events << "data: [DONE]\n\n";
      return ScriptedResponse::events(events, delayMs);
    }
    return ScriptedResponse::json("{\"data\":[]}");
  });
}

bool memory(const QString& program, const QString& peer) {
  ScriptedHttpServer server;
  serveAnswer(server, kAnswer, 1, 5);
  const QProcessEnvironment env = serviceEnvironment(server);
  DesktopWatch watch;
  TestKeyboard keyboard;
  const QString heaptrack = qEnvironmentVariable("CN_BENCH_HEAPTRACK");
  Child app(heaptrack.isEmpty() ? program : QStringLiteral("heaptrack"),
            heaptrack.isEmpty() ? QStringList() : QStringList{QStringLiteral("-o"), heaptrack, program}, env);
  if (!focusedPanel(watch, keyboard, "memory")) return false;
  ask(QStringLiteral("What is the capital of France?"));
  const bool asked = server.waitForRequests(1, 10000);
  QThread::msleep(2000);  // the answer streams in and settles
  const qint64 appKiB = app.residentKiB();
  const QByteArray appKinds = app.residentKinds();
  app.saveMap(QStringLiteral("program"));
  if (!heaptrack.isEmpty()) app.killTraced();
  Child bare(peer, {QStringLiteral("--quick"), QString::fromUtf8(kAnswer)});
  watch.waitForMappedWindow(500, 300, 5000);
  QThread::msleep(1000);
  const qint64 bareKiB = bare.residentKiB();
  bare.saveMap(QStringLiteral("bare"));
  if (!heaptrack.isEmpty()) {
    std::printf("memory: the heap as it was after one answer is in %s\n", qPrintable(heaptrack));
    return false;
  }
  std::printf("resident memory after one answer%s: %.1f MB (goal under 80 MB)\n",
              asked ? "" : " (NO REQUEST SEEN)", appKiB / 1024.0);
  const double ratio = bareKiB ? double(appKiB) / double(bareKiB) : 0.0;
  std::printf("bare Qt Quick window with the same text: %.1f MB; ratio %.2f (goal: at most %.2f)\n",
              bareKiB / 1024.0, ratio, kMemoryGoalRatio);
  if (qEnvironmentVariableIsSet("CN_BENCH_KINDS"))
    std::printf("  by kind, program:%s\n  by kind, bare window:%s\n", appKinds.constData(),
                bare.residentKinds().constData());
  return asked && ratio > 0 && ratio <= kMemoryGoalRatio;
}
// The child's CPU over ms of rest, as a share of one core; with
// CN_BENCH_THREADS, prints its busiest threads.
double idleShare(const Child& child, const char* what, int ms = kIdleMs) {
  const auto before = child.cpuByThread();
  QElapsedTimer clock;
  clock.start();
  QThread::msleep(ms);
  const auto after = child.cpuByThread();
  const double wallNs = double(clock.nsecsElapsed());
  qint64 total = 0;
  QList<QPair<qint64, QString>> busy;
  for (auto it = after.cbegin(); it != after.cend(); ++it) {
    const qint64 spent = it->second - before.value(it.key()).second;
    total += spent;
    if (spent > 0) busy.append({spent, it->first});
  }
  if (qEnvironmentVariableIsSet("CN_BENCH_THREADS")) {
    std::sort(busy.begin(), busy.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::printf("  %s, busiest threads:", what);
    for (qsizetype i = 0; i < std::min<qsizetype>(busy.size(), 6); ++i)
      std::printf(" %s %.2f%%", qPrintable(busy.at(i).second), 100 * double(busy.at(i).first) / wallNs);
    std::printf("\n");
  }
  return double(total) / wallNs;
}

// Out of both windows: a text under the pointer is hovered again on every frame.
void parkPointer(DesktopWatch& watch) {
  const QRect screen = watch.geometry(watch.root());
  QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(screen.right()),
                                                QString::number(screen.bottom())});
}

bool idle(const QString& program, const QString& peer) {
  const QByteArray answer = sampleAnswer(10 * 1024).toUtf8();
  ScriptedHttpServer server;
  serveAnswer(server, answer, 40, 5);
  const QProcessEnvironment env = serviceEnvironment(server);
  DesktopWatch watch;
  TestKeyboard keyboard;
  Child app(program, {}, env);
  const xcb_window_t panel = focusedPanel(watch, keyboard, "idle");
  if (!panel) return false;
  parkPointer(watch);
  QThread::msleep(kCaretBlinksMs + 1000);
  const double empty = idleShare(app, "shown empty");
  ask(QStringLiteral("Show me how to read a CSV file."));
  const bool asked = server.waitForRequests(1, 10000);
  parkPointer(watch);
  // The answer streams in and is laid out; the caret still blinks a while.
  QThread::msleep(3000);
  const double blinking = idleShare(app, "shown with the answer, the caret blinking", kBlinkingMs);
  QThread::msleep(kCaretBlinksMs + 2000 - 3000 - kBlinkingMs);
  const double shown = idleShare(app, "shown with the answer");
  tapHotKey(keyboard);
  const bool hid = watch.waitForUnmap(panel, 3000);
  QThread::msleep(2000);  // the hidden panel gives back its memory
  const double hidden = idleShare(app, "hidden");

  Child bare(peer, {QStringLiteral("--edit"), QString::fromUtf8(answer)});
  watch.waitForMappedWindow(500, 300, 5000);
  parkPointer(watch);
  QThread::msleep(2000);
  const double peerShown = idleShare(bare, "bare window");

  std::printf("CPU over %d s at rest, %% of one core%s\n", kIdleMs / 1000, asked ? "" : " (NO REQUEST SEEN)");
  std::printf("  panel shown, empty:                     %6.2f%%\n", 100 * empty);
  // A peer that took no CPU at all leaves no room above it.
  const bool restful = peerShown > 0 ? shown / peerShown <= kIdleGoalRatio : shown == 0;
  std::printf("  panel shown with a 10 KB answer:        %6.2f%% (%.2f%% over %d s while the caret blinks)\n",
              100 * shown, 100 * blinking, kBlinkingMs / 1000);
  std::printf("  bare Qt Quick window, same text:        %6.2f%%; ", 100 * peerShown);
  if (peerShown > 0)
    std::printf("ratio %.2f (goal: at most %.2f)\n", shown / peerShown, kIdleGoalRatio);
  else
    std::printf("ratio %s (goal: at most %.2f, or nothing where the peer takes nothing)\n",
                shown == 0 ? "0/0, both at rest" : "unbounded", kIdleGoalRatio);
  std::printf("  panel hidden:                           %6.2f%% (goal: nothing)%s\n", 100 * hidden,
              hid ? "" : " (THE PANEL DID NOT HIDE)");
  return asked && hid && restful && hidden == 0;
}
}  // namespace

int main(int argc, char** argv) {
  QGuiApplication qt(argc, argv);
  const QStringList args = QCoreApplication::arguments();
  const QString which = args.size() > 1 ? args.at(1) : QStringLiteral("all");
  bool met = true;
  if (which == QLatin1String("all") || which == QLatin1String("hotkey"))
    met &= hotKeyToPanel(QStringLiteral(CN_APP_BINARY));
  if (which == QLatin1String("all") || which == QLatin1String("startup"))
    met &= startUp(QStringLiteral(CN_APP_BINARY), QStringLiteral(CN_PEER_BINARY), QStringLiteral(CN_TRAYER));
  if (which == QLatin1String("all") || which == QLatin1String("memory"))
    met &= memory(QStringLiteral(CN_APP_BINARY), QStringLiteral(CN_PEER_BINARY));
  if (which == QLatin1String("all") || which == QLatin1String("idle"))
    met &= idle(QStringLiteral(CN_APP_BINARY), QStringLiteral(CN_PEER_BINARY));
  std::printf("%s\n", met ? "goals met" : "GOAL NOT MET");
  return met ? 0 : 1;
}
