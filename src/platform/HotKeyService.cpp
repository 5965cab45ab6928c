/*
 * Keeps named global shortcuts, each with a default combination, an optional user choice stored as
 * portable text in the defaults store, and a key-up handler. Whenever a handler, the pause state
 * or a stored choice changes, regrab builds the full list of combinations for names that have
 * handlers and hands it to one backend. For the shared instance, that backend is chosen for the
 * session on the first call. The backend answers per name through grabResult, which updates that
 * name's problem and settled flag, and through released, which runs the handler unless paused.
 * After shutdown the backend is swapped for one that ignores everything, and regrab does nothing.
 */
#include "platform/HotKeyService.h"

#include <QDBusConnection>
#include <QGuiApplication>
#include <QKeySequence>

#include "platform/Defaults.h"
#include "platform/Diagnostics.h"
#include "platform/HotKeyServicePortal.h"
#include "platform/HotKeyServiceX11.h"

namespace {
// A session without any source of global keys.
class NoHotKeys : public HotKeyBackend {
 public:
  using HotKeyBackend::HotKeyBackend;
  // Answers every requested name at once as unavailable, so the service still settles each name,
  // with that problem.
  void setGrabs(const QList<HotKeyGrab>& grabs) override {
    for (const HotKeyGrab& g : grabs) emit grabResult(g.name, HotKeyProblem::unavailable);
  }
};

// Either marker is enough: a session type of wayland, or a set WAYLAND_DISPLAY.
bool isWaylandSession() {
  return qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland") ||
         qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
}

// What is left once the service has shut down: grabs nothing, says nothing.
class Silent : public HotKeyBackend {
 public:
  using HotKeyBackend::HotKeyBackend;
  void setGrabs(const QList<HotKeyGrab>&) override {}
};

// Probes the portal over the session bus only in a Wayland session, then lets hotKeyBackendFor
// choose. An X11 choice whose connection fails ends in NoHotKeys, as does the none choice. Under
// Wayland an X11 backend is marked as seeing only X11 windows.
std::unique_ptr<HotKeyBackend> backendForThisSession() {
  const bool wayland = isWaylandSession();
  const bool portal = wayland && PortalHotKeys::offered(QDBusConnection::sessionBus());
  switch (hotKeyBackendFor(QGuiApplication::platformName(), wayland, portal)) {
    case HotKeyBackendKind::portal:
      return std::make_unique<PortalHotKeys>(QDBusConnection::sessionBus());
    case HotKeyBackendKind::x11:
      if (auto x11 = X11HotKeys::connect()) {
        x11->setSeesOnlyX11Windows(wayland);
        return x11;
      }
      break;
    case HotKeyBackendKind::none:
      break;
  }
  return std::make_unique<NoHotKeys>();
}
}  // namespace

// The portal wins only when the session is Wayland and the portal answered. Otherwise Qt's xcb
// platform gives X11 grabs, even inside a Wayland session. Example: ("wayland", true, false) gives
// none; ("xcb", true, false) gives x11.
HotKeyBackendKind hotKeyBackendFor(const QString& qtPlatform, bool waylandSession, bool portalOffered) {
  if (waylandSession && portalOffered) return HotKeyBackendKind::portal;
  // On XWayland a grab only sees keys meant for X11 windows; still better than nothing.
  if (qtPlatform == QLatin1String("xcb")) return HotKeyBackendKind::x11;
  return HotKeyBackendKind::none;
}

HotKeyService& HotKeyService::shared() {
  // Built once, under the language's thread-safe static initialisation, and never deleted.
  static HotKeyService* instance = [] {
    auto* service = new HotKeyService(Defaults::standard(), backendForThisSession());
    // The application's names exist from the start, so a recorder can show them
    // before anything has registered a handler.
    service->makeShortcut(HotKeyNames::showFloatingPanel,
                          QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Return));
    service->makeShortcut(HotKeyNames::toggleLocalGeneration,
                          QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Backslash));
    // The service outlives the event loop; its keys and portal session do not.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, service, &HotKeyService::shutdown);
    return service;
  }();
  return *instance;
}

// Only a reference to the store is kept, so the store must outlive the service. Its change signal
// is what makes a stored choice take effect.
HotKeyService::HotKeyService(Defaults& defaults, std::unique_ptr<HotKeyBackend> backend, QObject* parent)
    : QObject(parent), m_defaults(defaults), m_backend(std::move(backend)) {
  connect(m_backend.get(), &HotKeyBackend::grabResult, this, &HotKeyService::onGrabResult);
  connect(m_backend.get(), &HotKeyBackend::released, this, &HotKeyService::onReleased);
  connect(&m_defaults, &Defaults::changed, this, &HotKeyService::onDefaultsChanged);
}

// Releases every grab in whatever backend is held; after shutdown that backend is Silent.
HotKeyService::~HotKeyService() { m_backend->setGrabs({}); }

// Example: "showFloatingPanel" is stored under "hotKey_showFloatingPanel".
QString HotKeyService::defaultsKey(const QString& name) { return QStringLiteral("hotKey_") + name; }

QString HotKeyService::storedText(QKeyCombination combination) {
  return QKeySequence(combination).toString(QKeySequence::PortableText);
}

// Accepts only text that parses to exactly one combination with a known key. "Ctrl+A, Ctrl+B" has
// two combinations and gives nothing.
std::optional<QKeyCombination> HotKeyService::fromStoredText(const QString& text) {
  const QKeySequence sequence = QKeySequence::fromString(text, QKeySequence::PortableText);
  if (sequence.count() != 1 || sequence[0].key() == Qt::Key_unknown) return std::nullopt;
  return sequence[0];
}

QString HotKeyService::displayText(QKeyCombination combination) {
  return QKeySequence(combination).toString(QKeySequence::NativeText);
}

// A repeated declaration is ignored, keeping the first default. m_order records declaration order,
// which names(), nameUsing and regrab follow.
void HotKeyService::makeShortcut(const QString& name, QKeyCombination defaultShortcut) {
  if (m_entries.contains(name)) return;
  Entry entry;
  entry.defaultShortcut = defaultShortcut;
  m_entries.insert(name, entry);
  m_order.append(name);
}

// Undeclared names are ignored. Setting a handler regrabs the whole list, so a name starts being
// grabbed once it has one.
void HotKeyService::onKeyUp(const QString& name, Handler handler) {
  auto it = m_entries.find(name);
  if (it == m_entries.end()) return;
  it->handler = std::move(handler);
  regrab();
}

QStringList HotKeyService::names() const { return m_order; }

std::optional<QKeyCombination> HotKeyService::defaultShortcut(const QString& name) const {
  auto it = m_entries.constFind(name);
  if (it == m_entries.constEnd()) return std::nullopt;
  return it->defaultShortcut;
}

std::optional<QKeyCombination> HotKeyService::shortcut(const QString& name) const {
  auto it = m_entries.constFind(name);
  if (it == m_entries.constEnd()) return std::nullopt;
  // Only text can hold a choice; anything else in the file (a rectangle, a
  // list, bytes) is as unreadable as garbage text and gives the default.
  const QVariant stored = m_defaults.value(defaultsKey(name));
  if (stored.typeId() != QMetaType::QString) return it->defaultShortcut;
  const QString text = stored.toString();
  // setShortcut records "no shortcut" as empty text, so empty text yields nothing rather than the
  // default.
  if (text.isEmpty()) return std::nullopt;
  if (auto combination = fromStoredText(text)) return combination;
  return it->defaultShortcut;
}

// Undeclared names are ignored, so nothing is written for them.
void HotKeyService::setShortcut(const QString& name, std::optional<QKeyCombination> combination) {
  if (!m_entries.contains(name)) return;
  // The store's change signal regrabs and tells the listeners.
  m_defaults.setString(defaultsKey(name), combination ? storedText(*combination) : QString());
}

// With the key gone, shortcut() finds no text value and returns the default.
void HotKeyService::resetShortcut(const QString& name) {
  if (!m_entries.contains(name)) return;
  m_defaults.remove(defaultsKey(name));
}

// Compares each name's effective shortcut, so a name without one never matches. The first match in
// declaration order wins.
QString HotKeyService::nameUsing(QKeyCombination combination, const QString& except) const {
  for (const QString& name : m_order)
    if (name != except && shortcut(name) == combination) return name;
  return {};
}

// Unknown names read a default-constructed Entry: problem none, not settled.
HotKeyProblem HotKeyService::problem(const QString& name) const { return m_entries.value(name).problem; }

bool HotKeyService::isSettled(const QString& name) const { return m_entries.value(name).settled; }

// The desktop's own text from the backend takes precedence over Qt's native rendering of the
// combination.
QString HotKeyService::keysText(const QString& name) const {
  const QString bound = m_backend->boundTrigger(name);
  if (!bound.isEmpty()) return bound;
  const auto combination = shortcut(name);
  return combination ? displayText(*combination) : QString();
}

// Runs once. Everything is released, then the backend becomes Silent and m_shutDown stops regrab,
// so later requests reach nothing.
void HotKeyService::shutdown() {
  if (m_shutDown) return;
  m_shutDown = true;
  m_backend->setGrabs({});
  m_backend = std::make_unique<Silent>();
}

QString HotKeyService::problemText(const QString& name) const {
  const auto combination = shortcut(name);
  const QString keys = combination ? displayText(*combination) : QString();
  switch (problem(name)) {
    case HotKeyProblem::none:
      return {};
    case HotKeyProblem::takenByAnotherProgram:
      return tr("%1 is taken by another program. Choose another shortcut.").arg(keys);
    case HotKeyProblem::noSuchKey:
      return tr("%1 has a key this keyboard does not have.").arg(keys);
    case HotKeyProblem::refusedByDesktop:
      return tr("The desktop did not allow %1 as a global shortcut.").arg(keys);
    case HotKeyProblem::unavailable:
      return tr("Global shortcuts are not available in this session.");
  }
  return {};
}

// Only a real change regrabs. While paused, regrab sends an empty list, which releases every
// combination.
void HotKeyService::setPaused(bool paused) {
  if (m_paused == paused) return;
  m_paused = paused;
  regrab();
}

// Builds the whole list each time, because setGrabs replaces what was grabbed. A name with a
// handler but no shortcut is not grabbed and is settled at once with no problem. Example: the
// panel has a handler and Ctrl+Shift+Return, and the toggle has no handler, so one grab is sent.
void HotKeyService::regrab() {
  if (m_shutDown) return;
  QList<HotKeyGrab> grabs;
  if (!m_paused)
    for (const QString& name : std::as_const(m_order)) {
      const Entry& entry = m_entries[name];
      if (!entry.handler) continue;
      const auto combination = shortcut(name);
      if (combination) {
        grabs.append({name, *combination});
      } else {
        onGrabResult(name, HotKeyProblem::none);  // nothing asked for, nothing wrong
      }
    }
  m_backend->setGrabs(grabs);
}

// problemChanged, and a log line for any real problem, come only when the problem or the
// combination it is about differs from the last answer. settled is emitted on every answer.
// Example: a retry that fails the same way for the same keys emits only settled.
void HotKeyService::onGrabResult(const QString& name, HotKeyProblem problem) {
  auto it = m_entries.find(name);
  if (it == m_entries.end()) return;
  const auto combination = shortcut(name);
  it->settled = true;
  if (it->problem != problem || it->reported != combination) {
    it->problem = problem;
    it->reported = combination;
    if (problem != HotKeyProblem::none)
      printLine(QStringLiteral("Hot key ") + name + QStringLiteral(": ") + problemText(name));
    emit problemChanged(name);
  }
  emit settled(name);
}

// Releases that arrive while paused are dropped.
void HotKeyService::onReleased(const QString& name, quint32 timestamp) {
  if (m_paused) return;
  const Handler handler = m_entries.value(name).handler;
  if (handler) handler(timestamp);
}

// Compares the changed store key with each declared name's key and ignores keys of other settings.
// Only the first matching name is regrabbed and announced.
void HotKeyService::onDefaultsChanged(const QString& key) {
  // Written by setShortcut or by anyone else holding the store.
  for (const QString& name : std::as_const(m_order))
    if (defaultsKey(name) == key) {
      regrab();
      emit shortcutChanged(name);
      return;
    }
}
