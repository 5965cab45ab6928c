#include "platform/X11Desktop.h"

#include <QtGui/qguiapplication_platform.h>
#include <poll.h>
#include <xcb/xcb.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QWindow>
#include <algorithm>
#include <cstdlib>
#include <memory>

namespace X11Desktop {
namespace {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

xcb_connection_t* connection() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

// Atoms live as long as the X server, so each name costs one round trip per
// run, not one per use: a panel showing asks for a dozen.
xcb_atom_t atom(xcb_connection_t* c, const QByteArray& name, bool onlyIfExists = false) {
  static QMutex lock;
  static QHash<QByteArray, xcb_atom_t> known;
  {
    const QMutexLocker locked(&lock);
    if (const auto it = known.constFind(name); it != known.constEnd()) return *it;
  }
  Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      c, xcb_intern_atom(c, onlyIfExists, uint16_t(name.size()), name.constData()), nullptr));
  const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
  // One not there yet may be made by another client later.
  if (a != XCB_ATOM_NONE) {
    const QMutexLocker locked(&lock);
    known.insert(name, a);
  }
  return a;
}

// The root window of the window's screen and that screen's number.
struct Root {
  xcb_window_t window = XCB_WINDOW_NONE;
  int number = 0;
};

Root rootOf(xcb_connection_t* c, const QWindow* window) {
  xcb_window_t wantedRoot = XCB_WINDOW_NONE;
  if (window && window->handle()) {
    Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, xcb_window_t(window->winId())), nullptr));
    if (geometry) wantedRoot = geometry->root;
  }
  int number = 0;
  Root first;
  for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem; xcb_screen_next(&it), ++number) {
    if (number == 0) first = {it.data->root, 0};
    if (it.data->root == wantedRoot) return {it.data->root, number};
  }
  return first;
}

void sendToRoot(xcb_connection_t* c, xcb_window_t root, xcb_window_t window, xcb_atom_t type,
                const uint32_t (&data)[5]) {
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = type;
  for (int i = 0; i < 5; ++i) event.data.data32[i] = data[i];
  xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
}

QList<xcb_atom_t> atomList(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property) {
  Reply<xcb_get_property_reply_t> reply(
      xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_ATOM_ATOM, 0, 1024), nullptr));
  QList<xcb_atom_t> atoms;
  if (!reply || reply->format != 32) return atoms;
  const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
  for (int i = 0; i < xcb_get_property_value_length(reply.get()) / 4; ++i) atoms << data[i];
  return atoms;
}

bool isMapped(xcb_connection_t* c, xcb_window_t window) {
  Reply<xcb_get_window_attributes_reply_t> reply(
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
  return reply && reply->map_state != XCB_MAP_STATE_UNMAPPED;
}

bool hasWindowManager(xcb_connection_t* c, xcb_window_t root) {
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      c, xcb_get_property(c, 0, root, atom(c, "_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW, 0, 1), nullptr));
  return reply && xcb_get_property_value_length(reply.get()) == 4;
}

xcb_window_t nativeWindow(QWindow* window) {
  if (!window) return XCB_WINDOW_NONE;
  window->create();
  return xcb_window_t(window->winId());
}

}  // namespace

bool isX11() { return connection() != nullptr; }

bool hasCompositingManager(const QWindow* window) {
  xcb_connection_t* c = connection();
  if (!c) return true;
  const Root root = rootOf(c, window);
  const xcb_atom_t selection = atom(c, "_NET_WM_CM_S" + QByteArray::number(root.number));
  if (selection == XCB_ATOM_NONE) return false;
  Reply<xcb_get_selection_owner_reply_t> owner(
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));
  return owner && owner->owner != XCB_WINDOW_NONE;
}

void setStates(QWindow* window, const QByteArrayList& states, bool on) {
  xcb_connection_t* c = connection();
  if (!c || !window) return;
  const xcb_window_t id = nativeWindow(window);
  const xcb_atom_t state = atom(c, "_NET_WM_STATE");
  QList<xcb_atom_t> atoms = atomList(c, id, state);
  QList<xcb_atom_t> wanted;
  for (const QByteArray& name : states) {
    const xcb_atom_t a = atom(c, name);
    if (atoms.contains(a) != on) wanted << a;
  }
  // States already as asked need no more questions of the server.
  if (wanted.isEmpty()) return;
  const xcb_window_t root = rootOf(c, window).window;
  const bool managed = hasWindowManager(c, root);
  const bool mapped = isMapped(c, id);
  const QList<xcb_atom_t> supported =
      managed ? atomList(c, root, atom(c, "_NET_SUPPORTED")) : QList<xcb_atom_t>();
  bool changed = false;
  QList<xcb_atom_t> added;
  for (const xcb_atom_t a : std::as_const(wanted)) {
    const bool known = managed && supported.contains(a);
    if (known) {
      // A managed window's state belongs to the window manager: ask it. A
      // window whose map is still on its way may be managed already, with
      // the states read, so it is asked then too.
      constexpr uint32_t remove = 0, add = 1, sourceApplication = 1;
      sendToRoot(c, root, id, state, {on ? add : remove, a, 0, sourceApplication, 0});
    }
    if (!known || !mapped) {
      // Not yet mapped, or a state the window manager does not know and so
      // never keeps: taskbars and pagers read it from the property alone.
      atoms.removeAll(a);
      if (on) added << a;
      changed = true;
    }
  }
  // Added at the end of what the property holds when the server gets to it:
  // a window manager may write it between this read and this write.
  if (!added.isEmpty())
    xcb_change_property(c, XCB_PROP_MODE_APPEND, id, state, XCB_ATOM_ATOM, 32, uint32_t(added.size()),
                        added.constData());
  else if (changed)
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32, uint32_t(atoms.size()),
                        atoms.constData());
  xcb_flush(c);
}

bool isStateChange(const QByteArray& eventType, const void* message) {
  if (eventType != "xcb_generic_event_t") return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
  xcb_connection_t* c = connection();
  return c && static_cast<const xcb_property_notify_event_t*>(message)->atom == atom(c, "_NET_WM_STATE");
}

void keepOffTaskbar(QWindow* window, bool off) {
  setStates(window, {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}, off);
}

void putOnAllDesktops(QWindow* window) {
  xcb_connection_t* c = connection();
  if (!c || !window) return;
  const xcb_window_t id = nativeWindow(window);
  const xcb_atom_t desktop = atom(c, "_NET_WM_DESKTOP");
  const uint32_t allDesktops = 0xFFFFFFFF;
  Reply<xcb_get_property_reply_t> now(
      xcb_get_property_reply(c, xcb_get_property(c, 0, id, desktop, XCB_ATOM_CARDINAL, 0, 1), nullptr));
  const bool onAll = now && xcb_get_property_value_length(now.get()) == 4 &&
                     *static_cast<const uint32_t*>(xcb_get_property_value(now.get())) == allDesktops;
  if (onAll) {
    // Already there; a request would only make the window manager busy.
  } else if (isMapped(c, id)) {
    constexpr uint32_t sourceApplication = 1;
    sendToRoot(c, rootOf(c, window).window, id, desktop, {allDesktops, sourceApplication, 0, 0, 0});
  } else {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, desktop, XCB_ATOM_CARDINAL, 32, 1, &allDesktops);
  }
  xcb_flush(c);
}

void declineCompositorShadow(QWindow* window) {
  xcb_connection_t* c = connection();
  if (!c || !window) return;
  const xcb_atom_t shadow = atom(c, "_COMPTON_SHADOW");
  const xcb_window_t root = rootOf(c, window).window;
  const uint32_t none = 0;
  xcb_window_t w = nativeWindow(window);
  for (bool own = true;; own = false) {
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
    const bool outermost = !tree || tree->parent == root || tree->parent == XCB_WINDOW_NONE;
    // The compositor reads the outermost window; without a window manager
    // that is ours.
    if (own || outermost)
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, shadow, XCB_ATOM_CARDINAL, 32, 1, &none);
    if (outermost) break;
    w = tree->parent;
  }
  xcb_flush(c);
}

bool requestBlurBehind(QWindow* window) {
  xcb_connection_t* c = connection();
  if (!c || !window) return false;
  // KWin's blur effect announces itself with a root property of this name.
  const xcb_atom_t blur = atom(c, "_KDE_NET_WM_BLUR_BEHIND_REGION", true);
  if (blur == XCB_ATOM_NONE) return false;
  Reply<xcb_list_properties_reply_t> listed(
      xcb_list_properties_reply(c, xcb_list_properties(c, rootOf(c, window).window), nullptr));
  if (!listed) return false;
  const xcb_atom_t* names = xcb_list_properties_atoms(listed.get());
  const int count = xcb_list_properties_atoms_length(listed.get());
  if (std::find(names, names + count, blur) == names + count) return false;
  // An empty region stands for the whole window, which its shape then cuts.
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, nativeWindow(window), blur, XCB_ATOM_CARDINAL, 32, 0,
                      nullptr);
  xcb_flush(c);
  return true;
}

quint32 serverTime() {
  if (!isX11()) return 0;
  // A property change on a window of our own comes back stamped with the
  // server's time. A connection of its own keeps the event out of Qt's queue.
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return 0;
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const xcb_window_t w = xcb_generate_id(c);
  const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
  xcb_change_property(c, XCB_PROP_MODE_APPEND, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, nullptr);
  xcb_flush(c);
  quint32 time = 0;
  QElapsedTimer clock;
  clock.start();
  while (!time && clock.elapsed() < 1000 && !xcb_connection_has_error(c)) {
    while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
      if ((e->response_type & 0x7f) == XCB_PROPERTY_NOTIFY)
        time = reinterpret_cast<xcb_property_notify_event_t*>(e)->time;
      std::free(e);
    }
    if (time) break;
    pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
    ::poll(&fd, 1, 100);
  }
  xcb_disconnect(c);
  return time;
}

void activate(QWindow* window, quint32 timestamp) {
  if (!window) return;
  window->requestActivate();
  xcb_connection_t* c = connection();
  if (!c || timestamp == 0) return;
  // Qt stamps the window with the time of the last event it saw, which may
  // predate the hot key; the key's own time lets the window manager focus us.
  const auto id = xcb_window_t(window->winId());
  xcb_window_t timeWindow = id;
  const xcb_atom_t timeWindowAtom = atom(c, "_NET_WM_USER_TIME_WINDOW");
  Reply<xcb_get_property_reply_t> reply(
      xcb_get_property_reply(c, xcb_get_property(c, 0, id, timeWindowAtom, XCB_ATOM_WINDOW, 0, 1), nullptr));
  if (reply && reply->format == 32 && xcb_get_property_value_length(reply.get()) == 4)
    timeWindow = *static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
  const uint32_t value = timestamp;
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, timeWindow, atom(c, "_NET_WM_USER_TIME"), XCB_ATOM_CARDINAL,
                      32, 1, &value);
  constexpr uint32_t sourceApplication = 1;
  sendToRoot(c, rootOf(c, window).window, id, atom(c, "_NET_ACTIVE_WINDOW"),
             {sourceApplication, timestamp, 0, 0, 0});
  xcb_flush(c);
}

bool hasInputFocus(QWindow* window) {
  xcb_connection_t* c = connection();
  if (!c || !window || !window->handle()) return false;
  Reply<xcb_get_input_focus_reply_t> reply(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  return reply && reply->focus == xcb_window_t(window->winId());
}

bool isPrimaryButtonDown() {
  xcb_connection_t* c = connection();
  if (!c) return false;
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  Reply<xcb_query_pointer_reply_t> reply(xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr));
  return reply && (reply->mask & XCB_BUTTON_MASK_1);
}

bool startSystemMove(QWindow* window) {
  if (!window || (isX11() && !isPrimaryButtonDown())) return false;
  return window->startSystemMove();
}

FocusWatch::FocusWatch(QWindow* window, std::function<void()> focusIn, std::function<void()> focusOut)
    : m_window(window), m_focusIn(std::move(focusIn)), m_focusOut(std::move(focusOut)) {
  if (isX11()) QCoreApplication::instance()->installNativeEventFilter(this);
}

void FocusWatch::mark() {
  if (xcb_connection_t* c = connection()) m_mark = quint16(xcb_no_operation(c).sequence);
}

FocusWatch::~FocusWatch() {
  if (QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool FocusWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  if (eventType != "xcb_generic_event_t" || !m_window->handle()) return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  const int type = event->response_type & 0x7f;
  if (type != XCB_FOCUS_IN && type != XCB_FOCUS_OUT) return false;
  // FocusIn and FocusOut share one layout.
  const auto* focus = static_cast<const xcb_focus_in_event_t*>(message);
  if (focus->event != xcb_window_t(m_window->winId())) return false;
  // Pointer details only say where the pointer is, not who has the keyboard.
  if (focus->detail == XCB_NOTIFY_DETAIL_POINTER || focus->detail == XCB_NOTIFY_DETAIL_POINTER_ROOT ||
      focus->detail == XCB_NOTIFY_DETAIL_NONE)
    return false;
  if (type == XCB_FOCUS_IN) {
    // An event carries the number of the last request the server had done;
    // one from before the mark was queued before it.
    if (qint16(quint16(focus->sequence - m_mark)) >= 0) m_focusIn();
  } else if ((focus->mode == XCB_NOTIFY_MODE_NORMAL || focus->mode == XCB_NOTIFY_MODE_WHILE_GRABBED) &&
             focus->detail != XCB_NOTIFY_DETAIL_INFERIOR) {
    // A grab's own FocusOut (a window manager moving the window) is no loss,
    // nor the focus going to a window inside this one.
    m_focusOut();
  }
  return false;
}

ShadowDeclineWatch::ShadowDeclineWatch(QWindow* window) : m_window(window) {
  if (isX11()) QCoreApplication::instance()->installNativeEventFilter(this);
}

ShadowDeclineWatch::~ShadowDeclineWatch() {
  if (QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool ShadowDeclineWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  if (eventType != "xcb_generic_event_t" || !m_window->handle()) return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  if ((event->response_type & 0x7f) != XCB_REPARENT_NOTIFY) return false;
  if (static_cast<const xcb_reparent_notify_event_t*>(message)->window != xcb_window_t(m_window->winId()))
    return false;
  // The tree as it is now, which may be past the event already.
  declineCompositorShadow(m_window);
  return false;
}

CompositingWatch& CompositingWatch::shared() {
  static CompositingWatch* watch = new CompositingWatch;
  return *watch;
}

CompositingWatch::CompositingWatch() : QObject(QCoreApplication::instance()) {
  xcb_connection_t* c = connection();
  if (!c) return;
  m_active = hasCompositingManager(nullptr);
  m_selection = atom(c, "_NET_WM_CM_S" + QByteArray::number(rootOf(c, nullptr).number));
  // Qt already asks XFixes to report new owners of the compositing
  // selection; its events pass through here on their way.
  Reply<xcb_query_extension_reply_t> xfixes(
      xcb_query_extension_reply(c, xcb_query_extension(c, 6, "XFIXES"), nullptr));
  if (!xfixes || !xfixes->present) return;
  m_selectionNotify = xfixes->first_event;  // XFixesSelectionNotify is its event 0
  QCoreApplication::instance()->installNativeEventFilter(this);
}

bool CompositingWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  if (eventType != "xcb_generic_event_t") return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  if ((event->response_type & 0x7f) != m_selectionNotify) return false;
  // XFixesSelectionNotify as on the wire; the event carries the new owner,
  // which by the time the event is read may be gone again.
  struct SelectionNotify {
    uint8_t responseType, subtype;
    uint16_t sequence;
    uint32_t window, owner, selection, timestamp, selectionTimestamp;
  };
  const auto* notify = static_cast<const SelectionNotify*>(message);
  if (notify->selection != m_selection) return false;
  const bool active = notify->owner != XCB_WINDOW_NONE;
  if (active != m_active) {
    m_active = active;
    emit activeChanged(active);
  }
  return false;
}

}  // namespace X11Desktop
