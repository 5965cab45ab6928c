#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QHash>
#include <QVariantMap>
#include <functional>

#include "platform/HotKeyService.h"

class QDBusObjectPath;
class QTimer;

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
// One portal session per run, under a fixed token, so a binding the user made
// in the desktop's settings is found again at the next start; it is closed when
// this object goes. The shortcuts, named by their names and with the user's
// combinations as preferred triggers, go to CreateSession's "shortcuts" option
// (the only place Plasma 5.27 takes them from) and to BindShortcuts, each with
// words the desktop's shortcut settings show for it. A name counts as bound
// only when the desktop lists it afterwards with a trigger.
//
// The desktop's "Deactivated" signal is the key going up. A press the desktop
// never reports as let go ("Activated" alone, as kglobalaccel's invokeShortcut
// sends) counts once `unreleasedPressMs` have passed; its late release, if it
// comes, is swallowed. Only signals from the owner of the portal's name about
// our own session are heard.
class PortalHotKeys : public HotKeyBackend {
  Q_OBJECT
 public:
  static constexpr const char* service = "org.freedesktop.portal.Desktop";
  static constexpr const char* path = "/org/freedesktop/portal/desktop";
  static constexpr const char* interface = "org.freedesktop.portal.GlobalShortcuts";
  static constexpr const char* sessionToken = "chatnivolt";
  static constexpr int defaultUnreleasedPressMs = 1000;

  // Whether the bus offers the interface; waits at most `timeoutMs`.
  static bool offered(const QDBusConnection& bus, int timeoutMs = 1000);
  explicit PortalHotKeys(const QDBusConnection& bus, int unreleasedPressMs = defaultUnreleasedPressMs,
                         QObject* parent = nullptr);
  ~PortalHotKeys() override;

  void setGrabs(const QList<HotKeyGrab>& grabs) override;
  QString boundTrigger(const QString& name) const override { return m_triggers.value(name); }
  QString sessionHandle() const { return m_session; }
  // False when a signal of the portal could not be subscribed to; nothing is bound then.
  bool isListening() const { return m_listening; }

 private slots:
  void onActivated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp,
                   const QVariantMap& options);
  void onDeactivated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp,
                     const QVariantMap& options);
  void onShortcutsChanged(const QDBusObjectPath& session, const QList<PortalShortcut>& shortcuts);

 private:
  enum class State { none, creating, ready, failed };
  struct Press {
    QTimer* timer = nullptr;  // running while the release is awaited
    bool counted = false;     // fired without a release; the late release is swallowed
  };
  using Done = std::function<void(uint, const QVariantMap&)>;
  // Calls a portal method that answers through a Request object; `done` gets
  // the response code and results (code 2 when the call itself failed).
  void request(const QString& method, QVariantList args, const QString& token, Done done);
  QString requestPath(const QString& token) const;
  QString nextToken();
  QList<PortalShortcut> wantedShortcuts() const;
  void apply();
  void createSession();
  void bind();
  void list(const QList<HotKeyGrab>& asked, QHash<QString, QString> bound);
  void settle(const QList<HotKeyGrab>& asked, const QHash<QString, QString>& bound);
  void reportAll(HotKeyProblem problem);
  void report();
  void closeSession();
  bool ours(const QDBusObjectPath& session, const QString& id) const;
  void fire(const QString& id);

  QDBusConnection m_bus;
  int m_unreleasedPressMs;
  bool m_listening = true;
  State m_state = State::none;
  QString m_session;
  QList<HotKeyGrab> m_wanted;
  QList<HotKeyGrab> m_bound;  // what the last finished binding asked for
  bool m_binding = false;
  bool m_applyQueued = false;
  // The desktop's text for each bound name's trigger; a name not in it is not bound.
  QHash<QString, QString> m_triggers;
  QHash<QString, Press> m_presses;
  quint64 m_tokens = 0;
};
