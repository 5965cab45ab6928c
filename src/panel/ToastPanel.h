#pragma once

#include "panel/FloatingPanel.h"

// The dictation panel's variant: another window of the program taking over
// does not close it by itself; only losing the keyboard does, and not while
// its file importer is open.
class ToastPanel : public FloatingPanel {
  Q_OBJECT
 public:
  using FloatingPanel::FloatingPanel;

 protected:
  void resignMainWindow() override {}
};
