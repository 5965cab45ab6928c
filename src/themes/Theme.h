#pragma once

#include <QtQml/qqmlregistration.h>

#include <QColor>
#include <QFont>
#include <QList>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <optional>

#include "themes/RawValues.h"
#include "themes/TextStyles.h"

// The four themes of the quick-chat panel, by their stored raw values.
enum class ThemeNames { defaultTheme, appleClassic, chromeDino, pixelPals };

template <>
struct RawValues<ThemeNames> {
  static constexpr std::array<std::pair<ThemeNames, const char*>, 4> table{{
      {ThemeNames::defaultTheme, "Default"},
      {ThemeNames::appleClassic, "McIntosh Classic"},
      {ThemeNames::chromeDino, "404"},
      {ThemeNames::pixelPals, "Pixel Pals"},
  }};
};

// A font face named by the theme (the one case: a custom font name).
struct FontType {
  static FontType custom(const QString& name) { return FontType{name}; }
  QString name;
  bool operator==(const FontType& o) const { return name == o.name; }
};

// The text roles of a rendered answer, in the order the Markdown view takes them.
enum class MarkdownRole {
  heading1,
  heading2,
  heading3,
  heading4,
  heading5,
  heading6,
  body,
  codeBlock,
  blockQuote,
  tableHeader,
  tableBody,
};
inline constexpr int kMarkdownRoleCount = 11;

// Fonts of rendered answers: one face for text, one for code, one for quotes.
struct ThemedFontGroup {
  FontType fontType;
  FontType monospacedFontType;
  FontType serifFontType;
  double fontMultiplier = 1.0;

  // The large titles are measured at the headline size, and footnotes and
  // captions at the body size, so themed headings 1, 2, 5 and 6 match.
  double pointSize(TextStyle style) const;
  QFont font(MarkdownRole role) const;
  // One font per role, in role order.
  QList<QFont> fonts() const;

  bool operator==(const ThemedFontGroup& o) const {
    return fontType == o.fontType && monospacedFontType == o.monospacedFontType &&
           serifFontType == o.serifFontType && fontMultiplier == o.fontMultiplier;
  }
};

class Theme {
  Q_GADGET
  QML_VALUE_TYPE(theme)
  Q_PROPERTY(QString name READ rawName CONSTANT)
  Q_PROPERTY(QString previewImage MEMBER previewImage CONSTANT)
  Q_PROPERTY(QString quickBarIcon MEMBER quickBarIcon CONSTANT)
  Q_PROPERTY(QUrl quickBarIconSource READ quickBarIconSource CONSTANT)
  Q_PROPERTY(QFont quickBarFont MEMBER quickBarFont CONSTANT)
  // Eleven fonts in role order; empty when the theme keeps the view's own fonts.
  Q_PROPERTY(QVariantList markdownFonts READ markdownFonts CONSTANT)
  Q_PROPERTY(QVariantList animatedMeshMainColors READ mainColors CONSTANT)
  Q_PROPERTY(QVariantList animatedMeshHighlightColors READ highlightColors CONSTANT)
 public:
  ThemeNames name = ThemeNames::defaultTheme;
  QString previewImage;
  QString quickBarIcon;
  QFont quickBarFont;
  std::optional<ThemedFontGroup> markdownFont;
  // Standard colour names (see StandardColors), in order.
  QStringList animatedMeshMainColors;
  QStringList animatedMeshHighlightColors;

  static Theme defaultTheme();
  static Theme appleClassic();
  static Theme chromeDino();
  static Theme pixelPals();
  static Theme forName(ThemeNames name);

  // The border's colours in the light or the dark shade.
  Q_INVOKABLE QVariantList animatedMeshMainColorsIn(bool dark) const;

  QString rawName() const { return rawValue(name); }
  QUrl quickBarIconSource() const { return assetUrl(quickBarIcon); }
  QVariantList markdownFonts() const;
  QVariantList mainColors() const { return animatedMeshMainColorsIn(false); }
  QVariantList highlightColors() const;

  // The address of one of the theme image assets ("plus", "fenny.bp", ...).
  static QUrl assetUrl(const QString& assetName);

  bool operator==(const Theme& o) const;
  bool operator!=(const Theme& o) const { return !(*this == o); }
};
