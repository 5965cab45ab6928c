/*
 * Gives QML one singleton with the appearance keys, defaults and raw-value lists. Stored texts are
 * read the way C++ reads them: each passes through fromRawValue with the matching default, so QML
 * and C++ agree on every value.
 */
#include "themes/AppearanceValues.h"

#include <QJSEngine>

#include "themes/Appearance.h"

AppearanceValues* AppearanceValues::shared() {
  // Created on the first call and never deleted, so every engine and every C++ caller share one
  // object.
  static AppearanceValues* const instance = new AppearanceValues;
  return instance;
}

AppearanceValues* AppearanceValues::create(QQmlEngine*, QJSEngine*) {
  AppearanceValues* values = shared();
  // Without CppOwnership the QML engine would own the object returned from create and could delete
  // it, although shared() keeps handing it out.
  QJSEngine::setObjectOwnership(values, QJSEngine::CppOwnership);
  return values;
}

QStringList AppearanceValues::appearanceRawValues() { return allRawValues<Appearance>(); }
QStringList AppearanceValues::accentColorRawValues() { return allRawValues<AccentColorOption>(); }
QString AppearanceValues::appearanceKey() { return AppearanceKeys::appearance; }
QString AppearanceValues::inlineCodeHiglightKey() { return AppearanceKeys::inlineCodeHiglight; }
QString AppearanceValues::lightCodeBlockThemeKey() { return AppearanceKeys::lightCodeBlockTheme; }
QString AppearanceValues::darkCodeBlockThemeKey() { return AppearanceKeys::darkCodeBlockTheme; }
QString AppearanceValues::defaultAppearance() { return rawValue(AppearanceKeys::defaultAppearance); }
QString AppearanceValues::defaultInlineCodeHiglight() {
  return rawValue(AppearanceKeys::defaultInlineCodeHiglight);
}
QString AppearanceValues::defaultLightCodeBlockTheme() { return AppearanceKeys::defaultLightCodeBlockTheme; }
QString AppearanceValues::defaultDarkCodeBlockTheme() { return AppearanceKeys::defaultDarkCodeBlockTheme; }

QString AppearanceValues::appearanceOf(const QString& stored) {
  // Normalises a stored text: "dark" stays "dark", while a text outside the table, such as "dim",
  // comes back as "auto".
  return rawValue(fromRawValue(stored, AppearanceKeys::defaultAppearance));
}

QString AppearanceValues::accentColorOf(const QString& stored) {
  return rawValue(fromRawValue(stored, AppearanceKeys::defaultInlineCodeHiglight));
}

QColor AppearanceValues::accentColor(const QString& rawValue, bool dark) {
  return color(fromRawValue(rawValue, AppearanceKeys::defaultInlineCodeHiglight), dark);
}
