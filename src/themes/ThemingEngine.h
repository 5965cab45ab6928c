#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>

#include "themes/Theme.h"

class QQmlEngine;
class QJSEngine;

// Holds the panel's current theme, chosen once at creation from the
// "selectedTheme" setting. The program has one, shared(): QML's singleton and
// the delegate's engine are the same object; tests may make their own.
class ThemingEngine : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(Theme currentTheme READ currentTheme WRITE setCurrentTheme NOTIFY currentThemeChanged)
 public:
  explicit ThemingEngine(QObject* parent = nullptr);

  // Made on first use and kept for the life of the process.
  static ThemingEngine* shared();
  static ThemingEngine* create(QQmlEngine*, QJSEngine*);

  // The theme named by a stored "selectedTheme" text; the default theme when
  // the text is absent or names no theme exactly.
  static Theme themeForSetting(const std::optional<QString>& selectedTheme);

  Theme currentTheme() const { return m_currentTheme; }
  void setCurrentTheme(const Theme& theme);

 signals:
  void currentThemeChanged();

 private:
  Theme m_currentTheme;
};
