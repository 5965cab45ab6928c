/*
 * Holds the panel's current theme as a value. The constructor reads the "selectedTheme" text once;
 * after that, only setCurrentTheme changes it, and it emits only when the new theme differs field
 * by field.
 */
#include "themes/ThemingEngine.h"

#include <QJSEngine>

#include "platform/Defaults.h"

ThemingEngine::ThemingEngine(QObject* parent) : QObject(parent) {
  m_currentTheme = themeForSetting(Defaults::standard().string(QStringLiteral("selectedTheme")));
}

ThemingEngine* ThemingEngine::shared() {
  static ThemingEngine* const instance = new ThemingEngine;
  return instance;
}

ThemingEngine* ThemingEngine::create(QQmlEngine*, QJSEngine*) {
  ThemingEngine* engine = shared();
  // The same instance serves C++ through shared(), so QML must not take ownership of it and delete
  // it.
  QJSEngine::setObjectOwnership(engine, QJSEngine::CppOwnership);
  return engine;
}

Theme ThemingEngine::themeForSetting(const std::optional<QString>& selectedTheme) {
  if (!selectedTheme) return Theme::defaultTheme();
  return Theme::forName(fromRawValue<ThemeNames>(*selectedTheme, ThemeNames::defaultTheme));
}

void ThemingEngine::setCurrentTheme(const Theme& theme) {
  if (theme == m_currentTheme) return;
  m_currentTheme = theme;
  emit currentThemeChanged();
}
