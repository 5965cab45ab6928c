#pragma once

#include <QtQml/qqmlregistration.h>

#include <QColor>
#include <QObject>
#include <QStringList>

class QQmlEngine;
class QJSEngine;

// The appearance values for QML: raw-value lists for pickers, reading stored
// texts (anything outside the raw values reads as the default) and the
// inline-code tint. Whether a window shows dark is ViewSettings.dark.
class AppearanceValues : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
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
  using QObject::QObject;

  static AppearanceValues* shared();
  static AppearanceValues* create(QQmlEngine*, QJSEngine*);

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
};
