#include "app/AppWindows.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QScreen>
#include <QTextStream>

namespace {
const QString kScenesPath = QStringLiteral("qrc:/qt/qml/ChatNivolt/App/qml/");

// The scenes the program declares: identifier and root file.
const QHash<QString, QString>& scenes() {
  static const QHash<QString, QString> table{
      {QStringLiteral("setting"), QStringLiteral("SettingsWindow.qml")},
      {QStringLiteral("about"), QStringLiteral("AboutWindow.qml")},
  };
  return table;
}

xcb_connection_t* x11Connection() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
  const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
  free(reply);
  return a;
}

xcb_window_t rootOf(xcb_connection_t* c) { return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root; }

// Keeps a window off the taskbar and pager, or lets it back on. A mapped
// window asks the window manager; an unmapped one carries the state, which
// Qt keeps when it maps the window.
void setSkipTaskbar(QWindow* window, bool skip) {
  xcb_connection_t* c = x11Connection();
  if (!c || !window->handle()) return;
  const xcb_window_t id = xcb_window_t(window->winId());
  const xcb_atom_t state = atom(c, "_NET_WM_STATE");
  const xcb_atom_t wanted[] = {atom(c, "_NET_WM_STATE_SKIP_TASKBAR"), atom(c, "_NET_WM_STATE_SKIP_PAGER")};
  if (window->isVisible()) {
    for (xcb_atom_t a : wanted) {
      xcb_client_message_event_t event = {};
      event.response_type = XCB_CLIENT_MESSAGE;
      event.format = 32;
      event.window = id;
      event.type = state;
      event.data.data32[0] = skip ? 1 : 0;  // add or remove
      event.data.data32[1] = a;
      event.data.data32[3] = 1;  // from an application
      xcb_send_event(c, 0, rootOf(c), XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                     reinterpret_cast<const char*>(&event));
    }
  }
  // The property itself, so it holds without a window manager too.
  xcb_get_property_reply_t* reply =
      xcb_get_property_reply(c, xcb_get_property(c, 0, id, state, XCB_ATOM_ATOM, 0, 64), nullptr);
  QList<xcb_atom_t> atoms;
  if (reply && reply->format == 32) {
    const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
    for (int i = 0; i < xcb_get_property_value_length(reply) / 4; ++i) atoms << data[i];
  }
  free(reply);
  for (xcb_atom_t a : wanted) {
    atoms.removeAll(a);
    if (skip) atoms << a;
  }
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32, uint32_t(atoms.size()),
                      atoms.constData());
  xcb_flush(c);
}
}  // namespace

ActivationPolicy activationPolicyFor(bool hideDock) {
  return hideDock ? ActivationPolicy::accessory : ActivationPolicy::regular;
}

AppWindows::AppWindows(QQmlEngine& engine, QObject* parent) : QObject(parent), m_engine(engine) {}

AppWindows::~AppWindows() {
  for (const auto& window : std::as_const(m_windows)) delete window.data();
}

void AppWindows::setSceneProperties(const QString& identifier, const QVariantMap& properties) {
  m_properties[identifier] = properties;
}

QQuickWindow* AppWindows::window(const QString& identifier) const { return m_windows.value(identifier); }

QQuickWindow* AppWindows::create(const QString& identifier) {
  QQmlComponent component(&m_engine, QUrl(kScenesPath + scenes().value(identifier)));
  // Qt 6.4 crashes when a component in error is given initial properties.
  QObject* object =
      component.isReady() ? component.createWithInitialProperties(m_properties.value(identifier)) : nullptr;
  auto* window = qobject_cast<QQuickWindow*>(object);
  if (!window) {
    QTextStream(stdout) << "The " << identifier << " window could not be made: " << component.errorString()
                        << '\n';
    delete object;
    return nullptr;
  }
  window->setObjectName(identifier);
  if (QScreen* screen = window->screen()) {
    const QRect area = screen->availableGeometry();
    window->setPosition(area.center() - QPoint(window->width() / 2, window->height() / 2));
  }
  m_windows.insert(identifier, window);
  applyPolicy(window);
  emit windowCreated(window);
  return window;
}

bool AppWindows::openWindow(const QString& identifier) {
  if (!scenes().contains(identifier)) return false;
  QQuickWindow* window = m_windows.value(identifier);
  if (!window) window = create(identifier);
  if (!window) return false;
  window->show();
  window->raise();
  window->requestActivate();
  return true;
}

void AppWindows::showAbout() { openWindow(QStringLiteral("about")); }

void AppWindows::setActivationPolicy(ActivationPolicy policy) {
  if (m_policy == policy) return;
  m_policy = policy;
  for (const auto& window : std::as_const(m_windows))
    if (window) applyPolicy(window);
}

void AppWindows::applyPolicy(QWindow* window) const {
  window->create();
  setSkipTaskbar(window, m_policy == ActivationPolicy::accessory);
}
