/*
 * Mirrors a few stored settings into QML properties and works out whether the windows are dark.
 * The constructor connects to the store's per-key change signal and to the desktop's
 * dark-preference signal, then reads each followed key once so the properties start filled. reload
 * dispatches on the key name, and assign stores a value and emits only on a real change. Both the
 * appearance key and the desktop signal lead to updateDark.
 */
#include "themes/ViewSettings.h"

#include <QJSEngine>

#include "platform/Defaults.h"
#include "themes/Appearance.h"
#include "themes/DesktopColorScheme.h"

const QString ViewSettings::isLocalGenerationKey = QStringLiteral("isLocalGeneration");

namespace {
template <typename T>
void assign(T& member, const T& value, ViewSettings* owner, void (ViewSettings::*changed)()) {
  // An equal value emits nothing, so a store change that writes back the same value stays silent.
  if (member == value) return;
  member = value;
  emit(owner->*changed)();
}
}  // namespace

ViewSettings::ViewSettings(Defaults& defaults, DesktopColorScheme* desktop, QObject* parent)
    : QObject(parent), m_defaults(defaults), m_desktop(desktop) {
  // A change on another thread arrives queued: the values only change on ours.
  connect(&m_defaults, &Defaults::changed, this, &ViewSettings::reload);
  connect(m_desktop, &DesktopColorScheme::prefersDarkChanged, this, &ViewSettings::updateDark);
  // The initial read goes through the same path as later changes, so start-up and updates read
  // each key the same way.
  for (const QString& key :
       {AppearanceKeys::appearance, AppearanceKeys::inlineCodeHiglight, AppearanceKeys::lightCodeBlockTheme,
        AppearanceKeys::darkCodeBlockTheme, isLocalGenerationKey})
    reload(key);
}

ViewSettings* ViewSettings::shared() {
  // Uses the standard store and the desktop's shared scheme; it is made on first use and never
  // deleted.
  static ViewSettings* const instance = new ViewSettings(Defaults::standard(), DesktopColorScheme::shared());
  return instance;
}

ViewSettings* ViewSettings::create(QQmlEngine*, QJSEngine*) {
  ViewSettings* settings = shared();
  QJSEngine::setObjectOwnership(settings, QJSEngine::CppOwnership);
  return settings;
}

void ViewSettings::reload(const QString& key) {
  // A key not listed here is ignored, so changes to unrelated settings cost only these string
  // comparisons.
  if (key == AppearanceKeys::appearance)
    updateDark();
  else if (key == AppearanceKeys::inlineCodeHiglight)
    assign(m_inlineCodeHiglight, rawValue(AppearanceKeys::readInlineCodeHiglight(m_defaults)), this,
           &ViewSettings::inlineCodeHiglightChanged);
  else if (key == AppearanceKeys::lightCodeBlockTheme)
    assign(m_lightCodeBlockTheme, AppearanceKeys::readLightCodeBlockTheme(m_defaults), this,
           &ViewSettings::lightCodeBlockThemeChanged);
  else if (key == AppearanceKeys::darkCodeBlockTheme)
    assign(m_darkCodeBlockTheme, AppearanceKeys::readDarkCodeBlockTheme(m_defaults), this,
           &ViewSettings::darkCodeBlockThemeChanged);
  else if (key == isLocalGenerationKey)
    assign(m_isLocalGeneration, m_defaults.flag(isLocalGenerationKey, false), this,
           &ViewSettings::isLocalGenerationChanged);
}

void ViewSettings::updateDark() {
  // Worked example: with appearance dark and the desktop light, dark becomes true; with automatic,
  // the desktop's preference stands.
  bool dark = m_desktop->prefersDark();
  switch (AppearanceKeys::readAppearance(m_defaults)) {
    case Appearance::light:
      dark = false;
      break;
    case Appearance::dark:
      dark = true;
      break;
    case Appearance::automatic:
      break;
  }
  assign(m_dark, dark, this, &ViewSettings::darkChanged);
}
