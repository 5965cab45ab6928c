// The unchanged program started twice on a throwaway desktop: the second
// start shows the first one's panel and ends, leaving the store and the hot
// keys alone; a start after an instance that died runs as usual.
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>
#include <csignal>

#include "DesktopWatch.h"
#include "ScriptedHttpServer.h"
#include "platform/Defaults.h"
#include "platform/SecureStore.h"

namespace {
// Store key of the conversation history, read through a fresh Defaults on the settings file so the
// test can compare the value before and after the second start.
const QString kHistory = QStringLiteral("stream_nivolt_message");

// Runs xdotool synchronously and ignores its exit code, so a failed key press shows up only in the
// checks that follow; keys go to whichever window has focus on the test desktop.
void xdotool(const QStringList& args) { QProcess::execute(QStringLiteral("xdotool"), args); }
void key(const QString& keys) { xdotool({QStringLiteral("key"), keys}); }
// Settings file of the running program under the generic config location; storedHistory reopens it
// on each call, so values the program wrote since the last read are seen.
QString storeFile() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/ChatNivolt/ChatNivolt.conf");
}
QVariant storedHistory() { return Defaults(storeFile()).value(kHistory); }
}  // namespace

class SingleInstanceEndToEnd : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase();
  void cleanupTestCase();
  void secondStartShowsThePanelAndEnds();
  void startAfterAnInstanceThatDied();

 private:
  // Starts the program and waits for its line about the panel; what it said by then.
  QByteArray start(QProcess& app);

  // Shared by both test slots: the second slot kills m_first, so the panel test must run first.
  DesktopWatch m_watch;
  // Answers both base URLs the started programs are given, so no request leaves the machine.
  ScriptedHttpServer m_server;
  QProcess m_first;
  QProcess m_after;
};

void SingleInstanceEndToEnd::initTestCase() {
  // Completions get a one-token event stream closed by [DONE]; any other path, such as a model
  // list, gets an empty data list.
  m_server.setHandler([](const RecordedRequest& request) {
    if (request.path() == "/v1/chat/completions")
      return ScriptedResponse::events(
          {"data: {\"choices\":[{\"delta\":{\"content\":\"Paris.\"}}]}\n\n", "data: [DONE]\n\n"});
    return ScriptedResponse::json("{\"data\":[]}");
  });
  // The key is stored before any start, so the started program finds one and asks for none.
  QVERIFY(SecureStore::shared().setApiKey(QStringLiteral("e2e-secret-key")));
}

void SingleInstanceEndToEnd::cleanupTestCase() {
  // Only a process that is still running is terminated; waitForFinished keeps it from outliving
  // the test run.
  for (QProcess* app : {&m_first, &m_after})
    if (app->state() != QProcess::NotRunning) {
      app->terminate();
      app->waitForFinished();
    }
}

QByteArray SingleInstanceEndToEnd::start(QProcess& app) {
  // Both base URLs point at the scripted server; the rest of the environment is inherited so the
  // program reaches the test desktop.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("CHATNIVOLT_NIVOLT_BASE_URL"), m_server.url().toString());
  env.insert(QStringLiteral("CHATNIVOLT_HUB_BASE_URL"), m_server.url().toString());
  app.setProcessEnvironment(env);
  // Merged channels let the wait below see the panel line whether the program writes it to stdout
  // or stderr.
  app.setProcessChannelMode(QProcess::MergedChannels);
  app.start(QStringLiteral(CN_APP_BINARY), {});
  QByteArray said;
  // A start that fails returns empty output, which the callers' contains checks then reject.
  if (!app.waitForStarted()) return said;
  (void)QTest::qWaitFor([&] { return (said += app.readAll()).contains("opens the chat panel"); }, 20000);
  return said;
}

void SingleInstanceEndToEnd::secondStartShowsThePanelAndEnds() {
  // The first instance must be up and announcing its panel before anything is typed.
  QVERIFY(start(m_first).contains("opens the chat panel"));
  // A conversation, so the store holds a history the second start could wipe.
  key(QStringLiteral("ctrl+shift+Return"));
  const xcb_window_t panel = m_watch.waitForMappedWindow(500, 300, 10000);
  QVERIFY(panel);
  m_watch.follow(panel);
  // Typing only reaches the panel once it holds focus, so the test waits for that.
  QTRY_COMPARE(m_watch.focus(), panel);
  xdotool(
      {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("10"), QStringLiteral("Capital?")});
  key(QStringLiteral("Return"));
  QVERIFY(m_server.waitForRequests(1, 10000));
  // The history is written after the answer arrives, so the check polls for up to 10 s and then
  // takes a snapshot for the comparison at the end.
  QTRY_VERIFY_WITH_TIMEOUT(storedHistory().toString().contains(QLatin1String("Capital?")), 10000);
  const QVariant history = storedHistory();
  // Escape hides the panel, so the panel reappearing later can only be the second start's doing.
  key(QStringLiteral("Escape"));
  QTRY_VERIFY(!m_watch.isViewable(panel));

  QProcess second;
  // Same environment as the first instance, so the second start sees the same server and the same
  // store.
  second.setProcessEnvironment(m_first.processEnvironment());
  second.setProcessChannelMode(QProcess::MergedChannels);
  second.start(QStringLiteral(CN_APP_BINARY), {});
  // The second start has to end by itself within 10 s; a second full instance would still be
  // running.
  QVERIFY(second.waitForFinished(10000));
  const QByteArray said = second.readAll();
  QCOMPARE(second.exitStatus(), QProcess::NormalExit);
  QCOMPARE(second.exitCode(), 0);
  // That phrase in its output would mean it tried to take the hot keys itself.
  QVERIFY2(!said.contains("taken by another program"), said.constData());
  QTRY_VERIFY(m_watch.isViewable(panel));
  QTRY_COMPARE(m_watch.focus(), panel);
  // The history is unchanged, so the second start neither rewrote nor cleared the store.
  QCOMPARE(storedHistory(), history);
  QCOMPARE(m_first.state(), QProcess::Running);
}

void SingleInstanceEndToEnd::startAfterAnInstanceThatDied() {
  // Killed: its lock and socket files stay behind.
  ::kill(pid_t(m_first.processId()), SIGKILL);
  QVERIFY(m_first.waitForFinished(10000));
  const QByteArray said = start(m_after);
  // A start after the dead instance must come up normally and take the hot keys without a clash.
  QVERIFY2(said.contains("opens the chat panel") && !said.contains("taken by another program"),
           said.constData());
  key(QStringLiteral("ctrl+shift+Return"));
  QVERIFY(m_watch.waitForMappedWindow(500, 300, 10000));
  // terminate sends SIGTERM; a zero exit code with normal status shows the program handles it and
  // shuts down.
  m_after.terminate();
  QVERIFY(m_after.waitForFinished(10000));
  QCOMPARE(m_after.exitStatus(), QProcess::NormalExit);
  QCOMPARE(m_after.exitCode(), 0);
}

QTEST_GUILESS_MAIN(SingleInstanceEndToEnd)
#include "tst_single_instance_e2e.moc"
