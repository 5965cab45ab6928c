#pragma once
// A desktop portal's GlobalShortcuts side that owns the portal's name on the
// test session's bus and answers as a chosen desktop does. It runs on a thread
// of its own, so a blocking call from the test's thread is answered.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QMutex>
#include <QSet>
#include <QThread>
#include <atomic>

#include "platform/HotKeyServicePortal.h"

class ScriptedPortal : public QDBusVirtualObject {
 public:
  enum class Desktop {
    binds,  // BindShortcuts binds every shortcut and lists it in its answer
    // As Plasma 5.27: CreateSession's "shortcuts" option binds; BindShortcuts
    // answers 0 with an empty list; every name asked for is listed, one
    // without keys (held by another program, or cleared) with an empty trigger.
    plasma527,
    bindsNothing,  // answers 0 and binds nothing anywhere
    refuses,       // every request answers 1
  };

  explicit ScriptedPortal(const QString& connectionName, Desktop desktop = Desktop::binds)
      : m_desktop(desktop),
        m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName)) {
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
  }
  ~ScriptedPortal() override {
    stop();
    m_thread.quit();
    m_thread.wait();
    QDBusConnection::disconnectFromBus(m_bus.name());
  }
  bool start() {
    const bool registered = m_bus.registerVirtualObject(QString::fromLatin1(PortalHotKeys::path), this,
                                                        QDBusConnection::SubPath) &&
                            m_bus.registerService(QString::fromLatin1(PortalHotKeys::service));
    moveToThread(&m_thread);
    m_thread.start();
    return registered;
  }
  void stop() {
    m_bus.unregisterService(QString::fromLatin1(PortalHotKeys::service));
    m_bus.unregisterObject(QString::fromLatin1(PortalHotKeys::path));
  }

  // While held, BindShortcuts is not answered until `release()`.
  void holdBindAnswers() { m_hold = true; }
  void releaseBindAnswers() {
    m_hold = false;
    QMetaObject::invokeMethod(this, [this] {
      for (const auto& [call, connection] : std::as_const(m_held)) handle(call, connection);
      m_held.clear();
      m_heldCount = 0;
    });
  }

  // BindShortcuts calls received but not answered yet.
  int held() const { return m_heldCount; }
  QList<QList<PortalShortcut>> bound() const { return read(m_bindCalls); }
  QStringList sessions() const { return read(m_sessions); }
  QStringList closed() const { return read(m_closed); }
  QList<PortalShortcut> createOption() const { return read(m_createOption); }

  // What the desktop sends when the user presses and lets go of a shortcut.
  void press(const QString& id, const QDBusConnection* from = nullptr) {
    signal(QStringLiteral("Activated"), id, from);
    signal(QStringLiteral("Deactivated"), id, from);
  }
  void pressDown(const QString& id) { signal(QStringLiteral("Activated"), id, nullptr); }
  void letGo(const QString& id) { signal(QStringLiteral("Deactivated"), id, nullptr); }
  // Another program holds these keys (a preferred trigger) before the desktop binds ours.
  void takeKeys(const QString& preferredTrigger) {
    change([&] { m_taken.insert(preferredTrigger); });
  }
  // The user binds a key in the desktop's own settings, or clears it (an empty trigger).
  void bindInSettings(const QString& id, const QString& trigger) {
    QList<PortalShortcut> list;
    change([&] {
      m_bindings.insert(id, trigger);
      list = listed();
    });
    QDBusMessage s = QDBusMessage::createSignal(QString::fromLatin1(PortalHotKeys::path),
                                                QString::fromLatin1(PortalHotKeys::interface),
                                                QStringLiteral("ShortcutsChanged"));
    s << QVariant::fromValue(QDBusObjectPath(sessions().constLast())) << QVariant::fromValue(list);
    m_bus.send(s);
  }

  // The desktop's own words for a trigger it bound.
  static QString describe(const QString& preferred) { return QStringLiteral("desktop: ") + preferred; }

  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (m_hold && message.member() == QLatin1String("BindShortcuts")) {
      m_held.append({message, connection});
      ++m_heldCount;
      return true;
    }
    return handle(message, connection);
  }

 private:
  bool handle(const QDBusMessage& message, const QDBusConnection& connection) {
    const QString member = message.member();
    const uint answer = m_desktop == Desktop::refuses ? 1 : 0;
    if (member == QLatin1String("Get")) {
      connection.send(message.createReply(QVariant::fromValue(QDBusVariant(1u))));
    } else if (member == QLatin1String("CreateSession")) {
      const QVariantMap options = qdbus_cast<QVariantMap>(message.arguments().at(0));
      const QString session =
          QStringLiteral("/org/freedesktop/portal/desktop/session/%1/%2")
              .arg(senderPart(message), options.value(QStringLiteral("session_handle_token")).toString());
      const auto option = shortcutsIn(options.value(QStringLiteral("shortcuts")));
      change([&] {
        m_sessions << session;
        m_createOption = option;
        if (m_desktop == Desktop::plasma527) bindAll(option);
      });
      respond(message, connection, answer, {{QStringLiteral("session_handle"), session}});
    } else if (member == QLatin1String("BindShortcuts")) {
      const auto shortcuts = shortcutsIn(message.arguments().at(1));
      QVariantMap results;
      change([&] {
        m_bindCalls << shortcuts;
        if (m_desktop == Desktop::binds) {
          bindAll(shortcuts);
          results.insert(QStringLiteral("shortcuts"), QVariant::fromValue(listed()));
        } else if (answer == 0) {
          results.insert(QStringLiteral("shortcuts"), QVariant::fromValue(QList<PortalShortcut>()));
        }
      });
      respond(message, connection, answer, results);
    } else if (member == QLatin1String("ListShortcuts")) {
      QVariantMap results;
      change([&] { results.insert(QStringLiteral("shortcuts"), QVariant::fromValue(listed())); });
      respond(message, connection, answer, answer == 0 ? results : QVariantMap());
    } else if (member == QLatin1String("Close")) {
      change([&] { m_closed << message.path(); });
      connection.send(message.createReply());
    } else {
      return false;
    }
    return true;
  }
  static QList<PortalShortcut> shortcutsIn(const QVariant& v) {
    if (v.canConvert<QDBusArgument>()) return qdbus_cast<QList<PortalShortcut>>(v.value<QDBusArgument>());
    if (v.canConvert<QDBusVariant>()) return shortcutsIn(v.value<QDBusVariant>().variant());
    return v.value<QList<PortalShortcut>>();
  }
  void bindAll(const QList<PortalShortcut>& shortcuts) {
    for (const PortalShortcut& s : shortcuts) {
      const QString preferred = s.options.value(QStringLiteral("preferred_trigger")).toString();
      m_bindings.insert(s.id, m_taken.contains(preferred) ? QString() : describe(preferred));
    }
  }
  QList<PortalShortcut> listed() const {
    QList<PortalShortcut> list;
    for (auto it = m_bindings.cbegin(); it != m_bindings.cend(); ++it)
      list.append({it.key(), {{QStringLiteral("trigger_description"), it.value()}}});
    return list;
  }
  static QString senderPart(const QDBusMessage& message) {
    return message.service().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
  }
  void respond(const QDBusMessage& call, const QDBusConnection& connection, uint answer,
               const QVariantMap& results) {
    const QVariantMap options = qdbus_cast<QVariantMap>(call.arguments().constLast());
    const QString request =
        QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
            .arg(senderPart(call), options.value(QStringLiteral("handle_token")).toString());
    connection.send(call.createReply(QVariant::fromValue(QDBusObjectPath(request))));
    QDBusMessage response = QDBusMessage::createSignal(
        request, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
    response << answer << results;
    connection.send(response);
  }
  void signal(const QString& name, const QString& id, const QDBusConnection* from) {
    QDBusMessage s = QDBusMessage::createSignal(QString::fromLatin1(PortalHotKeys::path),
                                                QString::fromLatin1(PortalHotKeys::interface), name);
    const QStringList all = sessions();
    s << QVariant::fromValue(QDBusObjectPath(all.isEmpty() ? QStringLiteral("/") : all.constLast())) << id
      << qulonglong(12345) << QVariantMap();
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

  const Desktop m_desktop;
  QDBusConnection m_bus;
  QThread m_thread;
  mutable QMutex m_mutex;
  std::atomic<bool> m_hold{false};
  std::atomic<int> m_heldCount{0};
  QList<std::pair<QDBusMessage, QDBusConnection>> m_held;  // on the portal's thread only
  QList<QList<PortalShortcut>> m_bindCalls;
  QStringList m_sessions;
  QStringList m_closed;
  QList<PortalShortcut> m_createOption;
  QMap<QString, QString> m_bindings;  // id → the desktop's text for its trigger; empty: listed, not bound
  QSet<QString> m_taken;              // preferred triggers another program holds
};
