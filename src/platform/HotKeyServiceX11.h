#pragma once

#include <QByteArray>
#include <QList>
#include <memory>

#include "platform/HotKeyService.h"

struct xcb_connection_t;
struct _XCBKeySymbols;
class QSocketNotifier;

// Global shortcuts on X11: passive key grabs on the root window over a
// connection of our own, read on the GUI thread.
//
// Each combination is grabbed four times, with and without NumLock and
// CapsLock, so a locked keyboard still fires it. Detectable auto-repeat is
// turned on for this connection, so held keys send one release at the end
// instead of a release per repeat.
class X11HotKeys : public HotKeyBackend {
  Q_OBJECT
 public:
  // Nothing when the display cannot be opened. An empty name means $DISPLAY.
  static std::unique_ptr<X11HotKeys> connect(const QByteArray& displayName = {});
  ~X11HotKeys() override;

  void setGrabs(const QList<HotKeyGrab>& grabs) override;
  int baseKey(int qtKey, quint32 nativeScanCode) const override;
  bool hasDetectableAutoRepeat() const { return m_detectableAutoRepeat; }

 private:
  struct Grabbed {
    QString name;
    quint8 keycode;
    quint16 modifiers;
  };
  X11HotKeys(xcb_connection_t* connection, int screen);
  void readEvents();
  void ungrabAll();
  void updateNumLockMask();
  // The grabs that one wanted combination needs; false when its key is missing.
  bool keycodesFor(const HotKeyGrab& grab, QList<quint8>& keycodes) const;

  xcb_connection_t* m_connection;
  quint32 m_root = 0;
  _XCBKeySymbols* m_keySymbols = nullptr;
  QSocketNotifier* m_notifier = nullptr;
  quint16 m_numLockMask = 0x10;  // Mod2 on almost every keyboard map
  bool m_detectableAutoRepeat = false;
  QList<HotKeyGrab> m_wanted;
  QList<Grabbed> m_grabbed;
  // The combination whose press started the current grab, until its key goes up.
  int m_armed = -1;
};
