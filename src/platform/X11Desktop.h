#pragma once

#include <QAbstractNativeEventFilter>
#include <QByteArrayList>
#include <QObject>
#include <QtGlobal>
#include <functional>

class QWindow;

// The few EWMH requests the program's windows need on X11. Each is a no-op on
// other platforms.
namespace X11Desktop {

bool isX11();
// True when a compositing manager owns _NET_WM_CM_S<screen> of the window's
// screen, so that transparent pixels really are transparent. Off X11 true.
bool hasCompositingManager(const QWindow* window);
// Adds or removes _NET_WM_STATE atoms. An unmapped window carries them as its
// property, which Qt keeps when it maps the window; a mapped one asks the
// window manager for the states it supports and carries the others in the
// property itself. A window manager drops the property whenever a window is
// withdrawn, so states meant to last are set again before each map.
void setStates(QWindow* window, const QByteArrayList& states, bool on);
// Whether a native event tells that a window's _NET_WM_STATE changed.
bool isStateChange(const QByteArray& eventType, const void* message);
// Keeps the window off the taskbar and the pager, or lets it back on.
void keepOffTaskbar(QWindow* window, bool off);
// Puts the window on every workspace: _NET_WM_DESKTOP 0xFFFFFFFF. Pagers and
// some window managers read _NET_WM_STATE_STICKY instead, which the caller
// sets along with the window's other states.
void putOnAllDesktops(QWindow* window);
// Asks a compositor that casts window shadows (picom and its forebears) to
// cast none for this window: _COMPTON_SHADOW 0 on the window and on the
// outermost window holding it, the window manager's frame if it has one.
void declineCompositorShadow(QWindow* window);
// Asks the compositor to blur what lies behind the whole window, where it
// offers that (_KDE_NET_WM_BLUR_BEHIND_REGION announced on the root window).
// Answers whether it does, so the window can choose how see-through to be.
bool requestBlurBehind(QWindow* window);
// The X server's current time, for requests made without an X event at hand
// (a tray click that came over D-Bus); 0 off X11.
quint32 serverTime();
// Asks for the keyboard. With the time of the user action that showed the
// window (an X server timestamp), focus-stealing prevention lets it through.
void activate(QWindow* window, quint32 timestamp);
// Whether the X server's input focus is on the window. It stays there while
// another client grabs the keyboard for a while (a window manager moving the
// window), which Qt reports as a loss of focus all the same. Off X11 false.
bool hasInputFocus(QWindow* window);

// Calls back each time the X server gives the window the keyboard focus or
// takes it away, as the event arrives: Qt tells a window's focus changes only
// some time later, and by then the server may have moved it on again.
class FocusWatch : public QAbstractNativeEventFilter {
 public:
  FocusWatch(QWindow* window, std::function<void()> focusIn, std::function<void()> focusOut);
  ~FocusWatch() override;
  // From now on: focus events already on their way are not told.
  void mark();
  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 private:
  QWindow* m_window;
  std::function<void()> m_focusIn;
  std::function<void()> m_focusOut;
  quint16 m_mark = 0;
};

// Declines a compositor's shadow again (see declineCompositorShadow) each
// time the window is put into another parent: a window manager may frame it
// anew while it shows (openbox, when a quick hide and show overtakes its
// withdrawing of the last showing), and the new frame knows nothing of the
// wish. Qt does not pass ReparentNotify to the window's own nativeEvent.
class ShadowDeclineWatch : public QAbstractNativeEventFilter {
 public:
  explicit ShadowDeclineWatch(QWindow* window);
  ~ShadowDeclineWatch() override;
  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 private:
  QWindow* m_window;
};

// Whether the first mouse button is down now, as the X server sees it. Off X11 false.
bool isPrimaryButtonDown();

// Starts a window-manager move of `window` by the pointer. A drag handler may
// take a late pointer event for a new drag once the window manager has the
// pointer; a move begun with the button already up would follow the pointer
// until the next click, so on X11 none is begun then.
bool startSystemMove(QWindow* window);

// Tells when a compositing manager starts or stops while the program runs.
class CompositingWatch : public QObject, public QAbstractNativeEventFilter {
  Q_OBJECT
 public:
  static CompositingWatch& shared();
  bool isActive() const { return m_active; }
  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 signals:
  void activeChanged(bool active);

 private:
  CompositingWatch();
  bool m_active = true;
  int m_selectionNotify = -1;
  quint32 m_selection = 0;
};

}  // namespace X11Desktop
