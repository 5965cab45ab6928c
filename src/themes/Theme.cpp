/*
 * Builds the four quick-chat themes and turns their stored names into the fonts and colours that
 * QML reads. Each named constructor returns a Theme by value. The three themed ones share one
 * helper that sets a single custom face for every Markdown role, while the default theme leaves
 * markdownFont empty. ThemedFontGroup maps a Markdown role to a text style, remaps that style to
 * the size it is measured at, and scales it by the multiplier. Colour names stay as text until a
 * property is read.
 */
#include "themes/Theme.h"

#include "themes/StandardColors.h"
#include "themes/ThemeFonts.h"

// Worked example: heading1 maps to largeTitle, which is measured at the headline size of 13, so
// with the themed multiplier of 1.0 it comes out at 13 points, not 26.
double ThemedFontGroup::pointSize(TextStyle style) const {
  // Every case below overwrites this, so body only holds for a value outside the enumeration.
  TextStyle measured = TextStyle::body;
  switch (style) {
    case TextStyle::largeTitle:
    case TextStyle::title:
    case TextStyle::headline:
      measured = TextStyle::headline;
      break;
    case TextStyle::title2:
    case TextStyle::title3:
    case TextStyle::subheadline:
    case TextStyle::body:
    case TextStyle::callout:
      measured = style;
      break;
    case TextStyle::footnote:
    case TextStyle::caption:
    case TextStyle::caption2:
      measured = TextStyle::body;
      break;
  }
  return TextStyles::pointSize(measured) * fontMultiplier;
}

QFont ThemedFontGroup::font(MarkdownRole role) const {
  // Code blocks switch to the monospaced slot and quotes to the serif slot; every other role uses
  // the text face.
  const FontType* face = &fontType;
  TextStyle style = TextStyle::body;
  switch (role) {
    case MarkdownRole::heading1:
      style = TextStyle::largeTitle;
      break;
    case MarkdownRole::heading2:
      style = TextStyle::title;
      break;
    case MarkdownRole::heading3:
      style = TextStyle::title2;
      break;
    case MarkdownRole::heading4:
      style = TextStyle::title3;
      break;
    case MarkdownRole::heading5:
    case MarkdownRole::heading6:
    case MarkdownRole::tableHeader:
      style = TextStyle::headline;
      break;
    case MarkdownRole::body:
    case MarkdownRole::tableBody:
      style = TextStyle::body;
      break;
    case MarkdownRole::codeBlock:
      face = &monospacedFontType;
      style = TextStyle::callout;
      break;
    case MarkdownRole::blockQuote:
      face = &serifFontType;
      style = TextStyle::body;
      break;
  }
  // ThemeFonts turns the face name into its loaded family, or keeps the name when the face is
  // unknown.
  return ThemeFonts::font(face->name, pointSize(style));
}

QList<QFont> ThemedFontGroup::fonts() const {
  QList<QFont> out;
  // The role enumeration must run from 0 to kMarkdownRoleCount - 1 without gaps, so that list
  // index i is role i.
  for (int i = 0; i < kMarkdownRoleCount; ++i) out << font(static_cast<MarkdownRole>(i));
  return out;
}

namespace {
// A themed row: a custom prompt font and one face for every role of answers
// at the plain sizes.
Theme themed(ThemeNames name, const char* preview, const char* icon, const char* barFace, double barSize,
             const char* markdownFace, QStringList colors) {
  Theme t;
  t.name = name;
  t.previewImage = QString::fromLatin1(preview);
  t.quickBarIcon = QString::fromLatin1(icon);
  t.quickBarFont = ThemeFonts::font(QString::fromLatin1(barFace), barSize);
  const FontType face = FontType::custom(QString::fromLatin1(markdownFace));
  // All three slots get the same face, so between roles only the size differs.
  t.markdownFont = ThemedFontGroup{face, face, face, 1.0};
  t.animatedMeshMainColors = std::move(colors);
  return t;
}

// Shared by the classic and pixel themes.
const QStringList kRainbow = {"green", "yellow", "orange", "red", "purple", "blue"};
}  // namespace

Theme Theme::defaultTheme() {
  Theme t;
  t.name = ThemeNames::defaultTheme;
  t.previewImage = QStringLiteral("fenny.bp");
  t.quickBarIcon = QStringLiteral("plus");
  // The default theme sets no markdownFont and no highlight colours, so markdownFonts and
  // highlightColors read as empty lists.
  t.quickBarFont = TextStyles::font(TextStyle::largeTitle);
  t.animatedMeshMainColors = {"blue", "purple", "indigo", "pink", "red", "mint", "teal", "cyan"};
  return t;
}

Theme Theme::appleClassic() {
  return themed(ThemeNames::appleClassic, "fenny.classic", "plusApple", "pixChicago", 17, "ChicagoFLF",
                kRainbow);
}

Theme Theme::chromeDino() {
  return themed(ThemeNames::chromeDino, "fenny.404", "chromeDino", "Silom", 25, "Silom",
                {"gray", "black", "white"});
}

Theme Theme::pixelPals() {
  return themed(ThemeNames::pixelPals, "fenny.pals", "plusPals", "PixeloidSans", 25, "PixeloidSans",
                kRainbow);
}

Theme Theme::forName(ThemeNames name) {
  switch (name) {
    case ThemeNames::defaultTheme:
      return defaultTheme();
    case ThemeNames::appleClassic:
      return appleClassic();
    case ThemeNames::chromeDino:
      return chromeDino();
    case ThemeNames::pixelPals:
      return pixelPals();
  }
  // Reached only for a value outside the enumeration.
  return defaultTheme();
}

static QVariantList colorsOf(const QStringList& names, bool dark) {
  QVariantList out;
  // An unknown name still adds an entry, an invalid colour, so the list keeps the same length and
  // order as the names.
  for (const QString& n : names) out << StandardColors::named(n, dark);
  return out;
}

QVariantList Theme::animatedMeshMainColorsIn(bool dark) const {
  return colorsOf(animatedMeshMainColors, dark);
}

// Highlight colours always use the light shade.
QVariantList Theme::highlightColors() const { return colorsOf(animatedMeshHighlightColors, false); }

QVariantList Theme::markdownFonts() const {
  QVariantList out;
  if (markdownFont)
    for (const QFont& f : markdownFont->fonts()) out << f;
  return out;
}

QUrl Theme::assetUrl(const QString& assetName) {
  // For example, "plus" becomes qrc:/chatnivolt/themes/plus.svg.
  return QUrl(QStringLiteral("qrc:/chatnivolt/themes/%1.svg").arg(assetName));
}

bool Theme::operator==(const Theme& o) const {
  // Every field takes part, so ThemingEngine::setCurrentTheme emits only when some field really
  // differs.
  return name == o.name && previewImage == o.previewImage && quickBarIcon == o.quickBarIcon &&
         quickBarFont == o.quickBarFont && markdownFont == o.markdownFont &&
         animatedMeshMainColors == o.animatedMeshMainColors &&
         animatedMeshHighlightColors == o.animatedMeshHighlightColors;
}
