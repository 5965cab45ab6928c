// STAND-IN until the themes branch lands; take that branch's file over this one.
#include "themes/AppearanceValues.h"

#include <QGuiApplication>
#include <QJSEngine>
#include <QPalette>

AppearanceValues* AppearanceValues::shared() {
  static AppearanceValues* const instance = new AppearanceValues;
  return instance;
}

AppearanceValues* AppearanceValues::create(QQmlEngine*, QJSEngine*) {
  AppearanceValues* values = shared();
  QJSEngine::setObjectOwnership(values, QJSEngine::CppOwnership);
  return values;
}

bool AppearanceValues::desktopDark() const { return QGuiApplication::palette().window().color().lightnessF() < 0.5; }

QColor AppearanceValues::accentColor(const QString& rawValue, bool dark) {
  if (rawValue == QLatin1String("purple")) return dark ? QColor(0xbf, 0x5a, 0xf2) : QColor(0xaf, 0x52, 0xde);
  if (rawValue == QLatin1String("pink")) return dark ? QColor(0xff, 0x37, 0x5f) : QColor(0xff, 0x2d, 0x55);
  if (rawValue == QLatin1String("red")) return dark ? QColor(0xff, 0x45, 0x3a) : QColor(0xff, 0x3b, 0x30);
  if (rawValue == QLatin1String("orange")) return dark ? QColor(0xff, 0x9f, 0x0a) : QColor(0xff, 0x95, 0x00);
  if (rawValue == QLatin1String("yellow")) return dark ? QColor(0xff, 0xd6, 0x0a) : QColor(0xff, 0xcc, 0x00);
  if (rawValue == QLatin1String("green")) return dark ? QColor(0x32, 0xd7, 0x4b) : QColor(0x28, 0xcd, 0x41);
  if (rawValue == QLatin1String("gray")) return dark ? QColor(0x98, 0x98, 0x9d) : QColor(0x8e, 0x8e, 0x93);
  return dark ? QColor(0x0a, 0x84, 0xff) : QColor(0x00, 0x7a, 0xff);
}

bool AppearanceValues::isDark(const QString& appearanceRaw) const {
  if (appearanceRaw == QLatin1String("light")) return false;
  if (appearanceRaw == QLatin1String("dark")) return true;
  return desktopDark();
}
