// Following the desktop's colour scheme through a scripted desktop portal on
// the test session's bus.
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPalette>
#include <QtTest>

#include "DarkPalette.h"
#include "themes/DesktopColorScheme.h"

namespace {
// The portal object path and the interface that the scripted portal exports and signals on.
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");

// The Settings interface of a desktop portal, answering one "color-scheme".
// A portal before version 2 has no ReadOne and wraps Read's answer twice.
class ScriptedPortal : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
 public:
  // Each portal gets its own session bus connection, named after the service, so it can be
  // registered and torn down alone. The object is exported before the name is claimed.
  ScriptedPortal(QString service, uint value, bool hasReadOne)
      : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, service)),
        m_service(service),
        m_value(value),
        m_hasReadOne(hasReadOne) {
    m_bus.registerObject(kPath, this, QDBusConnection::ExportScriptableSlots);
    m_bus.registerService(m_service);
  }
  ~ScriptedPortal() override {
    m_bus.unregisterService(m_service);
    // Disconnecting by the same name drops the connection made in the constructor.
    QDBusConnection::disconnectFromBus(m_service);
  }

  void change(const QString& nameSpace, const QString& key, uint value) {
    QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("SettingChanged"));
    // SettingChanged carries its value as a D-Bus variant.
    signal << nameSpace << key << QVariant::fromValue(QDBusVariant(value));
    m_bus.send(signal);
  }

 public slots:
  Q_SCRIPTABLE QDBusVariant ReadOne(const QString& nameSpace, const QString& key) {
    // Acts as an old portal. The error reply makes the caller fall back to Read, and the empty
    // return is discarded once an error reply has been sent.
    if (!m_hasReadOne) {
      sendErrorReply(QDBusError::UnknownMethod, QStringLiteral("No such method"));
      return {};
    }
    return answer(nameSpace, key);
  }
  Q_SCRIPTABLE QDBusVariant Read(const QString& nameSpace, const QString& key) {
    const QDBusVariant inner = answer(nameSpace, key);
    // Read wraps the variant in a second variant, so the reader must unwrap twice to reach the
    // number.
    return QDBusVariant(QVariant::fromValue(inner));
  }

 private:
  QDBusVariant answer(const QString& nameSpace, const QString& key) {
    // Any setting other than color-scheme gets a NotFound error, and the value returned after it
    // is discarded.
    if (nameSpace != "org.freedesktop.appearance" || key != "color-scheme")
      sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                     QStringLiteral("Requested setting not found"));
    return QDBusVariant(m_value);
  }

  QDBusConnection m_bus;
  QString m_service;
  uint m_value;
  bool m_hasReadOne;
};

}  // namespace

class TestDesktopColorScheme : public QObject {
  Q_OBJECT
 private slots:
  // Every test puts its scripted portal on the session bus.
  void initTestCase() { QVERIFY2(QDBusConnection::sessionBus().isConnected(), "needs a session bus"); }
  void cleanup() { QGuiApplication::setPalette(QPalette()); }

  void firstAnswer_data() {
    QTest::addColumn<bool>("portal");
    QTest::addColumn<uint>("value");
    QTest::addColumn<bool>("hasReadOne");
    QTest::addColumn<bool>("darkPalette");
    QTest::addColumn<bool>("expected");
    // From the rows: 1 gives dark and 2 gives light whatever the palette, while 0 defers to the
    // palette, as does having no portal at all.
    QTest::newRow("prefers dark") << true << 1u << true << false << true;
    QTest::newRow("prefers light over a dark palette") << true << 2u << true << true << false;
    QTest::newRow("no preference, light palette") << true << 0u << true << false << false;
    QTest::newRow("no preference, dark palette") << true << 0u << true << true << true;
    QTest::newRow("old portal prefers dark") << true << 1u << false << false << true;
    QTest::newRow("old portal prefers light") << true << 2u << false << true << false;
    QTest::newRow("no portal, light palette") << false << 0u << true << false << false;
    QTest::newRow("no portal, dark palette") << false << 0u << true << true << true;
  }
  void firstAnswer() {
    QFETCH(bool, portal);
    QFETCH(uint, value);
    QFETCH(bool, hasReadOne);
    QFETCH(bool, darkPalette);
    QFETCH(bool, expected);
    if (darkPalette) QGuiApplication::setPalette(darkDesktopPalette());
    // Each row's portal leaves the bus at the row's end.
    const QString service = QStringLiteral("org.chatnivolt.test.Portal");
    std::unique_ptr<ScriptedPortal> scripted;
    // With no portal the service name is never claimed, so the scheme's first query fails and the
    // palette decides.
    if (portal) scripted = std::make_unique<ScriptedPortal>(service, value, hasReadOne);
    DesktopColorScheme scheme(QDBusConnection::sessionBus(), service);
    // The no-portal rows also wait for portalAnswered, so it must fire when the query fails too.
    // The wait bounds each row at five seconds.
    QSignalSpy answered(&scheme, &DesktopColorScheme::portalAnswered);
    QVERIFY(answered.wait(5000));
    // portalValue holds a value only when a portal replied.
    QCOMPARE(scheme.portalValue().has_value(), portal);
    QCOMPARE(scheme.prefersDark(), expected);
  }

  void followsChanges() {
    const QString service = QStringLiteral("org.chatnivolt.test.PortalChanges");
    ScriptedPortal portal(service, 2, true);
    DesktopColorScheme scheme(QDBusConnection::sessionBus(), service);
    QSignalSpy answered(&scheme, &DesktopColorScheme::portalAnswered);
    QVERIFY(answered.wait(5000));
    QVERIFY(!scheme.prefersDark());
    QSignalSpy changed(&scheme, &DesktopColorScheme::prefersDarkChanged);

    // Other settings of the portal leave the scheme alone.
    portal.change("org.freedesktop.appearance", "accent-color", 1);
    portal.change("org.gnome.desktop.interface", "color-scheme", 1);
    portal.change("org.freedesktop.appearance", "color-scheme", 1);
    // QTRY waits for the third change. A count of one shows the first two changed nothing.
    QTRY_COMPARE(changed.count(), 1);
    QVERIFY(scheme.prefersDark());

    portal.change("org.freedesktop.appearance", "color-scheme", 2);
    QTRY_COMPARE(changed.count(), 2);
    QVERIFY(!scheme.prefersDark());
  }
};

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  TestDesktopColorScheme t;
  return QTest::qExec(&t, argc, argv);
}

#include "tst_desktopcolorscheme.moc"
