/*
 * Reads the appearance settings from Defaults, turning each stored text back into its enum case
 * through the raw-value table, and maps an accent option to its standard colour.
 */
#include "themes/Appearance.h"

#include "platform/Defaults.h"
#include "themes/StandardColors.h"

// The option's raw value, such as "gray", names the standard colour that is looked up for the
// light or dark scheme.
QColor color(AccentColorOption option, bool dark) { return StandardColors::named(rawValue(option), dark); }

namespace AppearanceKeys {
Appearance readAppearance(const Defaults& defaults) {
  return fromRawValue(defaults.string(appearance, QString()), defaultAppearance);
}

AccentColorOption readInlineCodeHiglight(const Defaults& defaults) {
  return fromRawValue(defaults.string(inlineCodeHiglight, QString()), defaultInlineCodeHiglight);
}

QString readLightCodeBlockTheme(const Defaults& defaults) {
  return defaults.string(lightCodeBlockTheme, defaultLightCodeBlockTheme);
}

QString readDarkCodeBlockTheme(const Defaults& defaults) {
  return defaults.string(darkCodeBlockTheme, defaultDarkCodeBlockTheme);
}
}  // namespace AppearanceKeys
