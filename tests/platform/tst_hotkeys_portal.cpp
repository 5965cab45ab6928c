// Global shortcuts through the desktop portal, against scripted portals that
// own the portal's name on the test session's bus. Each test function also
// passes when it is the only one run, in a process of its own.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <cstdio>

#include "ScriptedPortal.h"
#include "StdoutCapture.h"
#include "platform/Defaults.h"
#include "platform/HotKeyService.h"
#include "platform/HotKeyServicePortal.h"

namespace {
const QKeyCombination kCtrlShiftReturn(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Return);
const QKeyCombination kCtrlShiftBackslash(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Backslash);
const QString kPanel = QStringLiteral("showFloatingPanel");
const QString kLocal = QStringLiteral("toggleLocalGeneration");
// Longer than any test takes: a press is only counted without its release when a test wants it.
constexpr int kNever = 600000;

// Hears the portal's signals from anyone, after the backend does: once it
// has heard one, the backend has handled it. It takes whole messages, so it
// needs no type of its own registered.
class SignalTap : public QObject {
  Q_OBJECT
 public:
  int activated = 0;
  int deactivated = 0;
  int shortcutsChanged = 0;
  bool listen() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    const auto tap = [&](const QString& signal) {
      return bus.connect(QString(), QString::fromLatin1(PortalHotKeys::path),
                         QString::fromLatin1(PortalHotKeys::interface), signal, this,
                         SLOT(heard(QDBusMessage)));
    };
    return tap(QStringLiteral("Activated")) && tap(QStringLiteral("Deactivated")) &&
           tap(QStringLiteral("ShortcutsChanged"));
  }
 public slots:
  void heard(const QDBusMessage& message) {
    const QString member = message.member();
    ++(member == QLatin1String("Activated")     ? activated
       : member == QLatin1String("Deactivated") ? deactivated
                                                : shortcutsChanged);
  }
};

QString token(const QString& sessionPath) { return sessionPath.section(QLatin1Char('/'), -1); }
}  // namespace

Q_DECLARE_METATYPE(ScriptedPortal::Desktop)

class PortalHotKeysTest : public QObject {
  Q_OBJECT
 private slots:
  void init();
  void cleanup();
  void firesWhenTheShortcutIsLetGo();
  void aPressWithoutReleaseCountsOnce();
  void onlyTheListedNamesAreBound_data();
  void onlyTheListedNamesAreBound();
  void bindingInTheDesktopSettingsIsNoticed();
  void changesInTheDesktopSettingsAreSaidOnce();
  void oneSessionPerRunClosedAtTheEnd();
  void theSessionTokenStaysTheSame();
  void offeredOnlyWhilePortalAnswers();
  void aPortalInstalledOnTheMachineIsNotStarted_data();
  void aPortalInstalledOnTheMachineIsNotStarted();

 private:
  void startPortal(ScriptedPortal::Desktop desktop);
  void makeService(int unreleasedPressMs = kNever);
  QTemporaryDir m_dir;
  std::unique_ptr<ScriptedPortal> m_portal;
  std::unique_ptr<Defaults> m_defaults;
  std::unique_ptr<HotKeyService> m_service;
  QList<quint32> m_panel;
  int m_local = 0;
};

void PortalHotKeysTest::init() {
  m_defaults =
      std::make_unique<Defaults>(m_dir.filePath(QStringLiteral("%1.conf").arg(QTest::currentTestFunction())));
  m_panel.clear();
  m_local = 0;
}

void PortalHotKeysTest::cleanup() {
  m_service.reset();
  m_portal.reset();
  m_defaults.reset();
}

void PortalHotKeysTest::startPortal(ScriptedPortal::Desktop desktop) {
  m_portal = std::make_unique<ScriptedPortal>(
      QStringLiteral("portal-%1-%2").arg(QTest::currentTestFunction()).arg(QTest::currentDataTag()), desktop);
  QVERIFY(m_portal->start());
}

void PortalHotKeysTest::makeService(int unreleasedPressMs) {
  m_service = std::make_unique<HotKeyService>(
      *m_defaults, std::make_unique<PortalHotKeys>(QDBusConnection::sessionBus(), unreleasedPressMs));
  m_service->makeShortcut(HotKeyNames::showFloatingPanel, kCtrlShiftReturn);
  m_service->makeShortcut(HotKeyNames::toggleLocalGeneration, kCtrlShiftBackslash);
  m_service->onKeyUp(HotKeyNames::showFloatingPanel, [this](quint32 t) { m_panel << t; });
  m_service->onKeyUp(HotKeyNames::toggleLocalGeneration, [this](quint32) { ++m_local; });
}

void PortalHotKeysTest::firesWhenTheShortcutIsLetGo() {
  // The first backend of the process: the signals' types are not known yet.
  startPortal(ScriptedPortal::Desktop::binds);
  makeService();
  QTRY_VERIFY(m_service->isSettled(HotKeyNames::showFloatingPanel));
  QCOMPARE(m_service->problem(HotKeyNames::showFloatingPanel), HotKeyProblem::none);
  SignalTap tap;
  QVERIFY(tap.listen());

  m_portal->pressDown(kPanel);
  QTRY_COMPARE(tap.activated, 1);
  QVERIFY(m_panel.isEmpty());
  m_portal->letGo(kPanel);
  QTRY_COMPARE(m_panel.size(), 1);
  QCOMPARE(m_panel[0], 0u);
  m_portal->press(kLocal);
  QTRY_COMPARE(m_local, 1);
  QCOMPARE(m_panel.size(), 1);

  // The same signals from someone who does not own the portal's name are not heard.
  QDBusConnection impostor =
      QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("impostor"));
  m_portal->press(kPanel, &impostor);
  QTRY_COMPARE(tap.deactivated, 3);
  QCOMPARE(m_panel.size(), 1);
  QDBusConnection::disconnectFromBus(QStringLiteral("impostor"));
}

void PortalHotKeysTest::aPressWithoutReleaseCountsOnce() {
  startPortal(ScriptedPortal::Desktop::binds);
  makeService(300);
  QTRY_VERIFY(m_service->isSettled(HotKeyNames::showFloatingPanel));

  // A trigger that sends no release (kglobalaccel's invokeShortcut): each press counts after a while.
  m_portal->pressDown(kPanel);
  QTRY_COMPARE(m_panel.size(), 1);
  m_portal->pressDown(kPanel);
  QTRY_COMPARE(m_panel.size(), 2);

  // Keys held past that time and then let go: the release does not count again.
  m_portal->pressDown(kPanel);
  QTRY_COMPARE(m_panel.size(), 3);
  m_portal->letGo(kPanel);
  // A press and release as usual: counted at the release, not again when the time is up.
  m_portal->press(kPanel);
  QTRY_COMPARE(m_panel.size(), 4);
  // Counted after the panel's time would have run out, had it still run.
  m_portal->pressDown(kLocal);
  QTRY_COMPARE(m_local, 1);
  QCOMPARE(m_panel.size(), 4);
}

void PortalHotKeysTest::onlyTheListedNamesAreBound_data() {
  QTest::addColumn<ScriptedPortal::Desktop>("desktop");
  QTest::addColumn<QStringList>("taken");  // keys another program holds first
  QTest::addColumn<int>("panelProblem");
  QTest::addColumn<int>("localProblem");
  QTest::addColumn<QString>("keys");
  const int none = int(HotKeyProblem::none);
  const int refused = int(HotKeyProblem::refusedByDesktop);
  const QString bound = ScriptedPortal::describe(QStringLiteral("CTRL+SHIFT+Return"));
  const QString ours = QStringLiteral("Ctrl+Shift+Return");
  QTest::newRow("binds") << ScriptedPortal::Desktop::binds << QStringList() << none << none << bound;
  QTest::newRow("Plasma 5.27") << ScriptedPortal::Desktop::plasma527 << QStringList() << none << none
                               << bound;
  // Plasma still lists the names it could not bind, with an empty trigger.
  QTest::newRow("Plasma 5.27, the panel's keys taken")
      << ScriptedPortal::Desktop::plasma527 << QStringList{QStringLiteral("CTRL+SHIFT+Return")} << refused
      << none << ours;
  QTest::newRow("Plasma 5.27, both keys taken")
      << ScriptedPortal::Desktop::plasma527
      << QStringList{QStringLiteral("CTRL+SHIFT+Return"), QStringLiteral("CTRL+SHIFT+backslash")} << refused
      << refused << ours;
  QTest::newRow("binds nothing") << ScriptedPortal::Desktop::bindsNothing << QStringList() << refused
                                 << refused << ours;
  QTest::newRow("refuses") << ScriptedPortal::Desktop::refuses << QStringList() << refused << refused << ours;
}

void PortalHotKeysTest::onlyTheListedNamesAreBound() {
  QFETCH(ScriptedPortal::Desktop, desktop);
  QFETCH(QStringList, taken);
  QFETCH(int, panelProblem);
  QFETCH(int, localProblem);
  QFETCH(QString, keys);
  startPortal(desktop);
  for (const QString& k : std::as_const(taken)) m_portal->takeKeys(k);
  StdoutCapture out;
  makeService();
  QTRY_VERIFY(m_service->isSettled(HotKeyNames::showFloatingPanel));
  QVERIFY(m_service->isSettled(HotKeyNames::toggleLocalGeneration));
  QCOMPARE(int(m_service->problem(HotKeyNames::showFloatingPanel)), panelProblem);
  QCOMPARE(int(m_service->problem(HotKeyNames::toggleLocalGeneration)), localProblem);
  QCOMPARE(m_service->keysText(HotKeyNames::showFloatingPanel), keys);
  const QString refusedLine = QStringLiteral(
      "Hot key showFloatingPanel: The desktop did not allow Ctrl+Shift+Return as a global shortcut.");
  QCOMPARE(out.lines().count(refusedLine), panelProblem == int(HotKeyProblem::none) ? 0 : 1);

  // Both names in one go, with the user's keys as preferred triggers and
  // words for the desktop's settings, in the session's option as well as in
  // the binding.
  const QList<PortalShortcut> option = m_portal->createOption();
  QCOMPARE(option.size(), 2);
  QCOMPARE(option[0].id, kPanel);
  QCOMPARE(option[0].options.value(QStringLiteral("preferred_trigger")).toString(),
           QStringLiteral("CTRL+SHIFT+Return"));
  QCOMPARE(option[0].options.value(QStringLiteral("description")).toString(),
           QStringLiteral("Show or hide the chat panel"));
  QCOMPARE(option[1].id, kLocal);
  QCOMPARE(option[1].options.value(QStringLiteral("preferred_trigger")).toString(),
           QStringLiteral("CTRL+SHIFT+backslash"));
  QCOMPARE(option[1].options.value(QStringLiteral("description")).toString(),
           QStringLiteral("Switch between the server and the local model"));
  if (desktop != ScriptedPortal::Desktop::refuses) {
    QCOMPARE(m_portal->bound().size(), 1);
    QCOMPARE(m_portal->bound()[0].size(), 2);
    QCOMPARE(m_portal->bound()[0][0].options, option[0].options);
    QCOMPARE(m_portal->bound()[0][1].options, option[1].options);
  }

  if (localProblem == int(HotKeyProblem::none)) {
    m_portal->press(kLocal);
    QTRY_COMPARE(m_local, 1);
  }
}

void PortalHotKeysTest::bindingInTheDesktopSettingsIsNoticed() {
  startPortal(ScriptedPortal::Desktop::bindsNothing);
  makeService();
  QTRY_COMPARE(m_service->problem(HotKeyNames::showFloatingPanel), HotKeyProblem::refusedByDesktop);
  m_portal->bindInSettings(kPanel, QStringLiteral("Meta+Space"));
  QTRY_COMPARE(m_service->problem(HotKeyNames::showFloatingPanel), HotKeyProblem::none);
  QCOMPARE(m_service->keysText(HotKeyNames::showFloatingPanel), QStringLiteral("Meta+Space"));
  QCOMPARE(m_service->problem(HotKeyNames::toggleLocalGeneration), HotKeyProblem::refusedByDesktop);
  m_portal->press(kPanel);
  QTRY_COMPARE(m_panel.size(), 1);
}

void PortalHotKeysTest::changesInTheDesktopSettingsAreSaidOnce() {
  // Plasma lists every name in each change, the cleared ones with an empty
  // trigger, and may send the same list more than once.
  startPortal(ScriptedPortal::Desktop::plasma527);
  makeService();
  QTRY_VERIFY(m_service->isSettled(HotKeyNames::showFloatingPanel));
  QCOMPARE(m_service->problem(HotKeyNames::showFloatingPanel), HotKeyProblem::none);
  SignalTap tap;
  QVERIFY(tap.listen());
  StdoutCapture out;
  const auto said = [&out](const QString& line) { return out.lines().count(line); };
  QSignalSpy changed(m_service.get(), &HotKeyService::problemChanged);

  // Cleared: no longer bound, said once.
  const QString cleared = QStringLiteral(
      "Hot key showFloatingPanel: The desktop did not allow Ctrl+Shift+Return as a global shortcut.");
  m_portal->bindInSettings(kPanel, QString());
  QTRY_COMPARE(m_service->problem(HotKeyNames::showFloatingPanel), HotKeyProblem::refusedByDesktop);
  m_portal->bindInSettings(kPanel, QString());
  QTRY_COMPARE(tap.shortcutsChanged, 2);
  QCOMPARE(m_service->keysText(HotKeyNames::showFloatingPanel), QStringLiteral("Ctrl+Shift+Return"));
  QCOMPARE(m_service->problem(HotKeyNames::toggleLocalGeneration), HotKeyProblem::none);
  QCOMPARE(said(cleared), 1);
  QCOMPARE(changed.count(), 1);

  // Given other keys: bound again, said once.
  const QString rebound =
      QStringLiteral("Hot keys: the desktop's settings now bind showFloatingPanel to Meta+Space");
  m_portal->bindInSettings(kPanel, QStringLiteral("Meta+Space"));
  QTRY_COMPARE(m_service->problem(HotKeyNames::showFloatingPanel), HotKeyProblem::none);
  m_portal->bindInSettings(kPanel, QStringLiteral("Meta+Space"));
  QTRY_COMPARE(tap.shortcutsChanged, 4);
  QCOMPARE(m_service->keysText(HotKeyNames::showFloatingPanel), QStringLiteral("Meta+Space"));
  QCOMPARE(said(rebound), 1);
  QCOMPARE(said(cleared), 1);
  QCOMPARE(changed.count(), 2);
  m_portal->press(kPanel);
  QTRY_COMPARE(m_panel.size(), 1);
}

void PortalHotKeysTest::oneSessionPerRunClosedAtTheEnd() {
  startPortal(ScriptedPortal::Desktop::binds);
  makeService();
  QTRY_VERIFY(m_service->isSettled(HotKeyNames::showFloatingPanel));
  QCOMPARE(m_portal->sessions().size(), 1);
  const QString session = m_portal->sessions().constFirst();

  // The user's new keys are bound again in the same session.
  m_service->setShortcut(HotKeyNames::showFloatingPanel,
                         QKeyCombination(Qt::ControlModifier | Qt::AltModifier, Qt::Key_J));
  QTRY_COMPARE(m_portal->bound().size(), 2);
  QCOMPARE(m_portal->bound().constLast()[0].options.value(QStringLiteral("preferred_trigger")).toString(),
           QStringLiteral("CTRL+ALT+j"));
  QTRY_COMPARE(m_service->keysText(HotKeyNames::showFloatingPanel),
               ScriptedPortal::describe(QStringLiteral("CTRL+ALT+j")));
  // Recording pauses the keys without giving the session up.
  m_service->setPaused(true);
  m_service->setPaused(false);
  m_portal->press(kPanel);
  QTRY_COMPARE(m_panel.size(), 1);
  QCOMPARE(m_portal->sessions(), QStringList{session});
  QVERIFY(m_portal->closed().isEmpty());

  // At quit the session is closed, and the handlers let go afterwards open none.
  m_service->shutdown();
  QCOMPARE(m_portal->closed(), QStringList{session});
  m_service->onKeyUp(HotKeyNames::showFloatingPanel, nullptr);
  m_service->onKeyUp(HotKeyNames::toggleLocalGeneration, nullptr);
  m_service.reset();
  QCOMPARE(m_portal->sessions(), QStringList{session});
  QCOMPARE(m_portal->closed(), QStringList{session});
}

void PortalHotKeysTest::theSessionTokenStaysTheSame() {
  // The desktop keeps the user's binding under the session's token: every
  // run must come back with the same one.
  startPortal(ScriptedPortal::Desktop::binds);
  makeService();
  QTRY_VERIFY(m_service->isSettled(HotKeyNames::showFloatingPanel));
  m_service.reset();
  makeService();
  QTRY_VERIFY(m_service->isSettled(HotKeyNames::showFloatingPanel));
  const QStringList sessions = m_portal->sessions();
  QCOMPARE(sessions.size(), 2);
  QCOMPARE(token(sessions[1]), token(sessions[0]));
  QVERIFY(!token(sessions[0]).isEmpty());
}

void PortalHotKeysTest::offeredOnlyWhilePortalAnswers() {
  startPortal(ScriptedPortal::Desktop::binds);
  QVERIFY(PortalHotKeys::offered(QDBusConnection::sessionBus()));
  m_portal->stop();
  QVERIFY(!PortalHotKeys::offered(QDBusConnection::sessionBus(), 500));
}

void PortalHotKeysTest::aPortalInstalledOnTheMachineIsNotStarted_data() {
  QTest::addColumn<QStringList>("session");  // what runs a command in a session of its own
  QTest::addColumn<bool>("started");
  // The same service file on a bus of the usual configuration: it answers there.
  QTest::newRow("a usual session bus")
      << QStringList{QStringLiteral("dbus-run-session"), QStringLiteral("--")} << true;
  QTest::newRow("the test desktop") << QStringList{QStringLiteral(CN_WITH_DESKTOP)} << false;
}

void PortalHotKeysTest::aPortalInstalledOnTheMachineIsNotStarted() {
  // A portal installed where a session bus looks for services (the XDG data
  // folders), ready to answer: the test desktop's bus must not start it.
  QFETCH(QStringList, session);
  QFETCH(bool, started);
  QTemporaryDir installed;
  const QString marker = installed.filePath(QStringLiteral("started"));
  QVERIFY(QDir(installed.path()).mkpath(QStringLiteral("dbus-1/services")));
  QFile service(installed.filePath(QStringLiteral("dbus-1/services/org.freedesktop.portal.Desktop.service")));
  QVERIFY(service.open(QIODevice::WriteOnly));
  service.write(
      QStringLiteral("[D-BUS Service]\nName=%1\nExec=\"%2\" --answer-as-portal \"%3\"\n")
          .arg(QLatin1String(PortalHotKeys::service), QCoreApplication::applicationFilePath(), marker)
          .toUtf8());
  service.close();

  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove(QStringLiteral("CN_IN_SESSION"));
  env.insert(QStringLiteral("XDG_DATA_DIRS"),
             installed.path() + QLatin1Char(':') +
                 env.value(QStringLiteral("XDG_DATA_DIRS"), QStringLiteral("/usr/local/share:/usr/share")));
  QProcess run;
  run.setProcessEnvironment(env);
  run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  const QString program = session.takeFirst();
  run.start(program,
            session << QCoreApplication::applicationFilePath() << QStringLiteral("--ask-for-portal"));
  QVERIFY(run.waitForFinished(120000));
  const QString answer = QString::fromUtf8(run.readAllStandardOutput()).trimmed();

  QFile startedPortal(marker);
  if (startedPortal.open(QIODevice::ReadOnly)) ::kill(startedPortal.readAll().toInt(), SIGTERM);
  QCOMPARE(answer, started ? QStringLiteral("offered") : QStringLiteral("not offered"));
  QCOMPARE(QFile::exists(marker), started);
}

namespace {
// The portal a bus starts from the service file above: it answers until its
// bus goes.
int answerAsPortal(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ScriptedPortal portal(QStringLiteral("installed"));
  if (!portal.start()) return 1;
  QFile marker(QString::fromLocal8Bit(argv[2]));
  if (!marker.open(QIODevice::WriteOnly)) return 1;
  marker.write(QByteArray::number(QCoreApplication::applicationPid()));
  marker.close();
  QTimer busGone;
  QObject::connect(&busGone, &QTimer::timeout, &app, [] {
    if (!QDBusConnection::sessionBus().isConnected()) QCoreApplication::quit();
  });
  busGone.start(100);
  return app.exec();
}

// Whether the session's bus offers a portal, asked as the program does.
int askForPortal(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // Registered before the bus's thread starts, which would register them as
  // it hands over the error answer; Qt 6.4 then now and again warns of an
  // invalid type.
  qRegisterMetaType<QDBusError>();
  qRegisterMetaType<QDBusMessage>();
  // Long enough for a bus to start one.
  const bool offered = PortalHotKeys::offered(
      QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("ask")), 60000);
  QDBusConnection::disconnectFromBus(QStringLiteral("ask"));
  std::printf("%s\n", offered ? "offered" : "not offered");
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && qstrcmp(argv[1], "--answer-as-portal") == 0) return answerAsPortal(argc, argv);
  if (argc == 2 && qstrcmp(argv[1], "--ask-for-portal") == 0) return askForPortal(argc, argv);
  QGuiApplication app(argc, argv);
  if (!QDBusConnection::sessionBus().isConnected()) {
    qWarning("needs a session bus");
    return 1;
  }
  PortalHotKeysTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "tst_hotkeys_portal.moc"
