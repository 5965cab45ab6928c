// Global shortcuts through the desktop portal, against a scripted portal
// that owns the portal's name on the test session's bus.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <atomic>

#include "platform/Defaults.h"
#include "platform/HotKeyService.h"
#include "platform/HotKeyServicePortal.h"

namespace {
const QString kIface = QString::fromLatin1(PortalHotKeys::interface);
const QString kPath = QString::fromLatin1(PortalHotKeys::path);
const QKeyCombination kCtrlShiftReturn(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Return);
const QKeyCombination kCtrlShiftBackslash(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Backslash);

// The portal side: answers CreateSession and BindShortcuts through Request
// objects, as the real portal does, and remembers what was bound. It runs on
// a thread of its own, so a blocking call from the test's thread is answered.
class ScriptedPortal : public QDBusVirtualObject {
 public:
  explicit ScriptedPortal(const QString& connectionName)
      : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName)) {
    moveToThread(&m_thread);
    m_thread.start();
  }
  ~ScriptedPortal() override {
    stop();
    m_thread.quit();
    m_thread.wait();
  }
  bool start() {
    return m_bus.registerVirtualObject(kPath, this, QDBusConnection::SubPath) &&
           m_bus.registerService(QString::fromLatin1(PortalHotKeys::service));
  }
  void stop() {
    m_bus.unregisterService(QString::fromLatin1(PortalHotKeys::service));
    m_bus.unregisterObject(kPath);
  }

  std::atomic<uint> answer{0};  // the response code of every request: 0 granted, 1 refused
  QList<QList<PortalShortcut>> bound() const { return read(m_bound); }
  QStringList sessions() const { return read(m_sessions); }
  QStringList closed() const { return read(m_closed); }

  // What the desktop sends when the user presses and lets go of a shortcut.
  void press(const QString& id, const QDBusConnection* from = nullptr) {
    signal(QStringLiteral("Activated"), id, from);
    signal(QStringLiteral("Deactivated"), id, from);
  }
  void pressDown(const QString& id) { signal(QStringLiteral("Activated"), id, nullptr); }

  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    const QString member = message.member();
    if (member == QLatin1String("Get")) {
      connection.send(message.createReply(QVariant::fromValue(QDBusVariant(1u))));
    } else if (member == QLatin1String("CreateSession")) {
      const QVariantMap options = qdbus_cast<QVariantMap>(message.arguments().at(0));
      const QString session =
          QStringLiteral("/org/freedesktop/portal/desktop/session/%1/%2")
              .arg(senderPart(message), options.value(QStringLiteral("session_handle_token")).toString());
      if (answer == 0) change([&] { m_sessions << session; });
      respond(message, connection, {{QStringLiteral("session_handle"), session}});
    } else if (member == QLatin1String("BindShortcuts")) {
      const auto shortcuts = qdbus_cast<QList<PortalShortcut>>(message.arguments().at(1));
      change([&] { m_bound << shortcuts; });
      respond(message, connection, {});
    } else if (member == QLatin1String("Close")) {
      change([&] { m_closed << message.path(); });
      connection.send(message.createReply());
    } else {
      return false;
    }
    return true;
  }

 private:
  static QString senderPart(const QDBusMessage& message) {
    return message.service().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
  }
  void respond(const QDBusMessage& call, const QDBusConnection& connection, const QVariantMap& results) {
    const QVariantMap options = qdbus_cast<QVariantMap>(call.arguments().constLast());
    const QString request =
        QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
            .arg(senderPart(call), options.value(QStringLiteral("handle_token")).toString());
    connection.send(call.createReply(QVariant::fromValue(QDBusObjectPath(request))));
    QDBusMessage response = QDBusMessage::createSignal(
        request, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
    response << answer.load() << results;
    connection.send(response);
  }
  void signal(const QString& name, const QString& id, const QDBusConnection* from) {
    QDBusMessage s = QDBusMessage::createSignal(kPath, kIface, name);
    s << QVariant::fromValue(QDBusObjectPath(sessions().constLast())) << id << qulonglong(12345)
      << QVariantMap();
    (from ? *from : m_bus).send(s);
  }
  template <typename T>
  T read(const T& value) const {
    QMutexLocker lock(&m_mutex);
    return value;
  }
  template <typename F>
  void change(F&& apply) {
    QMutexLocker lock(&m_mutex);
    apply();
  }

  QDBusConnection m_bus;
  QThread m_thread;
  mutable QMutex m_mutex;
  QList<QList<PortalShortcut>> m_bound;
  QStringList m_sessions;
  QStringList m_closed;
};
}  // namespace

class PortalHotKeysTest : public QObject {
  Q_OBJECT
 private slots:
  void init();
  void cleanup();
  void offeredOnlyWhilePortalAnswers();
  void bindsNamesWithPreferredTriggers();
  void firesWhenTheShortcutIsLetGo();
  void userChoiceRebindsInANewSession();
  void refusalIsReported();

 private:
  void makeService();
  QTemporaryDir m_dir;
  std::unique_ptr<ScriptedPortal> m_portal;
  std::unique_ptr<Defaults> m_defaults;
  std::unique_ptr<HotKeyService> m_service;
  QList<quint32> m_panel;
  int m_local = 0;
};

void PortalHotKeysTest::init() {
  m_portal = std::make_unique<ScriptedPortal>(QStringLiteral("portal-%1").arg(QTest::currentTestFunction()));
  QVERIFY(m_portal->start());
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

void PortalHotKeysTest::makeService() {
  m_service = std::make_unique<HotKeyService>(*m_defaults,
                                              std::make_unique<PortalHotKeys>(QDBusConnection::sessionBus()));
  m_service->makeShortcut(HotKeyNames::showFloatingPanel, kCtrlShiftReturn);
  m_service->makeShortcut(HotKeyNames::toggleLocalGeneration, kCtrlShiftBackslash);
  m_service->onKeyUp(HotKeyNames::showFloatingPanel, [this](quint32 t) { m_panel << t; });
  m_service->onKeyUp(HotKeyNames::toggleLocalGeneration, [this](quint32) { ++m_local; });
}

void PortalHotKeysTest::offeredOnlyWhilePortalAnswers() {
  QVERIFY(PortalHotKeys::offered(QDBusConnection::sessionBus()));
  m_portal->stop();
  QVERIFY(!PortalHotKeys::offered(QDBusConnection::sessionBus(), 500));
}

void PortalHotKeysTest::bindsNamesWithPreferredTriggers() {
  makeService();
  // Both handlers are set before the session answers; the last set is bound.
  QTRY_COMPARE(m_portal->bound().size(), 1);
  const QList<PortalShortcut> shortcuts = m_portal->bound().constLast();
  QCOMPARE(shortcuts.size(), 2);
  QCOMPARE(shortcuts[0].id, QStringLiteral("showFloatingPanel"));
  QCOMPARE(shortcuts[0].options.value(QStringLiteral("preferred_trigger")).toString(),
           QStringLiteral("CTRL+SHIFT+Return"));
  QCOMPARE(shortcuts[1].id, QStringLiteral("toggleLocalGeneration"));
  QCOMPARE(shortcuts[1].options.value(QStringLiteral("preferred_trigger")).toString(),
           QStringLiteral("CTRL+SHIFT+backslash"));
  QCOMPARE(m_service->problem(HotKeyNames::showFloatingPanel), HotKeyProblem::none);
}

void PortalHotKeysTest::firesWhenTheShortcutIsLetGo() {
  makeService();
  QTRY_COMPARE(m_portal->bound().size(), 1);
  m_portal->pressDown(QStringLiteral("showFloatingPanel"));
  QTest::qWait(100);
  QVERIFY(m_panel.isEmpty());
  m_portal->press(QStringLiteral("showFloatingPanel"));
  QTRY_COMPARE(m_panel.size(), 1);
  QCOMPARE(m_panel[0], 0u);
  m_portal->press(QStringLiteral("toggleLocalGeneration"));
  QTRY_COMPARE(m_local, 1);

  // The same signal from someone who does not own the portal's name is not heard.
  QDBusConnection impostor =
      QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("impostor"));
  m_portal->press(QStringLiteral("showFloatingPanel"), &impostor);
  QTest::qWait(150);
  QCOMPARE(m_panel.size(), 1);
  QDBusConnection::disconnectFromBus(QStringLiteral("impostor"));
}

void PortalHotKeysTest::userChoiceRebindsInANewSession() {
  makeService();
  QTRY_COMPARE(m_portal->bound().size(), 1);
  const QString firstSession = m_portal->sessions().constLast();
  m_service->setShortcut(HotKeyNames::showFloatingPanel,
                         QKeyCombination(Qt::ControlModifier | Qt::AltModifier, Qt::Key_J));
  QTRY_COMPARE(m_portal->bound().size(), 2);
  QTRY_COMPARE(m_portal->closed(), QStringList{firstSession});
  QCOMPARE(m_portal->bound().constLast()[0].options.value(QStringLiteral("preferred_trigger")).toString(),
           QStringLiteral("CTRL+ALT+j"));
  m_portal->press(QStringLiteral("showFloatingPanel"));
  QTRY_COMPARE(m_panel.size(), 1);
}

void PortalHotKeysTest::refusalIsReported() {
  m_portal->answer = 1;
  makeService();
  QTRY_COMPARE(m_service->problem(HotKeyNames::showFloatingPanel), HotKeyProblem::refusedByDesktop);
  QCOMPARE(m_service->problemText(HotKeyNames::showFloatingPanel),
           QStringLiteral("The desktop did not allow Ctrl+Shift+Return as a global shortcut."));
  QCOMPARE(m_service->problem(HotKeyNames::toggleLocalGeneration), HotKeyProblem::refusedByDesktop);
}

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (!QDBusConnection::sessionBus().isConnected()) {
    qWarning("needs a session bus");
    return 1;
  }
  PortalHotKeysTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "tst_hotkeys_portal.moc"
