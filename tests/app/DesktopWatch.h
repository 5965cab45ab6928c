#pragma once
// Watches the X server as another client would: windows mapping, unmapping,
// taking the focus and being embedded into a tray. Used by the end-to-end
// tests and the benchmarks, which drive the unchanged program from outside.
// Under a window manager the root's children are its frames; the program's
// own windows (the clients, which carry WM_STATE) are found inside them.

#include <poll.h>
#include <xcb/xcb.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QImage>
#include <QList>
#include <QRect>
#include <QSize>
#include <QString>
#include <cstdlib>
#include <cstring>
#include <functional>

class DesktopWatch {
 public:
  DesktopWatch() {
    m_c = xcb_connect(nullptr, nullptr);
    m_screen = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data;
    const quint32 mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(m_c, root(), XCB_CW_EVENT_MASK, &mask);
    xcb_flush(m_c);
  }
  ~DesktopWatch() { xcb_disconnect(m_c); }
  DesktopWatch(const DesktopWatch&) = delete;
  DesktopWatch& operator=(const DesktopWatch&) = delete;

  xcb_connection_t* connection() const { return m_c; }
  xcb_window_t root() const { return m_screen->root; }

  // Also hears this window's focus changes, maps and unmaps.
  void follow(xcb_window_t window) {
    const quint32 mask = XCB_EVENT_MASK_FOCUS_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(m_c, window, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(m_c);
  }

  // Waits for an event that `match` accepts; false on time-out. Events that
  // do not match are dropped.
  bool waitFor(const std::function<bool(const xcb_generic_event_t*)>& match, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    for (;;) {
      while (xcb_generic_event_t* e = xcb_poll_for_event(m_c)) {
        const bool hit = match(e);
        free(e);
        if (hit) return true;
      }
      const int left = timeoutMs - int(clock.elapsed());
      if (left <= 0 || xcb_connection_has_error(m_c)) return false;
      pollfd fd{xcb_get_file_descriptor(m_c), POLLIN, 0};
      ::poll(&fd, 1, left);
    }
  }

  static int type(const xcb_generic_event_t* e) { return e->response_type & 0x7f; }

  // Drops every event the server has sent so far: a wait begun after this
  // sees only what happens from now on, not a window mapped long before.
  void forgetPast() {
    free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr));
    while (xcb_generic_event_t* e = xcb_poll_for_queued_event(m_c)) free(e);
  }

  bool waitForFocusIn(xcb_window_t window, int timeoutMs) {
    return waitFor(
        [window](const xcb_generic_event_t* e) {
          if (type(e) != XCB_FOCUS_IN) return false;
          const auto* f = reinterpret_cast<const xcb_focus_in_event_t*>(e);
          return f->event == window && f->mode == XCB_NOTIFY_MODE_NORMAL;
        },
        timeoutMs);
  }
  bool waitForUnmap(xcb_window_t window, int timeoutMs) {
    return waitFor(
        [window](const xcb_generic_event_t* e) {
          return type(e) == XCB_UNMAP_NOTIFY &&
                 reinterpret_cast<const xcb_unmap_notify_event_t*>(e)->window == window;
        },
        timeoutMs);
  }
  xcb_atom_t atom(const char* name) {
    auto* a = xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, uint16_t(strlen(name)), name), nullptr);
    const xcb_atom_t result = a ? a->atom : 0;
    free(a);
    return result;
  }
  // The client window in a top-level window: itself without a window
  // manager, else the one inside the frame that carries WM_STATE (0 while
  // the window manager has not taken it in yet).
  xcb_window_t client(xcb_window_t top) {
    if (!hasWindowManager()) return top;
    return managedIn(top, 0);
  }
  // The names in the window's _NET_WM_STATE.
  QList<QByteArray> states(xcb_window_t window) { return atomNames(window, "_NET_WM_STATE"); }
  // The names of the atoms in a property of the window.
  QList<QByteArray> atomNames(xcb_window_t window, const char* property) {
    QList<QByteArray> names;
    for (quint32 a : values(window, property)) {
      auto* n = xcb_get_atom_name_reply(m_c, xcb_get_atom_name(m_c, a), nullptr);
      if (n) names << QByteArray(xcb_get_atom_name_name(n), xcb_get_atom_name_name_length(n));
      free(n);
    }
    return names;
  }
  // The 32-bit fields of a property of the window, of whatever type; empty
  // while the window has no such property.
  QList<quint32> values(xcb_window_t window, const char* property) {
    auto* p = xcb_get_property_reply(
        m_c, xcb_get_property(m_c, 0, window, atom(property), XCB_GET_PROPERTY_TYPE_ANY, 0, 64), nullptr);
    QList<quint32> fields;
    if (p && p->format == 32) {
      const auto* data = static_cast<const quint32*>(xcb_get_property_value(p));
      for (int i = 0; i < xcb_get_property_value_length(p) / 4; ++i) fields << data[i];
    }
    free(p);
    return fields;
  }
  // A top-level window whose client has this size and maps; its client, or 0 on time-out.
  xcb_window_t waitForMappedWindow(int width, int height, int timeoutMs) {
    QList<xcb_window_t> mapped;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
      // A window manager maps its frame before it marks the client inside.
      for (xcb_window_t top : std::as_const(mapped)) {
        const xcb_window_t c = client(top);
        if (c && isViewable(c) && geometry(c).size() == QSize(width, height)) return c;
      }
      const int left = timeoutMs - int(clock.elapsed());
      if (left <= 0) return 0;
      waitFor(
          [&](const xcb_generic_event_t* e) {
            if (type(e) != XCB_MAP_NOTIFY) return false;
            mapped << reinterpret_cast<const xcb_map_notify_event_t*>(e)->window;
            return true;
          },
          qMin(left, 50));
    }
  }
  // A window of the program whose WM_CLASS begins with resourceName that
  // maps over the others from now on without the window manager (a menu),
  // and is still on the screen; 0 on time-out.
  xcb_window_t waitForPopup(const QByteArray& resourceName, int timeoutMs) {
    xcb_window_t found = 0;
    waitFor(
        [&](const xcb_generic_event_t* e) {
          if (type(e) != XCB_MAP_NOTIFY) return false;
          const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(e);
          if (!map->override_redirect) return false;
          auto* p = xcb_get_property_reply(
              m_c, xcb_get_property(m_c, 0, map->window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 64), nullptr);
          const QByteArray cls = p ? QByteArray(static_cast<const char*>(xcb_get_property_value(p)),
                                                xcb_get_property_value_length(p))
                                   : QByteArray();
          free(p);
          // An old menu's map may still wait in the queue.
          if (cls.startsWith(resourceName + '\0') && isViewable(map->window)) found = map->window;
          return found != 0;
        },
        timeoutMs);
    return found;
  }
  // A window taken away from the root into another (a tray's socket) and
  // shown there; 0 on time-out.
  xcb_window_t waitForEmbedded(int timeoutMs) {
    xcb_window_t icon = 0;
    QElapsedTimer clock;
    clock.start();
    waitFor(
        [&](const xcb_generic_event_t* e) {
          if (type(e) != XCB_REPARENT_NOTIFY) return false;
          const auto* r = reinterpret_cast<const xcb_reparent_notify_event_t*>(e);
          if (r->parent == root()) return false;
          icon = r->window;
          return true;
        },
        timeoutMs);
    if (!icon) return 0;
    follow(icon);
    if (isViewable(icon)) return icon;
    const bool mapped = waitFor(
        [icon](const xcb_generic_event_t* e) {
          return type(e) == XCB_MAP_NOTIFY &&
                 reinterpret_cast<const xcb_map_notify_event_t*>(e)->window == icon;
        },
        timeoutMs - int(clock.elapsed()));
    return mapped || isViewable(icon) ? icon : 0;
  }

  bool isViewable(xcb_window_t window) {
    auto* a = xcb_get_window_attributes_reply(m_c, xcb_get_window_attributes(m_c, window), nullptr);
    const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
    free(a);
    return viewable;
  }
  // The window's rectangle on the screen.
  QRect geometry(xcb_window_t window) {
    auto* g = xcb_get_geometry_reply(m_c, xcb_get_geometry(m_c, window), nullptr);
    if (!g) return {};
    auto* t =
        xcb_translate_coordinates_reply(m_c, xcb_translate_coordinates(m_c, window, root(), 0, 0), nullptr);
    const QRect r(t ? t->dst_x : g->x, t ? t->dst_y : g->y, g->width, g->height);
    free(t);
    free(g);
    return r;
  }
  // The window's title as the window manager reads it.
  QString title(xcb_window_t window) {
    const char* name = "_NET_WM_NAME";
    auto* a = xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, uint16_t(strlen(name)), name), nullptr);
    auto* p = xcb_get_property_reply(
        m_c, xcb_get_property(m_c, 0, window, a ? a->atom : 0, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr);
    const QString text = p ? QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(p)),
                                               xcb_get_property_value_length(p))
                           : QString();
    free(p);
    free(a);
    return text;
  }
  // A top-level window with this title that is or becomes visible; its client, or 0 on time-out.
  xcb_window_t waitForWindowTitled(const QString& wanted, int timeoutMs) {
    return waitForTopLevel([&](xcb_window_t w) { return title(w) == wanted; }, timeoutMs);
  }
  // A visible top-level window whose client `match` accepts; its client, or 0 on time-out.
  xcb_window_t waitForTopLevel(const std::function<bool(xcb_window_t)>& match, int timeoutMs) {
    const auto visibleMatching = [&]() -> xcb_window_t {
      auto* tree = xcb_query_tree_reply(m_c, xcb_query_tree(m_c, root()), nullptr);
      xcb_window_t found = 0;
      if (tree) {
        const xcb_window_t* kids = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
          if (!isViewable(kids[i])) continue;
          const xcb_window_t c = client(kids[i]);
          if (c && isViewable(c) && match(c)) found = c;
        }
      }
      free(tree);
      return found;
    };
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
      if (xcb_window_t w = visibleMatching()) return w;
      waitFor([](const xcb_generic_event_t* e) { return type(e) == XCB_MAP_NOTIFY; }, 100);
    }
    return 0;
  }
  // Asks the window to close, as a window manager's close button does.
  void close(xcb_window_t window) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(m_c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    xcb_flush(m_c);
  }
  // Whether a window manager runs.
  bool hasWindowManager() {
    auto* p = xcb_get_property_reply(
        m_c, xcb_get_property(m_c, 0, root(), atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW, 0, 1),
        nullptr);
    const bool found = p && xcb_get_property_value_length(p) == 4;
    free(p);
    return found;
  }
  xcb_window_t focus() {
    auto* f = xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr);
    const xcb_window_t w = f ? f->focus : 0;
    free(f);
    return w;
  }
  // What the screen shows in a rectangle, as a person would see it.
  QImage grab(const QRect& rect) {
    auto* reply = xcb_get_image_reply(
        m_c,
        xcb_get_image(m_c, XCB_IMAGE_FORMAT_Z_PIXMAP, root(), int16_t(rect.x()), int16_t(rect.y()),
                      uint16_t(rect.width()), uint16_t(rect.height()), ~0u),
        nullptr);
    if (!reply) return {};
    QImage image(xcb_get_image_data(reply), rect.width(), rect.height(), QImage::Format_RGB32);
    QImage copy = image.copy();
    free(reply);
    return copy;
  }

 private:
  xcb_window_t managedIn(xcb_window_t window, int depth) {
    auto* p = xcb_get_property_reply(
        m_c, xcb_get_property(m_c, 0, window, atom("WM_STATE"), XCB_GET_PROPERTY_TYPE_ANY, 0, 1), nullptr);
    const bool managed = p && p->type != XCB_NONE;
    free(p);
    if (managed) return window;
    auto* tree = xcb_query_tree_reply(m_c, xcb_query_tree(m_c, window), nullptr);
    xcb_window_t found = 0;
    if (tree && depth < 3) {
      const xcb_window_t* kids = xcb_query_tree_children(tree);
      for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i)
        found = managedIn(kids[i], depth + 1);
    }
    free(tree);
    return found;
  }

  xcb_connection_t* m_c;
  xcb_screen_t* m_screen;
};
