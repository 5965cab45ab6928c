#include "platform/HotKeyServicePortal.h"

#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QTextStream>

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

void registerTypes() {
  static const bool done = [] {
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
    return true;
  }();
  Q_UNUSED(done);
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

PortalHotKeys::PortalHotKeys(const QDBusConnection& bus, QObject* parent)
    : HotKeyBackend(parent), m_bus(bus) {
  registerTypes();
  m_bus.connect(QString::fromLatin1(service), QString::fromLatin1(path), QString::fromLatin1(interface),
                QStringLiteral("Deactivated"), this,
                SLOT(onDeactivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
}

PortalHotKeys::~PortalHotKeys() { closeSession(); }

QString PortalHotKeys::nextToken() { return QStringLiteral("chatnivolt%1").arg(++m_tokens); }

QString PortalHotKeys::requestPath(const QString& token) const {
  QString sender = m_bus.baseService().mid(1);
  sender.replace(QLatin1Char('.'), QLatin1Char('_'));
  return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

void PortalHotKeys::request(const QString& method, QVariantList args, const QString& token,
                            std::function<void(uint, const QVariantMap&)> done) {
  // Listen before calling: the portal may answer before the call returns.
  auto* receiver = new ResponseReceiver(m_bus, std::move(done));
  receiver->setParent(this);
  receiver->listen(requestPath(token));
  QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(service), QString::fromLatin1(path),
                                                     QString::fromLatin1(interface), method);
  call.setArguments(args);
  auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), receiver);
  QObject::connect(
      watcher, &QDBusPendingCallWatcher::finished, receiver, [receiver](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        QDBusPendingReply<QDBusObjectPath> reply = *w;
        if (reply.isError()) {
          QTextStream(stdout) << "Hot keys: the desktop portal failed: " << reply.error().message() << '\n';
          receiver->finish(2, {});
          return;
        }
        // Older portals pick their own request path.
        receiver->listen(reply.value().path());
      });
}

void PortalHotKeys::closeSession() {
  if (m_session.isEmpty()) return;
  m_bus.asyncCall(QDBusMessage::createMethodCall(QString::fromLatin1(service), m_session,
                                                 QStringLiteral("org.freedesktop.portal.Session"),
                                                 QStringLiteral("Close")));
  m_session.clear();
}

void PortalHotKeys::reportAll(HotKeyProblem problem) {
  for (const HotKeyGrab& g : std::as_const(m_wanted)) emit grabResult(g.name, problem);
}

void PortalHotKeys::setGrabs(const QList<HotKeyGrab>& grabs) {
  closeSession();
  m_wanted = grabs;
  const quint64 generation = ++m_generation;
  if (grabs.isEmpty()) return;
  const QString token = nextToken();
  const QVariantMap options{{QStringLiteral("handle_token"), token},
                            {QStringLiteral("session_handle_token"), nextToken()}};
  request(QStringLiteral("CreateSession"), {options}, token,
          [this, generation](uint code, const QVariantMap& results) {
            if (generation != m_generation) return;  // superseded by newer grabs
            const QVariant handle = results.value(QStringLiteral("session_handle"));
            m_session = handle.canConvert<QDBusObjectPath>() ? handle.value<QDBusObjectPath>().path()
                                                             : handle.toString();
            if (code != 0 || m_session.isEmpty()) {
              m_session.clear();
              reportAll(HotKeyProblem::refusedByDesktop);
              return;
            }
            bind(generation);
          });
}

void PortalHotKeys::bind(quint64 generation) {
  QList<PortalShortcut> shortcuts;
  for (const HotKeyGrab& g : std::as_const(m_wanted))
    shortcuts.append({g.name,
                      {{QStringLiteral("description"), g.name},
                       {QStringLiteral("preferred_trigger"), HotKeyKeys::portalTrigger(g.combination)}}});
  const QString token = nextToken();
  const QVariantList args{QVariant::fromValue(QDBusObjectPath(m_session)), QVariant::fromValue(shortcuts),
                          QString(), QVariantMap{{QStringLiteral("handle_token"), token}}};
  request(QStringLiteral("BindShortcuts"), args, token, [this, generation](uint code, const QVariantMap&) {
    if (generation != m_generation) return;
    reportAll(code == 0 ? HotKeyProblem::none : HotKeyProblem::refusedByDesktop);
  });
}

void PortalHotKeys::onDeactivated(const QDBusObjectPath& session, const QString& id, qulonglong,
                                  const QVariantMap&) {
  if (session.path() != m_session) return;
  for (const HotKeyGrab& g : std::as_const(m_wanted))
    if (g.name == id) {
      // The portal's timestamp is not X server time; the panel takes 0 as "now".
      emit released(id, 0);
      return;
    }
}

#include "HotKeyServicePortal.moc"
