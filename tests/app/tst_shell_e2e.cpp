// The unchanged program on a throwaway desktop with trayer as its tray, the
// scripted server as the Nivolt service and the key in the Secret Service.
// Input goes only through xdotool; what happened is read back as a person
// would see it: windows on the screen, the accessibility tree, the store.
#include "AtSpi.h"
#include "DesktopWatch.h"
#include "ScriptedHttpServer.h"
#include "platform/Defaults.h"
#include "platform/SecureStore.h"

#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

namespace {
const QByteArray kAnswer = "The capital of France is Paris.";

void xdotool(const QStringList& args) { QProcess::execute(QStringLiteral("xdotool"), args); }
void key(const QString& keys) { xdotool({QStringLiteral("key"), keys}); }
void clickAt(const QPoint& p, int button = 1) {
  xdotool({QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y()), QStringLiteral("click"),
           QString::number(button)});
}
QString storeFile() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/ChatNivolt/ChatNivolt.conf");
}
}  // namespace

class ShellEndToEnd : public QObject {
  Q_OBJECT
private slots:
  void initTestCase();
  void cleanupTestCase();
  void hotKeyOpensThePanelWithTheFocus();
  void trayMenuOpensSettingsAndAbout();
  void quitFromTheTrayMenuEndsWithZero();
  void sigtermEndsWithZero();

private:
  void startApp();
  // Opens the tray menu and picks an entry with the keyboard.
  void trayMenu(const QString& keys);

  DesktopWatch m_watch;
  AtSpi m_atspi;
  ScriptedHttpServer m_server;
  QProcess m_trayer;
  QProcess m_app;
  QRect m_icon;
};

void ShellEndToEnd::initTestCase() {
  QVERIFY(m_atspi.start());
  m_server.setHandler([](const RecordedRequest& request) {
    if (request.path() == "/v1/chat/completions") {
      return ScriptedResponse::events({"data: {\"choices\":[{\"delta\":{\"content\":\"" + kAnswer + "\"}}]}\n\n",
                                       "data: [DONE]\n\n"});
    }
    return ScriptedResponse::json("{\"data\":[]}");
  });
  QVERIFY(SecureStore::shared().setApiKey(QStringLiteral("e2e-secret-key")));
  m_trayer.start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                                            QStringLiteral("right"), QStringLiteral("--widthtype"),
                                            QStringLiteral("request"), QStringLiteral("--height"), QStringLiteral("24")});
  QVERIFY(m_trayer.waitForStarted());
  QTest::qWait(500);
  startApp();
}

void ShellEndToEnd::cleanupTestCase() {
  if (m_app.state() != QProcess::NotRunning) {
    m_app.terminate();
    m_app.waitForFinished();
  }
  m_trayer.terminate();
  m_trayer.waitForFinished();
}

void ShellEndToEnd::startApp() {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("CHATNIVOLT_NIVOLT_BASE_URL"), m_server.url().toString());
  env.insert(QStringLiteral("CHATNIVOLT_HUB_BASE_URL"), m_server.url().toString());
  m_app.setProcessEnvironment(env);
  m_app.setProcessChannelMode(QProcess::ForwardedChannels);
  m_app.start(QStringLiteral(CN_APP_BINARY), {});
  QVERIFY(m_app.waitForStarted());
  const xcb_window_t icon = m_watch.waitForEmbedded(10000);
  QVERIFY2(icon, "the tray icon is embedded in trayer");
  m_icon = m_watch.geometry(icon);
}

void ShellEndToEnd::trayMenu(const QString& keys) {
  clickAt(m_icon.center(), 3);
  QTest::qWait(300);
  for (const QString& k : keys.split(QLatin1Char(' '))) key(k);
}

void ShellEndToEnd::hotKeyOpensThePanelWithTheFocus() {
  key(QStringLiteral("ctrl+shift+Return"));
  const xcb_window_t panel = m_watch.waitForMappedWindow(500, 300, 5000);
  QVERIFY(panel);
  QTRY_COMPARE(m_watch.focus(), panel);
  key(QStringLiteral("ctrl+shift+Return"));
  QTRY_VERIFY(!m_watch.isViewable(panel));
}

void ShellEndToEnd::trayMenuOpensSettingsAndAbout() {
  trayMenu(QStringLiteral("Down Down Return"));
  QVERIFY2(m_watch.waitForWindowTitled(QStringLiteral("Settings"), 5000), "Settings... opens the settings window");

  trayMenu(QStringLiteral("Down Return"));
  const xcb_window_t about = m_watch.waitForWindowTitled(QStringLiteral("About"), 5000);
  QVERIFY2(about, "About opens the About window");
  const QRect frame = m_watch.geometry(about);
  QCOMPARE(frame.width(), 450);
  QTRY_VERIFY(m_atspi.texts(QStringLiteral("ChatNivolt")).contains(QStringLiteral("ChatNivolt")));

  const qint64 before = Defaults(storeFile()).integer(QStringLiteral("numberOfTimesInteracted"), 0);
  // The logo sits 32 points in from the left, centred in the 175 high content.
  clickAt(QPoint(frame.x() + 32 + 60, frame.bottom() - 175 / 2));
  QTRY_COMPARE(Defaults(storeFile()).integer(QStringLiteral("numberOfTimesInteracted"), 0), before + 1);

  // About again brings the same window forward; no second one opens.
  trayMenu(QStringLiteral("Down Return"));
  QTest::qWait(300);
  QCOMPARE(m_watch.waitForWindowTitled(QStringLiteral("About"), 1000), about);
}

void ShellEndToEnd::quitFromTheTrayMenuEndsWithZero() {
  trayMenu(QStringLiteral("Up Return"));
  QVERIFY(m_app.waitForFinished(10000));
  QCOMPARE(m_app.exitStatus(), QProcess::NormalExit);
  QCOMPARE(m_app.exitCode(), 0);
}

void ShellEndToEnd::sigtermEndsWithZero() {
  startApp();
  m_app.terminate();
  QVERIFY(m_app.waitForFinished(10000));
  QCOMPARE(m_app.exitStatus(), QProcess::NormalExit);
  QCOMPARE(m_app.exitCode(), 0);
}

QTEST_GUILESS_MAIN(ShellEndToEnd)
#include "tst_shell_e2e.moc"
