// What the program says at start-up about opening the chat panel: the line
// for each case, and, on a Wayland session with a scripted desktop portal,
// that it waits for the desktop's answer and tells what it found.
#include <QApplication>
#include <QQuickStyle>
#include <QtTest>

#include "ScriptedPortal.h"
#include "StdoutCapture.h"
#include "app/ChatNivoltApp.h"
#include "app/StartupNotice.h"
#include "platform/HotKeyService.h"

// Data-driven test: notices_data builds a table whose rows QtTest feeds one at a time to notices,
// and portalAnswerIsAwaited runs the whole program against the scripted portal.
class AppStartupTest : public QObject {
  Q_OBJECT
 private slots:
  void notices_data();
  void notices();
  void portalAnswerIsAwaited();
};

void AppStartupTest::notices_data() {
  QTest::addColumn<bool>("tray");
  QTest::addColumn<QString>("keys");
  QTest::addColumn<QString>("problem");
  QTest::addColumn<bool>("onlyX11Windows");
  QTest::addColumn<QString>("line");
  // The expected line for a refused binding is this sentence, a space, then the run-again advice,
  // so both strings are shared across rows.
  const QString refused = QStringLiteral("The desktop did not allow Ctrl+Shift+Return as a global shortcut.");
  const QString again = QStringLiteral(
      "Running “/opt/cn/chatnivolt” again opens the chat panel: bind that command to a shortcut in the "
      "desktop's "
      "settings.");
  // With no problem the line ends without a full stop; every row that ends in the run-again advice
  // ends with one.
  QTest::newRow("tray, keys work") << true << "Ctrl+Shift+Return" << QString() << false
                                   << "Ctrl+Shift+Return or the tray icon opens the chat panel";
  QTest::newRow("no tray, keys work") << false << "Ctrl+Shift+Return" << QString() << false
                                      << "No system tray is running, so ChatNivolt shows no tray icon; "
                                         "Ctrl+Shift+Return opens the chat panel";
  QTest::newRow("the desktop's own keys")
      << true << "Meta+Space" << QString() << false << "Meta+Space or the tray icon opens the chat panel";
  QTest::newRow("tray, portal binds nothing")
      << true << "Ctrl+Shift+Return" << refused << false
      << "The tray icon opens the chat panel. The hot key does not work: " + refused + ' ' + again;
  QTest::newRow("no tray, portal binds nothing")
      << false << "Ctrl+Shift+Return" << refused << false
      << "No system tray is running, so ChatNivolt shows no tray icon. The hot key does not work: " +
             refused + ' ' + again;
  // An empty keys value with no problem gives "No hot key is set." followed by the advice, with
  // the tray clause first.
  QTest::newRow("no tray, no hot key set")
      << false << QString() << QString() << false
      << "No system tray is running, so ChatNivolt shows no tray icon. No hot key is set. " + again;
  // onlyX11Windows with no problem keeps the tray clause and limits the keys to focused X11
  // windows.
  QTest::newRow("XWayland without a portal") << true << "Ctrl+Shift+Return" << QString() << true
                                             << "The tray icon opens the chat panel; Ctrl+Shift+Return opens "
                                                "the chat panel only while a window of an X11 "
                                                "program has the focus, and running “/opt/cn/chatnivolt” "
                                                "again opens it from anywhere: bind that command "
                                                "to a shortcut in the desktop's settings";
}

void AppStartupTest::notices() {
  QFETCH(bool, tray);
  QFETCH(QString, keys);
  QFETCH(QString, problem);
  QFETCH(bool, onlyX11Windows);
  QFETCH(QString, line);
  PanelAccess access;
  access.tray = tray;
  access.keys = keys;
  access.problem = problem;
  access.onlyX11Windows = onlyX11Windows;
  // Every expected line quotes this same path, so changing it means changing each row that holds
  // it.
  access.command = QStringLiteral("/opt/cn/chatnivolt");
  QCOMPARE(startupNotice(access), line);
}

void AppStartupTest::portalAnswerIsAwaited() {
  // A Wayland session whose desktop answers the binding late, and, as Plasma
  // does with keys another program holds, lists the panel's name unbound.
  ScriptedPortal portal(QStringLiteral("portal"), ScriptedPortal::Desktop::plasma527);
  // The portal reports these keys as held elsewhere, so the binding comes back with the panel's
  // name unbound.
  portal.takeKeys(QStringLiteral("CTRL+SHIFT+Return"));
  QVERIFY(portal.start());
  // Held before launch, so the bind reply stays pending until releaseBindAnswers; held() counts
  // pending requests.
  portal.holdBindAnswers();
  // Created before launch so that the start-up lines are captured.
  StdoutCapture out;
  auto app = std::make_unique<ChatNivoltApp>();
  app->launch();
  QTRY_COMPARE(portal.held(), 1);
  const auto aboutThePanel = [&out] {
    QStringList lines = out.lines();
    // Every notice contains this phrase, so only lines about the panel are kept.
    lines.removeIf([](const QString& l) { return !l.contains(QLatin1String("opens the chat panel")); });
    return lines;
  };
  // While the answer is pending, no notice may be printed; on failure, the message shows the lines
  // that were.
  QVERIFY2(aboutThePanel().isEmpty(), qPrintable(aboutThePanel().join('\n')));

  portal.releaseBindAnswers();
  QTRY_COMPARE(aboutThePanel().size(), 1);
  // The command quoted is the test binary itself, taken from applicationFilePath.
  QCOMPARE(aboutThePanel()[0],
           QStringLiteral(
               "No system tray is running, so ChatNivolt shows no tray icon. The hot key does not work: "
               "The desktop did not allow Ctrl+Shift+Return as a global shortcut. Running “%1” again "
               "opens the chat panel: bind that command to a shortcut in the desktop's settings.")
               .arg(QCoreApplication::applicationFilePath()));
  QCOMPARE(HotKeyService::shared().problem(HotKeyNames::showFloatingPanel), HotKeyProblem::refusedByDesktop);
  // The late answer must not lead to a second portal session.
  QCOMPARE(portal.sessions().size(), 1);
  // Destroyed inside the test, while the QApplication from main still exists.
  app.reset();
}

int main(int argc, char** argv) {
  // A Wayland session as the program sees one, run through XWayland (here Xvfb).
  qputenv("WAYLAND_DISPLAY", "wayland-scripted");
  // The environment must be set before QApplication reads it on construction.
  qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication app(argc, argv);
  // Otherwise hiding the last window would end the event loop while the test still runs.
  QApplication::setQuitOnLastWindowClosed(false);
  QQuickStyle::setStyle(QStringLiteral("Fusion"));
  AppStartupTest test;
  // qExec is used with the QApplication built here, so the environment set above takes effect
  // first.
  return QTest::qExec(&test, argc, argv);
}

#include "tst_app_startup.moc"
