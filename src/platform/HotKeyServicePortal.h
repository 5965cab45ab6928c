#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QVariantMap>

#include "platform/HotKeyService.h"

// One entry of the portal's shortcut lists: an id and its options.
struct PortalShortcut {
  QString id;
  QVariantMap options;
};
Q_DECLARE_METATYPE(PortalShortcut)
QDBusArgument& operator<<(QDBusArgument& arg, const PortalShortcut& shortcut);
const QDBusArgument& operator>>(const QDBusArgument& arg, PortalShortcut& shortcut);

// Global shortcuts through the XDG desktop portal (GlobalShortcuts), for
// Wayland sessions where X11 grabs see no other program's keys.
//
// Each set of grabs gets a fresh portal session: the shortcuts, named by
// their names and with the user's combinations as preferred triggers, are
// bound in it, and the desktop's "Deactivated" signal is the key going up.
// Only signals from the owner of the portal's bus name are heard.
class PortalHotKeys : public HotKeyBackend {
  Q_OBJECT
 public:
  static constexpr const char* service = "org.freedesktop.portal.Desktop";
  static constexpr const char* path = "/org/freedesktop/portal/desktop";
  static constexpr const char* interface = "org.freedesktop.portal.GlobalShortcuts";

  // Whether the bus offers the interface; waits at most `timeoutMs`.
  static bool offered(const QDBusConnection& bus, int timeoutMs = 1000);
  explicit PortalHotKeys(const QDBusConnection& bus, QObject* parent = nullptr);
  ~PortalHotKeys() override;

  void setGrabs(const QList<HotKeyGrab>& grabs) override;
  QString sessionHandle() const { return m_session; }

 private slots:
  void onDeactivated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp,
                     const QVariantMap& options);

 private:
  // Calls a portal method that answers through a Request object; `done`
  // gets the response code and results (code 2 when the call itself failed).
  void request(const QString& method, QVariantList args, const QString& token,
               std::function<void(uint, const QVariantMap&)> done);
  QString requestPath(const QString& token) const;
  QString nextToken();
  void closeSession();
  void bind(quint64 generation);
  void reportAll(HotKeyProblem problem);

  QDBusConnection m_bus;
  QList<HotKeyGrab> m_wanted;
  QString m_session;
  quint64 m_generation = 0;
  quint64 m_tokens = 0;
};
