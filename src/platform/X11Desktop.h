#pragma once

#include <QtGlobal>

class QWindow;

// The few EWMH requests the floating panel needs on X11. Each is a no-op on
// other platforms.
namespace X11Desktop {

bool isX11();
// True when a compositing manager owns _NET_WM_CM_S<screen> of the window's
// screen, so that transparent pixels really are transparent. Off X11 true.
bool hasCompositingManager(const QWindow* window);
// Puts the window on every workspace: _NET_WM_DESKTOP 0xFFFFFFFF and
// _NET_WM_STATE_STICKY, as properties before mapping and as requests after.
void makeSticky(QWindow* window);
// Asks for the keyboard. With the time of the user action that showed the
// window (an X server timestamp), focus-stealing prevention lets it through.
void activate(QWindow* window, quint32 timestamp);

}  // namespace X11Desktop
