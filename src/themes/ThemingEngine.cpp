#include "themes/ThemingEngine.h"

#include <QGuiApplication>
#include <QJSEngine>

#include "platform/Defaults.h"
#include "themes/ThemeFonts.h"

ThemingEngine::ThemingEngine(QObject* parent) : QObject(parent) {
  // The themed faces must be known before a theme builds its fonts.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) ThemeFonts::load();
  m_currentTheme = themeForSetting(Defaults::standard().string(QStringLiteral("selectedTheme")));
}

ThemingEngine* ThemingEngine::shared() {
  static ThemingEngine* const instance = new ThemingEngine;
  return instance;
}

ThemingEngine* ThemingEngine::create(QQmlEngine*, QJSEngine*) {
  ThemingEngine* engine = shared();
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
