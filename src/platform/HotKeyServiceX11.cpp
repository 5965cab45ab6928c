/*
 * Grabs key combinations on the X root window over a private xcb connection and reports each
 * combination's release. setGrabs drops all earlier grabs, turns each wanted combination into
 * keycodes, grabs every keycode under four lock variants and then emits one grabResult per
 * combination. readEvents runs whenever the notifier sees data on the socket: a press arms the
 * matching grab, and the release of that keycode emits released. A keyboard mapping change
 * refreshes the keysym table and NumLock mask and grabs m_wanted again; a lost connection reports
 * every wanted name as unavailable.
 */
#include "platform/HotKeyServiceX11.h"

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <QSocketNotifier>
#include <cstdlib>

#include "platform/Diagnostics.h"
#include "platform/HotKeyServiceKeys.h"
// xkb.h names a struct member "explicit".
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

namespace {
constexpr quint16 kLockMask = XCB_MOD_MASK_LOCK;
// The X protocol's BadAccess error code, which the server returns when another client already
// holds a grab on the same key and modifiers.
constexpr quint8 kBadAccess = 10;
// Its keycodes are searched for in the modifier map to learn which modifier bit NumLock sets.
constexpr quint32 kNumLockKeysym = 0xff7f;
// The modifiers a combination is made of; locks, groups and buttons are ignored.
constexpr quint16 kCombinationMask =
    XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

// xcb returns replies, errors and keycode lists as malloc'd blocks that the caller must free;
// XcbPtr frees them when it goes out of scope.
template <typename T>
struct FreeDeleter {
  void operator()(T* p) const { std::free(p); }
};
template <typename T>
using XcbPtr = std::unique_ptr<T, FreeDeleter<T>>;

// Returns false when the XKB extension is missing or when the server's reply does not show the
// per-client flag as set.
bool turnOnDetectableAutoRepeat(xcb_connection_t* c) {
  XcbPtr<xcb_xkb_use_extension_reply_t> use(xcb_xkb_use_extension_reply(
      c, xcb_xkb_use_extension(c, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr));
  if (!use || !use->supported) return false;
  const quint32 flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
  XcbPtr<xcb_xkb_per_client_flags_reply_t> flags(xcb_xkb_per_client_flags_reply(
      c, xcb_xkb_per_client_flags(c, XCB_XKB_ID_USE_CORE_KBD, flag, flag, 0, 0, 0), nullptr));
  return flags && (flags->value & flag);
}
}  // namespace

std::unique_ptr<X11HotKeys> X11HotKeys::connect(const QByteArray& displayName) {
  int screen = 0;
  // A null name makes xcb use $DISPLAY.
  xcb_connection_t* c = xcb_connect(displayName.isEmpty() ? nullptr : displayName.constData(), &screen);
  // xcb_connect returns a connection object even when it fails, so that object still has to be
  // disconnected.
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return nullptr;
  }
  return std::unique_ptr<X11HotKeys>(new X11HotKeys(c, screen));
}

X11HotKeys::X11HotKeys(xcb_connection_t* connection, int screen) : m_connection(connection) {
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
  // Walks to the screen number that xcb_connect reported.
  for (int i = 0; i < screen && it.rem; ++i) xcb_screen_next(&it);
  m_root = it.data->root;
  m_keySymbols = xcb_key_symbols_alloc(m_connection);
  m_detectableAutoRepeat = turnOnDetectableAutoRepeat(m_connection);
  if (!m_detectableAutoRepeat)
    printLine(QStringLiteral(
        "Hot keys: the X server cannot hold back key repeats; holding a shortcut may repeat it"));
  updateNumLockMask();
  m_notifier = new QSocketNotifier(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read, this);
  QObject::connect(m_notifier, &QSocketNotifier::activated, this, &X11HotKeys::readEvents);
}

X11HotKeys::~X11HotKeys() {
  ungrabAll();
  // The flush sends the queued ungrab requests before the connection closes.
  xcb_flush(m_connection);
  xcb_key_symbols_free(m_keySymbols);
  xcb_disconnect(m_connection);
}

// Finds which of the eight modifier rows holds a NumLock keycode; for example, a match in row 4
// (Mod2) gives 1 << 4 = 0x10. With no NumLock keycode or no mapping reply, the previous mask
// stays.
void X11HotKeys::updateNumLockMask() {
  XcbPtr<xcb_keycode_t> numLock(xcb_key_symbols_get_keycode(m_keySymbols, kNumLockKeysym));
  XcbPtr<xcb_get_modifier_mapping_reply_t> map(
      xcb_get_modifier_mapping_reply(m_connection, xcb_get_modifier_mapping(m_connection), nullptr));
  if (!numLock || !map) return;
  const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(map.get());
  const int perModifier = map->keycodes_per_modifier;
  for (int mod = 0; mod < 8; ++mod)
    for (int i = 0; i < perModifier; ++i)
      for (const xcb_keycode_t* k = numLock.get(); *k != XCB_NO_SYMBOL; ++k)
        if (codes[mod * perModifier + i] == *k) {
          m_numLockMask = quint16(1 << mod);
          return;
        }
}

bool X11HotKeys::keycodesFor(const HotKeyGrab& grab, QList<quint8>& keycodes) const {
  const quint32 keysym = HotKeyKeys::keysymForQtKey(grab.combination.key());
  if (keysym == 0) return false;
  XcbPtr<xcb_keycode_t> codes(xcb_key_symbols_get_keycode(m_keySymbols, keysym));
  // Collects every keycode that produces the keysym, without duplicates; a keysym with no keycode
  // leaves the list empty and returns false.
  for (const xcb_keycode_t* k = codes.get(); k && *k != XCB_NO_SYMBOL; ++k)
    if (!keycodes.contains(*k)) keycodes << *k;
  return !keycodes.isEmpty();
}

void X11HotKeys::ungrabAll() {
  for (const Grabbed& g : std::as_const(m_grabbed))
    xcb_ungrab_key(m_connection, g.keycode, m_root, g.modifiers);
  m_grabbed.clear();
  // m_armed is an index into m_grabbed, so it has to be reset whenever that list is cleared.
  m_armed = -1;
}

void X11HotKeys::setGrabs(const QList<HotKeyGrab>& grabs) {
  ungrabAll();
  m_wanted = grabs;
  // X matches a grab only on the exact modifier state, so each keycode is grabbed plain, with
  // CapsLock, with NumLock and with both.
  const quint16 lockVariants[] = {0, kLockMask, m_numLockMask, quint16(kLockMask | m_numLockMask)};
  QList<std::pair<QString, HotKeyProblem>> results;
  for (const HotKeyGrab& grab : grabs) {
    QList<quint8> keycodes;
    if (!keycodesFor(grab, keycodes)) {
      results.append({grab.name, HotKeyProblem::noSuchKey});
      continue;
    }
    const quint16 modifiers = HotKeyKeys::x11Modifiers(grab.combination.keyboardModifiers());
    QList<Grabbed> mine;
    QList<xcb_void_cookie_t> cookies;
    for (quint8 keycode : keycodes)
      for (quint16 lock : lockVariants) {
        mine.append({grab.name, keycode, quint16(modifiers | lock)});
        cookies.append(xcb_grab_key_checked(m_connection, 1, m_root, modifiers | lock, keycode,
                                            XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
      }
    // One BadAccess on any variant marks the whole combination as taken, and its successful grabs
    // are released below; other errors drop only that variant. Keycode 0 marks a variant that was
    // never grabbed.
    bool taken = false;
    for (int i = 0; i < cookies.size(); ++i) {
      XcbPtr<xcb_generic_error_t> error(xcb_request_check(m_connection, cookies[i]));
      if (!error) continue;
      if (error->error_code == kBadAccess) taken = true;
      mine[i].keycode = 0;  // not ours to release
    }
    for (const Grabbed& g : std::as_const(mine)) {
      if (g.keycode == 0) continue;
      if (taken)
        xcb_ungrab_key(m_connection, g.keycode, m_root, g.modifiers);
      else
        m_grabbed.append(g);
    }
    results.append({grab.name, taken ? HotKeyProblem::takenByAnotherProgram : HotKeyProblem::none});
  }
  // A round trip, not just a flush: once this returns the server has let go of
  // the old keys, so a program (or the recorder) may take them at once.
  free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
  // Waiting for the checks may have queued events that the socket no longer signals.
  QMetaObject::invokeMethod(this, &X11HotKeys::readEvents, Qt::QueuedConnection);
  for (const auto& [name, problem] : results) emit grabResult(name, problem);
}

// Maps the scan code to the keysym in column 0, the one without Shift, so on a US layout Shift+1
// records as 1 rather than !. Scan codes outside X's 8–255 range, and keysyms without a Qt key,
// keep qtKey.
int X11HotKeys::baseKey(int qtKey, quint32 nativeScanCode) const {
  if (nativeScanCode < 8 || nativeScanCode > 255) return qtKey;
  const quint32 keysym = xcb_key_symbols_get_keysym(m_keySymbols, xcb_keycode_t(nativeScanCode), 0);
  const int base = HotKeyKeys::qtKeyForKeysym(keysym);
  return base ? base : qtKey;
}

void X11HotKeys::readEvents() {
  while (XcbPtr<xcb_generic_event_t> event{xcb_poll_for_event(m_connection)}) {
    // The & 0x7f strips the bit that marks an event another client sent with SendEvent.
    switch (event->response_type & 0x7f) {
      case XCB_KEY_PRESS: {
        const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event.get());
        // Only Shift, Control, Mod1 and Mod4 are compared, so CapsLock or NumLock being on does
        // not stop a match.
        const quint16 modifiers = press->state & kCombinationMask;
        for (int i = 0; i < m_grabbed.size(); ++i)
          if (m_grabbed[i].keycode == press->detail &&
              (m_grabbed[i].modifiers & kCombinationMask) == modifiers) {
            // The first matching grab is armed and stays armed until its keycode goes up or the
            // grabs are reset.
            m_armed = i;
            break;
          }
        break;
      }
      case XCB_KEY_RELEASE: {
        // The grab holds the keyboard until this key goes up, whatever the
        // modifiers do meanwhile, so the release counts even after Ctrl let go.
        const auto* release = reinterpret_cast<const xcb_key_release_event_t*>(event.get());
        if (m_armed < 0 || m_grabbed[m_armed].keycode != release->detail) break;
        const QString name = m_grabbed[m_armed].name;
        m_armed = -1;
        emit released(name, release->time);
        break;
      }
      case XCB_MAPPING_NOTIFY: {
        auto* mapping = reinterpret_cast<xcb_mapping_notify_event_t*>(event.get());
        // A pointer mapping change leaves key grabs alone.
        if (mapping->request == XCB_MAPPING_POINTER) break;
        xcb_refresh_keyboard_mapping(m_keySymbols, mapping);
        updateNumLockMask();
        // Grabbing again picks up the new keycodes; it also disarms, so a key held down across the
        // change never emits released.
        setGrabs(m_wanted);
        break;
      }
      default:
        break;
    }
  }
  if (xcb_connection_has_error(m_connection)) {
    // Once the connection has an error, no more events arrive, so the notifier is switched off and
    // stops waking this method.
    m_notifier->setEnabled(false);
    m_grabbed.clear();
    printLine(QStringLiteral("Hot keys: the connection to the X server was lost"));
    for (const HotKeyGrab& g : std::as_const(m_wanted)) emit grabResult(g.name, HotKeyProblem::unavailable);
  }
}
