#pragma once

#include <QtQml/qqmlregistration.h>

#include <QColor>
#include <QObject>
#include <QStringList>

class DesktopColorScheme;
class QQmlEngine;
class QJSEngine;

// The appearance values for QML: raw-value lists for pickers, reading stored
// texts (anything outside the raw values reads as the default), the inline-code
// tint and whether a window shows dark.
// A binding does not see what a call reads inside C++: one that calls isDark()
// names desktopDark too, so that it follows the desktop, e.g.
//   dark: AppearanceValues.desktopDark, AppearanceValues.isDark(appearance.value)
class AppearanceValues : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(bool desktopDark READ desktopDark NOTIFY desktopDarkChanged)
  Q_PROPERTY(QStringList appearanceRawValues READ appearanceRawValues CONSTANT)
  Q_PROPERTY(QStringList accentColorRawValues READ accentColorRawValues CONSTANT)
  Q_PROPERTY(QString appearanceKey READ appearanceKey CONSTANT)
  Q_PROPERTY(QString inlineCodeHiglightKey READ inlineCodeHiglightKey CONSTANT)
  Q_PROPERTY(QString lightCodeBlockThemeKey READ lightCodeBlockThemeKey CONSTANT)
  Q_PROPERTY(QString darkCodeBlockThemeKey READ darkCodeBlockThemeKey CONSTANT)
  Q_PROPERTY(QString defaultAppearance READ defaultAppearance CONSTANT)
  Q_PROPERTY(QString defaultInlineCodeHiglight READ defaultInlineCodeHiglight CONSTANT)
  Q_PROPERTY(QString defaultLightCodeBlockTheme READ defaultLightCodeBlockTheme CONSTANT)
  Q_PROPERTY(QString defaultDarkCodeBlockTheme READ defaultDarkCodeBlockTheme CONSTANT)
 public:
  explicit AppearanceValues(DesktopColorScheme* desktop, QObject* parent = nullptr);

  static AppearanceValues* shared();
  static AppearanceValues* create(QQmlEngine*, QJSEngine*);

  bool desktopDark() const;
  static QStringList appearanceRawValues();
  static QStringList accentColorRawValues();
  static QString appearanceKey();
  static QString inlineCodeHiglightKey();
  static QString lightCodeBlockThemeKey();
  static QString darkCodeBlockThemeKey();
  static QString defaultAppearance();
  static QString defaultInlineCodeHiglight();
  static QString defaultLightCodeBlockTheme();
  static QString defaultDarkCodeBlockTheme();

  // The case a stored text reads as, as its raw value.
  Q_INVOKABLE static QString appearanceOf(const QString& stored);
  Q_INVOKABLE static QString accentColorOf(const QString& stored);
  // The tint of a stored accent colour in the light or dark scheme.
  Q_INVOKABLE static QColor accentColor(const QString& rawValue, bool dark);
  // light -> false, dark -> true, auto (and anything else) -> the desktop's preference.
  Q_INVOKABLE bool isDark(const QString& appearanceRaw) const;

 signals:
  void desktopDarkChanged();

 private:
  DesktopColorScheme* m_desktop;
};
