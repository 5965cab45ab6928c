#pragma once
// What the benchmarks of the whole program share: the program as a child
// process, showing its panel by the hot key, and simple statistics.

#include <signal.h>

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QString>
#include <algorithm>
#include <cstdio>

#include "../../tests/app/DesktopWatch.h"
#include "../../tests/platform/tst_hotkeys_keyboard.h"
#include "ScriptedHttpServer.h"

namespace benchapp {

struct Stats {
  double median = 0;
  double p95 = 0;
  double max = 0;
};

inline Stats stats(QList<double> values) {
  std::sort(values.begin(), values.end());
  if (values.isEmpty()) return {};
  const auto at = [&](double q) {
    return values.at(std::min(int(values.size()) - 1, int(q * (values.size() - 1) + 0.5)));
  };
  return {at(0.5), at(0.95), values.constLast()};
}

inline double msSince(const QElapsedTimer& clock) { return double(clock.nsecsElapsed()) / 1e6; }

// The program under test, or a peer, as a child process. Its standard
// output is dropped unless `keepOutput`.
class Child {
 public:
  explicit Child(const QString& program, const QStringList& args = {}, const QProcessEnvironment& env = {},
                 bool keepOutput = false) {
    if (!env.isEmpty()) m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (!keepOutput) m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.start(program, args);
    m_process.waitForStarted();
  }
  ~Child() { stop(); }
  qint64 pid() const { return m_process.processId(); }
  bool running() const { return m_process.state() != QProcess::NotRunning; }
  // SIGTERM, then the exit status (-1 when it did not end normally within
  // `timeoutMs`, after which it is killed).
  int stop(int timeoutMs = 10000) {
    if (m_process.state() == QProcess::NotRunning) return m_process.exitCode();
    m_process.terminate();
    if (!m_process.waitForFinished(timeoutMs)) {
      m_process.kill();
      m_process.waitForFinished();
      return -1;
    }
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
  }
  // Everything the program printed so far (with `keepOutput`).
  const QByteArray& output() {
    // Without an event loop the pipe is read only when asked.
    while (m_process.waitForReadyRead(0)) m_output += m_process.readAllStandardOutput();
    m_output += m_process.readAllStandardOutput();
    return m_output;
  }
  qint64 residentKiB() const {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid()));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
      if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
    return 0;
  }
  QByteArray residentKinds() const {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid()));
    if (!status.open(QIODevice::ReadOnly)) return {};
    QByteArray kinds;
    for (const QByteArray& line : status.readAll().split('\n'))
      if (line.startsWith("RssAnon") || line.startsWith("RssFile") || line.startsWith("RssShmem"))
        kinds += ' ' + line.simplified();
    return kinds;
  }
  // Under heaptrack: kills the traced program, whose record then ends here.
  void killTraced() {
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(pid()));
    if (!children.open(QIODevice::ReadOnly)) return;
    for (const QByteArray& child : children.readAll().trimmed().split(' ')) {
      QFile comm(QStringLiteral("/proc/%1/comm").arg(QString::fromLatin1(child)));
      if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "chatnivolt")
        ::kill(child.toInt(), SIGKILL);
    }
    m_process.waitForFinished(60000);  // heaptrack writes its record out
  }
  // Nanoseconds on a CPU so far, by thread: its name and its time.
  QMap<QString, QPair<QString, qint64>> cpuByThread() const {
    QMap<QString, QPair<QString, qint64>> threads;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid());
    for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      QFile comm(tasks + QLatin1Char('/') + tid + QStringLiteral("/comm"));
      QFile schedstat(tasks + QLatin1Char('/') + tid + QStringLiteral("/schedstat"));
      if (!comm.open(QIODevice::ReadOnly) || !schedstat.open(QIODevice::ReadOnly)) continue;
      threads.insert(tid, {QString::fromUtf8(comm.readAll().trimmed()),
                           schedstat.readAll().split(' ').first().toLongLong()});
    }
    return threads;
  }
  void saveMap(const QString& name) const {
    const QString folder = qEnvironmentVariable("CN_BENCH_SMAPS");
    if (folder.isEmpty()) return;
    QFile map(QStringLiteral("/proc/%1/smaps").arg(pid()));
    QFile copy(folder + QLatin1Char('/') + name + QStringLiteral(".smaps"));
    if (map.open(QIODevice::ReadOnly) && copy.open(QIODevice::WriteOnly)) copy.write(map.readAll());
  }

 private:
  QProcess m_process;
  QByteArray m_output;
};

inline void tapHotKey(TestKeyboard& keyboard) {
  keyboard.tap({keysym::ControlL, keysym::ShiftL, keysym::Return});
}

// Shows the panel by the hot key until it maps (the program may still be
// starting), then hides it again. Returns the panel's window.
inline xcb_window_t firstShow(DesktopWatch& watch, TestKeyboard& keyboard) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    tapHotKey(keyboard);
    if (xcb_window_t panel = watch.waitForMappedWindow(500, 300, 200)) {
      watch.follow(panel);
      if (!watch.isViewable(panel) || watch.focus() != panel) watch.waitForFocusIn(panel, 2000);
      tapHotKey(keyboard);
      watch.waitForUnmap(panel, 2000);
      return panel;
    }
  }
  return 0;
}

// Shows the panel with the keyboard's focus: a panel shown without the focus
// hides on the next tap and shows on the one after.
inline bool showWithFocus(DesktopWatch& watch, TestKeyboard& keyboard, xcb_window_t panel) {
  for (int tap = 0; tap < 6 && watch.focus() != panel; ++tap) {
    tapHotKey(keyboard);
    watch.waitForFocusIn(panel, 2000);
  }
  return watch.focus() == panel;
}

// Shows the panel with the keyboard in it, where a question typed is asked.
// Returns its window, or 0.
inline xcb_window_t focusedPanel(DesktopWatch& watch, TestKeyboard& keyboard, const char* measure) {
  const xcb_window_t panel = firstShow(watch, keyboard);
  if (!panel) {
    std::printf("%s: the panel never showed\n", measure);
    return 0;
  }
  if (!showWithFocus(watch, keyboard, panel)) {
    std::printf("%s: the panel did not take the focus\n", measure);
    return 0;
  }
  return panel;
}

// Types the question into the focused panel and sends it.
inline void ask(const QString& question) {
  QProcess::execute(QStringLiteral("xdotool"),
                    {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("5"), question});
  QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")});
}

// A value of the program's settings store, written before it starts.
inline void storeSetting(const QString& key, const QString& value) {
  QSettings store(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                      QStringLiteral("/ChatNivolt/ChatNivolt.conf"),
                  QSettings::IniFormat);
  store.setValue(key, value);
}

// The program's environment, pointed at the scripted server, with the key
// stored (as a leftover defaults value: the secure store is the end-to-end
// tests' business).
inline QProcessEnvironment serviceEnvironment(const ScriptedHttpServer& server) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("CHATNIVOLT_NIVOLT_BASE_URL"), server.url().toString());
  env.insert(QStringLiteral("CHATNIVOLT_HUB_BASE_URL"), server.url().toString());
  storeSetting(QStringLiteral("apiKey"), QStringLiteral("bench-key"));
  return env;
}

}  // namespace benchapp
