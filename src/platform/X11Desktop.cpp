#include "platform/X11Desktop.h"

#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <QByteArray>
#include <QGuiApplication>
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

xcb_atom_t atom(xcb_connection_t* c, const QByteArray& name) {
  Reply<xcb_intern_atom_reply_t> reply(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.constData()), nullptr));
  return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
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

bool hasAtom(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t wanted) {
  Reply<xcb_get_property_reply_t> reply(
      xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_ATOM_ATOM, 0, 64), nullptr));
  if (!reply || reply->format != 32) return false;
  const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
  const int n = xcb_get_property_value_length(reply.get()) / 4;
  return std::find(atoms, atoms + n, wanted) != atoms + n;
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

void makeSticky(QWindow* window) {
  xcb_connection_t* c = connection();
  if (!c || !window) return;
  const auto id = xcb_window_t(window->winId());
  const xcb_atom_t desktop = atom(c, "_NET_WM_DESKTOP");
  const xcb_atom_t state = atom(c, "_NET_WM_STATE");
  const xcb_atom_t sticky = atom(c, "_NET_WM_STATE_STICKY");
  const uint32_t allDesktops = 0xFFFFFFFF;
  if (!window->isVisible()) {
    // Qt keeps state atoms it does not manage when it maps the window.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, desktop, XCB_ATOM_CARDINAL, 32, 1, &allDesktops);
    if (!hasAtom(c, id, state, sticky))
      xcb_change_property(c, XCB_PROP_MODE_APPEND, id, state, XCB_ATOM_ATOM, 32, 1, &sticky);
  } else {
    const xcb_window_t root = rootOf(c, window).window;
    constexpr uint32_t add = 1, sourceApplication = 1;
    sendToRoot(c, root, id, desktop, {allDesktops, sourceApplication, 0, 0, 0});
    sendToRoot(c, root, id, state, {add, sticky, 0, sourceApplication, 0});
  }
  xcb_flush(c);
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

}  // namespace X11Desktop
