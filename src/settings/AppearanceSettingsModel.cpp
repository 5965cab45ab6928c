#include "settings/AppearanceSettingsModel.h"

#include "platform/Defaults.h"

#include <QRegularExpression>

namespace {
const QString kAppearance = QStringLiteral("appearance");
const QString kInlineCodeHighlight = QStringLiteral("inlineCodeHiglight");
const QString kLightTheme = QStringLiteral("lightCodeBlockTheme");
const QString kDarkTheme = QStringLiteral("darkCodeBlockTheme");

// Stand-in for the appearance values of the themes module.
const QStringList kAppearances{QStringLiteral("light"), QStringLiteral("dark"), QStringLiteral("auto")};
const QString kAppearanceDefault = QStringLiteral("auto");
const QStringList kAccents{QStringLiteral("blue"),   QStringLiteral("purple"), QStringLiteral("pink"),
                           QStringLiteral("red"),    QStringLiteral("orange"), QStringLiteral("yellow"),
                           QStringLiteral("green"),  QStringLiteral("gray")};
const QString kAccentDefault = QStringLiteral("blue");

QString capitalized(const QString& word) { return word.left(1).toUpper() + word.mid(1).toLower(); }
}  // namespace

AppearanceSettingsModel::AppearanceSettingsModel(QObject* parent) : QObject(parent) {
  connect(
      &Defaults::standard(), &Defaults::changed, this,
      [this](const QString& key) {
        if (key == kAppearance) emit appearanceChanged();
        if (key == kInlineCodeHighlight) emit inlineCodeHighlightChanged();
        if (key == kLightTheme || key == kDarkTheme) {
          emit themesChanged();
          emit themeIndexChanged();
        }
      },
      Qt::QueuedConnection);
}

const QStringList& AppearanceSettingsModel::lightThemes() {
  static const QStringList names = QStringLiteral(
      "a11y-light arduino-light ascetic atelier-cave-light atelier-dune-light atelier-estuary-light "
      "atelier-forest-light atelier-heath-light atelier-lakeside-light atelier-plateau-light "
      "atelier-savanna-light atelier-seaside-light atelier-sulphurpool-light atom-one-light brown-paper "
      "color-brewer default docco foundation github-gist github googlecode grayscale gruvbox-light idea "
      "isbl-editor-light kimbie.light lightfair mono-blue paraiso-light purebasic qtcreator_light routeros "
      "school-book solarized-light tomorrow vs xcode")
                                       .split(QLatin1Char(' '));
  return names;
}

const QStringList& AppearanceSettingsModel::darkThemes() {
  static const QStringList names = QStringLiteral(
      "agate an-old-hope androidstudio arta atelier-cave-dark atelier-dune-dark atelier-estuary-dark "
      "atelier-forest-dark atelier-heath-dark atelier-lakeside-dark atelier-plateau-dark atelier-savanna-dark "
      "atelier-seaside-dark atelier-sulphurpool-dark atom-one-dark-reasonable atom-one-dark codepen-embed "
      "darcula dark darkula docco dracula far gml gruvbox-dark hopscotch hybrid ir-black isbl-editor-dark "
      "kimbie.dark magula monokai-sublime monokai nord obsidian ocean paraiso-dark pojoaque qtcreator_dark "
      "railscasts rainbow shades-of-purple solarized-dark sunburst tomorrow-night-blue tomorrow-night-bright "
      "tomorrow-night-eighties tomorrow-night vs2015 xcode-dark xt256 zenburn")
                                       .split(QLatin1Char(' '));
  return names;
}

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

QString AppearanceSettingsModel::themeDisplayName(const QString& name) {
  static const QRegularExpression other(QStringLiteral("[^a-zA-Z0-9]"));
  QString spaced = name;
  spaced.replace(other, QStringLiteral(" "));
  QStringList words = spaced.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  for (QString& word : words) word = capitalized(word);
  return words.join(QLatin1Char(' '));
}

QVariantList AppearanceSettingsModel::appearanceOptions() {
  QVariantList options;
  for (const QString& raw : kAppearances)
    options << QVariantMap{{QStringLiteral("title"), capitalized(raw)},
                           {QStringLiteral("icon"), QStringLiteral("ThemeIcon") + capitalized(raw)},
                           {QStringLiteral("value"), raw}};
  return options;
}

QVariantList AppearanceSettingsModel::accentOptions() {
  QVariantList options;
  for (const QString& raw : kAccents)
    options << QVariantMap{{QStringLiteral("value"), raw}, {QStringLiteral("tooltip"), capitalized(raw)}};
  return options;
}

void AppearanceSettingsModel::setDark(bool dark) {
  if (dark == m_dark) return;
  m_dark = dark;
  emit darkChanged();
  emit themeIndexChanged();
}

QString AppearanceSettingsModel::appearance() const {
  const QString stored = Defaults::standard().string(kAppearance, kAppearanceDefault);
  return kAppearances.contains(stored) ? stored : kAppearanceDefault;
}

void AppearanceSettingsModel::setAppearance(const QString& raw) {
  if (!kAppearances.contains(raw)) return;
  Defaults::standard().setString(kAppearance, raw);
  emit appearanceChanged();
}

QString AppearanceSettingsModel::inlineCodeHighlight() const {
  const QString stored = Defaults::standard().string(kInlineCodeHighlight, kAccentDefault);
  return kAccents.contains(stored) ? stored : kAccentDefault;
}

void AppearanceSettingsModel::setInlineCodeHighlight(const QString& raw) {
  if (!kAccents.contains(raw)) return;
  Defaults::standard().setString(kInlineCodeHighlight, raw);
  emit inlineCodeHighlightChanged();
}

QString AppearanceSettingsModel::lightCodeBlockTheme() const {
  return Defaults::standard().string(kLightTheme, QStringLiteral("xcode"));
}

QString AppearanceSettingsModel::darkCodeBlockTheme() const {
  return Defaults::standard().string(kDarkTheme, QStringLiteral("monokai-sublime"));
}

QStringList AppearanceSettingsModel::themeDisplayNames() const {
  QStringList names;
  for (const QString& name : themeNames()) names << themeDisplayName(name);
  return names;
}

QString AppearanceSettingsModel::themeKey() const { return m_dark ? kDarkTheme : kLightTheme; }

int AppearanceSettingsModel::themeIndex() const {
  return int(themeNames().indexOf(m_dark ? darkCodeBlockTheme() : lightCodeBlockTheme()));
}

void AppearanceSettingsModel::chooseTheme(int index) {
  const QStringList names = themeNames();
  if (index < 0 || index >= names.size()) return;
  Defaults::standard().setString(themeKey(), names.at(index));
  emit themesChanged();
  emit themeIndexChanged();
}
