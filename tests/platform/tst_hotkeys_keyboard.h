#pragma once
// A second X client that types through XTest and can hold grabs of its own,
// standing in for the user's keyboard and for other programs.

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <QList>
#include <QTest>
#include <cstdlib>
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

namespace keysym {
constexpr quint32 Return = 0xff0d, backslash = 0x5c, ControlL = 0xffe3, ShiftL = 0xffe1, AltL = 0xffe9,
                  F12 = 0xffc9, j = 0x6a;
}

class TestKeyboard {
 public:
  TestKeyboard() {
    m_c = xcb_connect(nullptr, nullptr);
    m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
    m_syms = xcb_key_symbols_alloc(m_c);
    free(xcb_xkb_use_extension_reply(m_c, xcb_xkb_use_extension(m_c, 1, 0), nullptr));
  }
  ~TestKeyboard() {
    setLocks(0);
    xcb_key_symbols_free(m_syms);
    xcb_disconnect(m_c);
  }
  bool ok() const { return !xcb_connection_has_error(m_c); }
  xcb_connection_t* connection() const { return m_c; }

  quint8 keycode(quint32 sym) const {
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(m_syms, sym);
    const quint8 code = codes ? codes[0] : 0;
    free(codes);
    return code;
  }
  void press(quint32 sym) { fake(XCB_KEY_PRESS, sym); }
  void release(quint32 sym) { fake(XCB_KEY_RELEASE, sym); }
  // Presses the keys in order and lets them go in reverse order.
  void tap(const QList<quint32>& syms) {
    for (quint32 s : syms) press(s);
    for (auto it = syms.rbegin(); it != syms.rend(); ++it) release(*it);
  }
  // Locks exactly the given modifier bits among CapsLock (Lock) and NumLock (Mod2).
  void setLocks(quint8 mask) {
    const quint8 affect = XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2;
    xcb_xkb_latch_lock_state(m_c, XCB_XKB_ID_USE_CORE_KBD, affect, mask, 0, 0, 0, 0, 0);
    roundTrip();
  }
  void setAutoRepeat(bool on) {
    const quint32 mode = on ? XCB_AUTO_REPEAT_MODE_ON : XCB_AUTO_REPEAT_MODE_OFF;
    xcb_change_keyboard_control(m_c, XCB_KB_AUTO_REPEAT_MODE, &mode);
    roundTrip();
  }
  // Grabs a combination on the root window as another program would.
  bool grab(quint32 sym, quint16 modifiers) {
    xcb_generic_error_t* e =
        xcb_request_check(m_c, xcb_grab_key_checked(m_c, 1, m_root, modifiers, keycode(sym),
                                                    XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    free(e);
    return e == nullptr;
  }
  void ungrab(quint32 sym, quint16 modifiers) {
    xcb_ungrab_key(m_c, keycode(sym), m_root, modifiers);
    roundTrip();
  }
  // Key releases this client received through its own grabs.
  int drainReleases() {
    int n = 0;
    while (xcb_generic_event_t* e = xcb_poll_for_event(m_c)) {
      if ((e->response_type & 0x7f) == XCB_KEY_RELEASE) ++n;
      free(e);
    }
    return n;
  }

 private:
  void fake(quint8 type, quint32 sym) {
    xcb_test_fake_input(m_c, type, keycode(sym), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    roundTrip();
  }
  // Round trip so the server has taken the request before the test goes on.
  void roundTrip() { free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr)); }

  xcb_connection_t* m_c;
  xcb_window_t m_root;
  xcb_key_symbols_t* m_syms;
};
