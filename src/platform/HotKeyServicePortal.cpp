#include "platform/HotKeyServicePortal.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QTimer>

#include "platform/Diagnostics.h"
#include "platform/HotKeyServiceKeys.h"

QDBusArgument& operator<<(QDBusArgument& arg, const PortalShortcut& shortcut) {
  arg.beginStructure();
  arg << shortcut.id << shortcut.options;
  arg.endStructure();
  return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, PortalShortcut& shortcut) {
  arg.beginStructure();
  arg >> shortcut.id >> shortcut.options;
  arg.endStructure();
  return arg;
}

namespace {
const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString kShortcuts = QStringLiteral("shortcuts");

// A signal whose slot takes a type the meta-type system does not know by name
// yet is never subscribed (connect returns false), so every type the portal's
// signals carry is registered before the first connect.
void registerTypes() {
  static const bool done = [] {
    qRegisterMetaType<QDBusObjectPath>();
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
    return true;
  }();
  Q_UNUSED(done);
}

void say(const QString& line) { printLine(QStringLiteral("Hot keys: ") + line); }

// The ids the desktop bound, each with its text for the trigger. Plasma lists
// every name asked for, one it could not bind (its keys cleared in the
// settings, or held by another program) with an empty trigger.
QHash<QString, QString> triggersIn(const QList<PortalShortcut>& shortcuts) {
  QHash<QString, QString> triggers;
  for (const PortalShortcut& s : shortcuts) {
    const QString trigger = s.options.value(QStringLiteral("trigger_description")).toString();
    if (!trigger.isEmpty()) triggers.insert(s.id, trigger);
  }
  return triggers;
}

// The same from a request's "shortcuts" result.
QHash<QString, QString> triggersIn(const QVariant& shortcuts) {
  if (!shortcuts.isValid()) return {};
  return triggersIn(shortcuts.canConvert<QDBusArgument>()
                        ? qdbus_cast<QList<PortalShortcut>>(shortcuts.value<QDBusArgument>())
                        : shortcuts.value<QList<PortalShortcut>>());
}

// What the desktop's shortcut settings list for a name.
QString describe(const QString& name) {
  if (name == HotKeyNames::showFloatingPanel)
    return QCoreApplication::translate("PortalHotKeys", "Show or hide the chat panel");
  if (name == HotKeyNames::toggleLocalGeneration)
    return QCoreApplication::translate("PortalHotKeys", "Switch between the server and the local model");
  return name;
}

// Hears one Request's Response, then goes away.
class ResponseReceiver : public QObject {
  Q_OBJECT
 public:
  ResponseReceiver(QDBusConnection bus, std::function<void(uint, const QVariantMap&)> done)
      : m_bus(std::move(bus)), m_done(std::move(done)) {}
  bool listen(const QString& path) {
    if (path == m_path) return true;
    stop();
    m_path = path;
    return m_bus.connect(QString::fromLatin1(PortalHotKeys::service), path, kRequestInterface,
                         QStringLiteral("Response"), this, SLOT(response(uint, QVariantMap)));
  }
  void finish(uint code, const QVariantMap& results) {
    if (!m_done) return;
    auto done = std::move(m_done);
    m_done = nullptr;
    stop();
    deleteLater();
    done(code, results);
  }

 public slots:
  void response(uint code, const QVariantMap& results) { finish(code, results); }

 private:
  void stop() {
    if (m_path.isEmpty()) return;
    m_bus.disconnect(QString::fromLatin1(PortalHotKeys::service), m_path, kRequestInterface,
                     QStringLiteral("Response"), this, SLOT(response(uint, QVariantMap)));
    m_path.clear();
  }
  QDBusConnection m_bus;
  QString m_path;
  std::function<void(uint, const QVariantMap&)> m_done;
};
}  // namespace

bool PortalHotKeys::offered(const QDBusConnection& bus, int timeoutMs) {
  QDBusMessage get = QDBusMessage::createMethodCall(QString::fromLatin1(service), QString::fromLatin1(path),
                                                    QStringLiteral("org.freedesktop.DBus.Properties"),
                                                    QStringLiteral("Get"));
  get << QString::fromLatin1(interface) << QStringLiteral("version");
  const QDBusMessage reply = bus.call(get, QDBus::Block, timeoutMs);
  return reply.type() == QDBusMessage::ReplyMessage;
}

PortalHotKeys::PortalHotKeys(const QDBusConnection& bus, int unreleasedPressMs, QObject* parent)
    : HotKeyBackend(parent), m_bus(bus), m_unreleasedPressMs(unreleasedPressMs) {
  registerTypes();
  const auto subscribe = [this](const char* signal, const char* slot) {
    const bool ok = m_bus.connect(QString::fromLatin1(service), QString::fromLatin1(path),
                                  QString::fromLatin1(interface), QString::fromLatin1(signal), this, slot);
    if (!ok) say(QStringLiteral("cannot hear the desktop portal's %1 signal").arg(QLatin1String(signal)));
    return ok;
  };
  m_listening = subscribe("Activated", SLOT(onActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
  m_listening =
      subscribe("Deactivated", SLOT(onDeactivated(QDBusObjectPath, QString, qulonglong, QVariantMap))) &&
      m_listening;
  // Without it a binding made later in the desktop's settings goes unnoticed; the keys still work.
  subscribe("ShortcutsChanged", SLOT(onShortcutsChanged(QDBusObjectPath, QList<PortalShortcut>)));
}

PortalHotKeys::~PortalHotKeys() { closeSession(); }

QString PortalHotKeys::nextToken() { return QStringLiteral("chatnivolt_%1").arg(++m_tokens); }

QString PortalHotKeys::requestPath(const QString& token) const {
  QString sender = m_bus.baseService().mid(1);
  sender.replace(QLatin1Char('.'), QLatin1Char('_'));
  return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

void PortalHotKeys::request(const QString& method, QVariantList args, const QString& token, Done done) {
  // Listen before calling: the portal may answer before the call returns.
  auto* receiver = new ResponseReceiver(m_bus, std::move(done));
  receiver->setParent(this);
  if (!receiver->listen(requestPath(token))) {
    say(QStringLiteral("cannot hear the desktop portal's answer to %1").arg(method));
    QMetaObject::invokeMethod(
        receiver, [receiver] { receiver->finish(2, {}); }, Qt::QueuedConnection);
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(service), QString::fromLatin1(path),
                                                     QString::fromLatin1(interface), method);
  call.setArguments(args);
  auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), receiver);
  QObject::connect(
      watcher, &QDBusPendingCallWatcher::finished, receiver, [receiver, method](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        QDBusPendingReply<QDBusObjectPath> reply = *w;
        if (reply.isError()) {
          say(QStringLiteral("the desktop portal failed %1: %2").arg(method, reply.error().message()));
          receiver->finish(2, {});
          return;
        }
        // Older portals pick their own request path.
        if (!receiver->listen(reply.value().path())) {
          say(QStringLiteral("cannot hear the desktop portal's answer to %1").arg(method));
          receiver->finish(2, {});
        }
      });
}

QList<PortalShortcut> PortalHotKeys::wantedShortcuts() const {
  QList<PortalShortcut> shortcuts;
  for (const HotKeyGrab& g : std::as_const(m_wanted))
    shortcuts.append({g.name,
                      {{QStringLiteral("description"), describe(g.name)},
                       {QStringLiteral("preferred_trigger"), HotKeyKeys::portalTrigger(g.combination)}}});
  return shortcuts;
}

void PortalHotKeys::setGrabs(const QList<HotKeyGrab>& grabs) {
  m_wanted = grabs;
  // Names are handed over one after another at start-up; they go to the desktop together.
  if (m_applyQueued) return;
  m_applyQueued = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        m_applyQueued = false;
        apply();
      },
      Qt::QueuedConnection);
}

void PortalHotKeys::apply() {
  // Nothing wanted (paused, or every handler gone): the session stays, and
  // what the desktop sends for names not wanted is not passed on.
  if (m_wanted.isEmpty()) return;
  if (!m_listening) {
    reportAll(HotKeyProblem::unavailable);
    return;
  }
  switch (m_state) {
    case State::none:
    case State::failed:
      createSession();
      return;
    case State::creating:
      return;  // binds what is wanted once the session is there
    case State::ready:
      if (m_binding) return;  // binds again once the desktop has answered
      if (m_wanted == m_bound)
        report();
      else
        bind();
      return;
  }
}

void PortalHotKeys::createSession() {
  m_state = State::creating;
  const QString token = nextToken();
  const QVariantMap options{{QStringLiteral("handle_token"), token},
                            {QStringLiteral("session_handle_token"), QString::fromLatin1(sessionToken)},
                            {kShortcuts, QVariant::fromValue(wantedShortcuts())}};
  request(QStringLiteral("CreateSession"), {options}, token, [this](uint code, const QVariantMap& results) {
    const QVariant handle = results.value(QStringLiteral("session_handle"));
    const QString session =
        handle.canConvert<QDBusObjectPath>() ? handle.value<QDBusObjectPath>().path() : handle.toString();
    if (code != 0 || session.isEmpty()) {
      m_state = State::failed;
      say(QStringLiteral("the desktop portal opened no session (response %1)").arg(code));
      reportAll(HotKeyProblem::refusedByDesktop);
      return;
    }
    m_state = State::ready;
    m_session = session;
    apply();
  });
}

void PortalHotKeys::bind() {
  m_binding = true;
  const QList<HotKeyGrab> asked = m_wanted;
  const QString token = nextToken();
  const QVariantList args{QVariant::fromValue(QDBusObjectPath(m_session)),
                          QVariant::fromValue(wantedShortcuts()), QString(),
                          QVariantMap{{QStringLiteral("handle_token"), token}}};
  request(QStringLiteral("BindShortcuts"), args, token, [this, asked](uint code, const QVariantMap& results) {
    const QHash<QString, QString> bound =
        code == 0 ? triggersIn(results.value(kShortcuts)) : QHash<QString, QString>();
    for (const HotKeyGrab& g : asked)
      if (!bound.contains(g.name)) {
        // A desktop that binds elsewhere (Plasma 5.27 from CreateSession's
        // option, or the user in its settings) still lists what it bound.
        list(asked, bound);
        return;
      }
    settle(asked, bound);
  });
}

void PortalHotKeys::list(const QList<HotKeyGrab>& asked, QHash<QString, QString> bound) {
  const QString token = nextToken();
  const QVariantList args{QVariant::fromValue(QDBusObjectPath(m_session)),
                          QVariantMap{{QStringLiteral("handle_token"), token}}};
  request(QStringLiteral("ListShortcuts"), args, token,
          [this, asked, bound](uint code, const QVariantMap& results) mutable {
            if (code == 0) bound.insert(triggersIn(results.value(kShortcuts)));
            settle(asked, bound);
          });
}

void PortalHotKeys::settle(const QList<HotKeyGrab>& asked, const QHash<QString, QString>& bound) {
  m_binding = false;
  m_bound = asked;
  m_triggers = bound;
  if (m_wanted != asked) {
    apply();
    return;
  }
  report();
}

void PortalHotKeys::report() {
  for (const HotKeyGrab& g : std::as_const(m_wanted))
    emit grabResult(g.name,
                    m_triggers.contains(g.name) ? HotKeyProblem::none : HotKeyProblem::refusedByDesktop);
}

void PortalHotKeys::reportAll(HotKeyProblem problem) {
  for (const HotKeyGrab& g : std::as_const(m_wanted)) emit grabResult(g.name, problem);
}

void PortalHotKeys::closeSession() {
  if (m_session.isEmpty()) return;
  // Waited for, briefly: at quit nothing else would send it before the connection goes.
  m_bus.call(QDBusMessage::createMethodCall(QString::fromLatin1(service), m_session,
                                            QStringLiteral("org.freedesktop.portal.Session"),
                                            QStringLiteral("Close")),
             QDBus::Block, 1000);
  m_session.clear();
  m_state = State::none;
}

bool PortalHotKeys::ours(const QDBusObjectPath& session, const QString& id) const {
  if (m_session.isEmpty() || session.path() != m_session) return false;
  for (const HotKeyGrab& g : m_wanted)
    if (g.name == id) return true;
  return false;
}

void PortalHotKeys::fire(const QString& id) {
  // The portal's timestamp is not X server time; the panel takes 0 as "now".
  emit released(id, 0);
}

void PortalHotKeys::onActivated(const QDBusObjectPath& session, const QString& id, qulonglong,
                                const QVariantMap&) {
  if (!ours(session, id)) return;
  Press& press = m_presses[id];
  press.counted = false;
  if (!press.timer) {
    press.timer = new QTimer(this);
    press.timer->setSingleShot(true);
    press.timer->setTimerType(Qt::PreciseTimer);
    press.timer->setInterval(m_unreleasedPressMs);
    connect(press.timer, &QTimer::timeout, this, [this, id] {
      m_presses[id].counted = true;
      fire(id);
    });
  }
  // A repeated Activated while the keys are held is the same press.
  if (!press.timer->isActive()) press.timer->start();
}

void PortalHotKeys::onDeactivated(const QDBusObjectPath& session, const QString& id, qulonglong,
                                  const QVariantMap&) {
  if (!ours(session, id)) return;
  Press& press = m_presses[id];
  if (press.timer && press.timer->isActive()) {
    press.timer->stop();
  } else if (press.counted) {
    press.counted = false;  // counted when the time ran out
    return;
  }
  fire(id);
}

void PortalHotKeys::onShortcutsChanged(const QDBusObjectPath& session,
                                       const QList<PortalShortcut>& shortcuts) {
  if (m_session.isEmpty() || session.path() != m_session) return;
  // The user bound, changed or cleared a key in the desktop's settings. A
  // name left without keys is told through its problem, one given keys here.
  const QHash<QString, QString> triggers = triggersIn(shortcuts);
  for (const HotKeyGrab& g : std::as_const(m_wanted)) {
    const QString trigger = triggers.value(g.name);
    if (!trigger.isEmpty() && trigger != m_triggers.value(g.name))
      say(QStringLiteral("the desktop's settings now bind %1 to %2").arg(g.name, trigger));
  }
  m_triggers = triggers;
  if (!m_binding) report();
}

#include "HotKeyServicePortal.moc"
