#pragma once

#include <QString>

class HotKeyService;
class QObject;

// What opens the chat panel in this session.
struct PanelAccess {
  bool tray = false;
  QString keys;     // the keys of the panel's hot key; empty when none is set
  QString problem;  // why those keys do not open it, or empty
  bool onlyX11Windows = false;
  QString command;  // the program's command: run again, it shows the running one's panel
};

// The line said at start-up: which hot key works and how else to open the panel.
QString startupNotice(const PanelAccess& access);

// Prints the line once the hot key's outcome is known (the desktop portal
// answers after start-up).
void announcePanelAccess(HotKeyService& hotKeys, bool tray, QObject* context);
