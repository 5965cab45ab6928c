#pragma once

#include <QColor>
#include <QPalette>

// The palette a dark desktop hands the application.
inline QPalette darkDesktopPalette() {
  QPalette p;
  p.setColor(QPalette::Window, QColor("#202020"));
  p.setColor(QPalette::WindowText, QColor("#f0f0f0"));
  return p;
}
