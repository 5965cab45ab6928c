#pragma once

#include <QColor>
#include <QString>

#include "themes/RawValues.h"

class Defaults;

// Colour scheme of the program's windows. `automatic` (stored as "auto")
// follows the desktop.
enum class Appearance { light, dark, automatic };

template <>
struct RawValues<Appearance> {
  static constexpr std::array<std::pair<Appearance, const char*>, 3> table{{
      {Appearance::light, "light"},
      {Appearance::dark, "dark"},
      {Appearance::automatic, "auto"},
  }};
};

// Tint of inline code in answers: the standard colour of the same name.
enum class AccentColorOption { blue, purple, pink, red, orange, yellow, green, gray };

template <>
struct RawValues<AccentColorOption> {
  static constexpr std::array<std::pair<AccentColorOption, const char*>, 8> table{{
      {AccentColorOption::blue, "blue"},
      {AccentColorOption::purple, "purple"},
      {AccentColorOption::pink, "pink"},
      {AccentColorOption::red, "red"},
      {AccentColorOption::orange, "orange"},
      {AccentColorOption::yellow, "yellow"},
      {AccentColorOption::green, "green"},
      {AccentColorOption::gray, "gray"},
  }};
};

QColor color(AccentColorOption option, bool dark);

// The appearance settings: keys and the values read while a key is absent.
namespace AppearanceKeys {
inline const QString appearance = QStringLiteral("appearance");
inline const QString inlineCodeHiglight = QStringLiteral("inlineCodeHiglight");
inline const QString lightCodeBlockTheme = QStringLiteral("lightCodeBlockTheme");
inline const QString darkCodeBlockTheme = QStringLiteral("darkCodeBlockTheme");

inline constexpr Appearance defaultAppearance = Appearance::automatic;
inline constexpr AccentColorOption defaultInlineCodeHiglight = AccentColorOption::blue;
inline const QString defaultLightCodeBlockTheme = QStringLiteral("xcode");
inline const QString defaultDarkCodeBlockTheme = QStringLiteral("monokai-sublime");

// Stored texts that name no case read as the default.
Appearance readAppearance(const Defaults& defaults);
AccentColorOption readInlineCodeHiglight(const Defaults& defaults);
QString readLightCodeBlockTheme(const Defaults& defaults);
QString readDarkCodeBlockTheme(const Defaults& defaults);
}  // namespace AppearanceKeys
