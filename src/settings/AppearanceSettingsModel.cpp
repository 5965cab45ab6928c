/*
 * Backs the Appearance pane with values read from and written to the standard defaults store, plus
 * fixed lists for the pickers and the preview. Setters check raw text against the enum's cases
 * before storing it, then emit at once. The constructor also relays the store's change notices
 * through a queued connection, so edits made elsewhere reach the bindings on a later event-loop
 * turn. The dark flag chooses which theme list, index and key the picker uses.
 */
#include "settings/AppearanceSettingsModel.h"

#include <QRegularExpression>

#include "markdownview/MarkdownRenderer.h"
#include "platform/Defaults.h"
#include "rendering/SyntaxHighlighter.h"
#include "themes/Appearance.h"

namespace {
// Upper-cases the first character and lower-cases the rest, so "ATOM" becomes "Atom"; an empty
// word stays empty.
QString capitalized(const QString& word) { return word.left(1).toUpper() + word.mid(1).toLower(); }
}  // namespace

AppearanceSettingsModel::AppearanceSettingsModel(QObject* parent) : QObject(parent) {
  connect(
      &Defaults::standard(), &Defaults::changed, this,
      [this](const QString& key) {
        if (key == AppearanceKeys::appearance) emit appearanceChanged();
        if (key == AppearanceKeys::inlineCodeHiglight) emit inlineCodeHighlightChanged();
        // A change to either theme key can move the index, because the shown list may be the one
        // that was edited.
        if (key == AppearanceKeys::lightCodeBlockTheme || key == AppearanceKeys::darkCodeBlockTheme) {
          emit themesChanged();
          emit themeIndexChanged();
        }
      },
      Qt::QueuedConnection);
}

// The list is built once on the first call and kept for the program's life, so the returned
// reference stays valid. Its order is the picker's order and the base of themeIndex.
const QStringList& AppearanceSettingsModel::lightThemes() {
  static const QStringList names =
      QStringLiteral(
          "a11y-light arduino-light ascetic atelier-cave-light atelier-dune-light atelier-estuary-light "
          "atelier-forest-light atelier-heath-light atelier-lakeside-light atelier-plateau-light "
          "atelier-savanna-light atelier-seaside-light atelier-sulphurpool-light atom-one-light brown-paper "
          "color-brewer default docco foundation github-gist github googlecode grayscale gruvbox-light idea "
          "isbl-editor-light kimbie.light lightfair mono-blue paraiso-light purebasic qtcreator_light "
          "routeros "
          "school-book solarized-light tomorrow vs xcode")
          .split(QLatin1Char(' '));
  return names;
}

const QStringList& AppearanceSettingsModel::darkThemes() {
  static const QStringList names =
      QStringLiteral(
          "agate an-old-hope androidstudio arta atelier-cave-dark atelier-dune-dark atelier-estuary-dark "
          "atelier-forest-dark atelier-heath-dark atelier-lakeside-dark atelier-plateau-dark "
          "atelier-savanna-dark "
          "atelier-seaside-dark atelier-sulphurpool-dark atom-one-dark-reasonable atom-one-dark "
          "codepen-embed "
          "darcula dark darkula docco dracula far gml gruvbox-dark hopscotch hybrid ir-black "
          "isbl-editor-dark "
          "kimbie.dark magula monokai-sublime monokai nord obsidian ocean paraiso-dark pojoaque "
          "qtcreator_dark "
          "railscasts rainbow shades-of-purple solarized-dark sunburst tomorrow-night-blue "
          "tomorrow-night-bright "
          "tomorrow-night-eighties tomorrow-night vs2015 xcode-dark xt256 zenburn")
          .split(QLatin1Char(' '));
  return names;
}

// Markdown with one inline span and one fenced python block, so the preview shows both the inline
// tint and the block theme.
QString AppearanceSettingsModel::codeSample() {
  return QStringLiteral(
      "Here's an `inline code sample`, followed by a code block: \n"
      "```python\n"
      "# This is a comment\n"
      "def function():\n"
      "    return \"Here's a string\"\n"
      "\n"
      "squares = [x**2 for x in range(5)]\n"
      "```");
}

QVariantList AppearanceSettingsModel::previewFontGroup() {
  // Starts from the renderer's default fonts, indexed by MarkdownRole, and replaces only the
  // code-block entry.
  QList<QFont> fonts = MarkdownStyle::defaultFonts();
  QFont code = fonts.at(int(MarkdownRole::body));
  code.setFamily(monospacedFontFamily());
  code.setFixedPitch(true);
  code.setWeight(QFont::Medium);
  fonts[int(MarkdownRole::codeBlock)] = code;
  QVariantList group;
  // Each QFont is wrapped in a QVariant, so QML receives one list ordered by role.
  for (const QFont& font : fonts) group << font;
  return group;
}

QString AppearanceSettingsModel::themeDisplayName(const QString& name) {
  // Any character other than an ASCII letter or digit becomes a word break: "kimbie.light" gives
  // "Kimbie Light" and "qtcreator_dark" gives "Qtcreator Dark".
  static const QRegularExpression other(QStringLiteral("[^a-zA-Z0-9]"));
  QString spaced = name;
  spaced.replace(other, QStringLiteral(" "));
  QStringList words = spaced.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  for (QString& word : words) word = capitalized(word);
  return words.join(QLatin1Char(' '));
}

QVariantList AppearanceSettingsModel::appearanceOptions() {
  QVariantList options;
  // Titles and icon file names reuse the capitalized raw value, so a raw "dark" maps to
  // ThemeIconDark.svg.
  for (const QString& raw : allRawValues<Appearance>())
    options << QVariantMap{{QStringLiteral("title"), capitalized(raw)},
                           {QStringLiteral("image"),
                            QStringLiteral("qrc:/chatnivolt/themes/ThemeIcon%1.svg").arg(capitalized(raw))},
                           {QStringLiteral("value"), raw}};
  return options;
}

QVariantList AppearanceSettingsModel::accentOptions() {
  QVariantList options;
  for (const QString& raw : allRawValues<AccentColorOption>())
    options << QVariantMap{{QStringLiteral("value"), raw}, {QStringLiteral("tooltip"), capitalized(raw)}};
  return options;
}

void AppearanceSettingsModel::setDark(bool dark) {
  if (dark == m_dark) return;
  m_dark = dark;
  emit darkChanged();
  // themeNames and themeDisplayNames notify on darkChanged. The index needs its own signal because
  // it now looks up the other list and key.
  emit themeIndexChanged();
}

QString AppearanceSettingsModel::appearance() const {
  return rawValue(AppearanceKeys::readAppearance(Defaults::standard()));
}

void AppearanceSettingsModel::setAppearance(const QString& raw) {
  // Text that is not one of the Appearance cases is dropped without being stored or signalled.
  if (!fromRawValue<Appearance>(raw)) return;
  Defaults::standard().setString(AppearanceKeys::appearance, raw);
  emit appearanceChanged();
}

QString AppearanceSettingsModel::inlineCodeHighlight() const {
  return rawValue(AppearanceKeys::readInlineCodeHiglight(Defaults::standard()));
}

void AppearanceSettingsModel::setInlineCodeHighlight(const QString& raw) {
  if (!fromRawValue<AccentColorOption>(raw)) return;
  Defaults::standard().setString(AppearanceKeys::inlineCodeHiglight, raw);
  emit inlineCodeHighlightChanged();
}

QString AppearanceSettingsModel::lightCodeBlockTheme() const {
  // Returned as stored and not checked against the list; themeIndex turns an unlisted name into
  // -1.
  return AppearanceKeys::readLightCodeBlockTheme(Defaults::standard());
}

QString AppearanceSettingsModel::darkCodeBlockTheme() const {
  return AppearanceKeys::readDarkCodeBlockTheme(Defaults::standard());
}

QStringList AppearanceSettingsModel::themeDisplayNames() const {
  QStringList names;
  for (const QString& name : themeNames()) names << themeDisplayName(name);
  return names;
}

QString AppearanceSettingsModel::themeKey() const {
  return m_dark ? AppearanceKeys::darkCodeBlockTheme : AppearanceKeys::lightCodeBlockTheme;
}

int AppearanceSettingsModel::themeIndex() const {
  // indexOf gives -1 when the stored name is not in the shown list, for example an unknown name
  // left under the key.
  return int(themeNames().indexOf(m_dark ? darkCodeBlockTheme() : lightCodeBlockTheme()));
}

void AppearanceSettingsModel::chooseTheme(int index) {
  const QStringList names = themeNames();
  // Out-of-range indices, including -1, are ignored.
  if (index < 0 || index >= names.size()) return;
  Defaults::standard().setString(themeKey(), names.at(index));
  emit themesChanged();
  emit themeIndexChanged();
}
