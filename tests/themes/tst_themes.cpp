// The theme table, the choice from "selectedTheme", the point sizes of a themed
// font group and the theme fonts.
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QJSEngine>
#include <QSignalSpy>
#include <QtTest>

#include "platform/Defaults.h"
#include "themes/ThemeFonts.h"
#include "themes/ThemingEngine.h"

// The tests use the process-wide Defaults::standard() store and the fonts loaded in initTestCase.
// cleanup removes selectedTheme so each row starts with no stored choice.
class TestThemes : public QObject {
  Q_OBJECT
 private slots:
  // Loading the fonts first lets the family lookups and QFontInfo in later tests resolve the
  // themed faces.
  void initTestCase() { QVERIFY(ThemeFonts::load()); }
  void cleanup() { Defaults::standard().remove("selectedTheme"); }

  void choiceFromSelectedTheme_data() {
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("expected");
    // Theme names match only exactly. Another case, a leading blank, an unknown name or an empty
    // name all give Default.
    QTest::newRow("absent") << false << QString() << "Default";
    QTest::newRow("Default") << true << "Default"
                             << "Default";
    QTest::newRow("McIntosh Classic") << true << "McIntosh Classic"
                                      << "McIntosh Classic";
    QTest::newRow("404") << true << "404"
                         << "404";
    QTest::newRow("Pixel Pals") << true << "Pixel Pals"
                                << "Pixel Pals";
    QTest::newRow("other case") << true << "pixel pals"
                                << "Default";
    QTest::newRow("upper case") << true << "MCINTOSH CLASSIC"
                                << "Default";
    QTest::newRow("blank around") << true << " 404"
                                  << "Default";
    QTest::newRow("unknown") << true << "Neon"
                             << "Default";
    QTest::newRow("empty") << true << ""
                           << "Default";
  }
  void choiceFromSelectedTheme() {
    QFETCH(bool, present);
    QFETCH(QString, stored);
    QFETCH(QString, expected);
    if (present) Defaults::standard().setString("selectedTheme", stored);
    // The delegate's own engine and a fresh one read the same setting.
    ThemingEngine engine;
    QCOMPARE(engine.currentTheme().rawName(), expected);
    // The chosen theme must equal the table's theme for the expected raw name, not just carry the
    // same name.
    QCOMPARE(engine.currentTheme(), Theme::forName(*fromRawValue<ThemeNames>(expected)));
  }

  // QML and C++ read one engine: what QML is given is the shared instance,
  // which no QML engine may delete, and a theme set on it reaches every reader.
  void sharedEngineIsOneInstance() {
    // create is the factory QML calls for the singleton, called here with both arguments null. It
    // must hand back shared() itself.
    ThemingEngine* forQml = ThemingEngine::create(nullptr, nullptr);
    QCOMPARE(forQml, ThemingEngine::shared());
    // CppOwnership keeps a QML engine from deleting the shared instance.
    QCOMPARE(QJSEngine::objectOwnership(forQml), QJSEngine::CppOwnership);
    const Theme before = ThemingEngine::shared()->currentTheme();
    QSignalSpy changed(forQml, &ThemingEngine::currentThemeChanged);
    ThemingEngine::shared()->setCurrentTheme(Theme::pixelPals());
    QCOMPARE(forQml->currentTheme(), Theme::pixelPals());
    QCOMPARE(changed.count(), 1);
    // Puts the shared theme back so later tests see the theme they started with.
    ThemingEngine::shared()->setCurrentTheme(before);
  }

  void themeTable_data() {
    QTest::addColumn<Theme>("theme");
    QTest::addColumn<QString>("preview");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<QString>("barFace");  // empty: the desktop's large title
    QTest::addColumn<double>("barSize");
    QTest::addColumn<QString>("markdownFace");  // empty: no themed group
    QTest::addColumn<QStringList>("colors");
    const QStringList rainbow{"green", "yellow", "orange", "red", "purple", "blue"};
    // Each row lists the values the table holds for one theme; two of the themes share the rainbow
    // list.
    QTest::newRow("default") << Theme::defaultTheme() << "fenny.bp"
                             << "plus" << QString() << 26.0 << QString()
                             << QStringList{"blue", "purple", "indigo", "pink",
                                            "red",  "mint",   "teal",   "cyan"};
    QTest::newRow("appleClassic") << Theme::appleClassic() << "fenny.classic"
                                  << "plusApple"
                                  << "pixChicago" << 17.0 << "ChicagoFLF" << rainbow;
    QTest::newRow("chromeDino") << Theme::chromeDino() << "fenny.404"
                                << "chromeDino"
                                << "Silom" << 25.0 << "Silom" << QStringList{"gray", "black", "white"};
    QTest::newRow("pixelPals") << Theme::pixelPals() << "fenny.pals"
                               << "plusPals"
                               << "PixeloidSans" << 25.0 << "PixeloidSans" << rainbow;
  }
  void themeTable() {
    QFETCH(Theme, theme);
    QFETCH(QString, preview);
    QFETCH(QString, icon);
    QFETCH(QString, barFace);
    QFETCH(double, barSize);
    QFETCH(QString, markdownFace);
    QFETCH(QStringList, colors);
    QCOMPARE(theme.previewImage, preview);
    QCOMPARE(theme.quickBarIcon, icon);
    // An empty barFace means the quick bar uses the general system font, so the expected family is
    // whatever that font resolves to on this machine.
    const QString family = barFace.isEmpty()
                               ? QFontInfo(QFontDatabase::systemFont(QFontDatabase::GeneralFont)).family()
                               : ThemeFonts::family(barFace);
    QCOMPARE(QFontInfo(theme.quickBarFont).family(), family);
    QCOMPARE(theme.quickBarFont.pointSizeF(), barSize);
    QCOMPARE(theme.markdownFont.has_value(), !markdownFace.isEmpty());
    // A themed group yields one font per markdown role, kMarkdownRoleCount in all; without a group
    // the list is empty.
    QCOMPARE(theme.markdownFonts().size(), markdownFace.isEmpty() ? 0 : kMarkdownRoleCount);
    if (theme.markdownFont) {
      const FontType face = FontType::custom(markdownFace);
      // Themes with a markdown font use the one face for all three slots, at scale 1.0.
      QCOMPARE(*theme.markdownFont, (ThemedFontGroup{face, face, face, 1.0}));
    }
    QCOMPARE(theme.animatedMeshMainColors, colors);
    // The colour list for a scheme keeps one entry per named colour, and in the dark scheme each
    // entry must convert to a valid QColor.
    QCOMPARE(theme.animatedMeshMainColorsIn(false).size(), colors.size());
    for (const QVariant& c : theme.animatedMeshMainColorsIn(true)) QVERIFY(c.value<QColor>().isValid());
    QVERIFY(theme.animatedMeshHighlightColors.isEmpty());
    // Every image the theme names is built in.
    for (const QString& asset : {preview, icon})
      QVERIFY2(QFile::exists(":" + Theme::assetUrl(asset).path()), qPrintable(asset));
  }

  // Views rebind on a change of theme, and only on a change.
  void settingTheSameThemeTellsNobody() {
    ThemingEngine engine;
    QSignalSpy changed(&engine, &ThemingEngine::currentThemeChanged);
    // Setting the current theme again, or the same theme fetched by its name, must not emit; only
    // a different theme counts as a change.
    engine.setCurrentTheme(engine.currentTheme());
    engine.setCurrentTheme(Theme::forName(engine.currentTheme().name));
    QCOMPARE(changed.count(), 0);
    engine.setCurrentTheme(Theme::chromeDino());
    engine.setCurrentTheme(Theme::chromeDino());
    // Setting chromeDino twice gives one signal, from the first call.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(engine.currentTheme(), Theme::chromeDino());
  }

  void pointSize_data() {
    QTest::addColumn<TextStyle>("style");
    QTest::addColumn<double>("multiplier");
    QTest::addColumn<double>("expected");
    // Large titles are measured at the headline size; footnotes and captions at the body size.
    QTest::newRow("largeTitle") << TextStyle::largeTitle << 1.0 << 13.0;
    QTest::newRow("title") << TextStyle::title << 1.0 << 13.0;
    QTest::newRow("headline") << TextStyle::headline << 1.0 << 13.0;
    // At multiplier 1 the sizes are the ones in the rows, and the multiplier scales them. Footnote
    // gives 13 × 1.5 = 19.5, and title2 gives 17 × 2 = 34.
    QTest::newRow("title2") << TextStyle::title2 << 1.0 << 17.0;
    QTest::newRow("title3") << TextStyle::title3 << 1.0 << 15.0;
    QTest::newRow("subheadline") << TextStyle::subheadline << 1.0 << 11.0;
    QTest::newRow("body") << TextStyle::body << 1.0 << 13.0;
    QTest::newRow("callout") << TextStyle::callout << 1.0 << 12.0;
    QTest::newRow("footnote") << TextStyle::footnote << 1.0 << 13.0;
    QTest::newRow("caption2") << TextStyle::caption2 << 1.0 << 13.0;
    QTest::newRow("footnote x1.5") << TextStyle::footnote << 1.5 << 19.5;
    QTest::newRow("title2 x2") << TextStyle::title2 << 2.0 << 34.0;
  }
  void pointSize() {
    QFETCH(TextStyle, style);
    QFETCH(double, multiplier);
    QFETCH(double, expected);
    const FontType face = FontType::custom("Silom");
    QCOMPARE((ThemedFontGroup{face, face, face, multiplier}).pointSize(style), expected);
  }

  void fontPerRole_data() {
    QTest::addColumn<MarkdownRole>("role");
    QTest::addColumn<QString>("face");
    QTest::addColumn<double>("size");
    QTest::newRow("heading1") << MarkdownRole::heading1 << "text" << 13.0;
    QTest::newRow("heading2") << MarkdownRole::heading2 << "text" << 13.0;
    QTest::newRow("heading3") << MarkdownRole::heading3 << "text" << 17.0;
    QTest::newRow("heading4") << MarkdownRole::heading4 << "text" << 15.0;
    QTest::newRow("heading5") << MarkdownRole::heading5 << "text" << 13.0;
    QTest::newRow("heading6") << MarkdownRole::heading6 << "text" << 13.0;
    QTest::newRow("body") << MarkdownRole::body << "text" << 13.0;
    QTest::newRow("codeBlock") << MarkdownRole::codeBlock << "mono" << 12.0;
    QTest::newRow("blockQuote") << MarkdownRole::blockQuote << "serif" << 13.0;
    QTest::newRow("tableHeader") << MarkdownRole::tableHeader << "text" << 13.0;
    QTest::newRow("tableBody") << MarkdownRole::tableBody << "text" << 13.0;
  }
  void fontPerRole() {
    QFETCH(MarkdownRole, role);
    QFETCH(QString, face);
    QFETCH(double, size);
    // Three different face names show which slot each role draws from: code blocks use the second,
    // block quotes the third, and every other role the first.
    const ThemedFontGroup group{FontType::custom("text"), FontType::custom("mono"), FontType::custom("serif"),
                                1.0};
    // fonts() is indexed by the role's integer value, so its order must follow MarkdownRole, and
    // font(role) must return the same font.
    const QFont font = group.fonts().at(static_cast<int>(role));
    QCOMPARE(font.family(), face);
    QCOMPARE(font.pointSizeF(), size);
    QCOMPARE(font, group.font(role));
  }

  // Each face name the themes use resolves to its loaded pixel font, by our
  // lookup and by a plain QFont of the name, and that font draws Latin text.
  void faceResolvesToLoadedFont_data() {
    QTest::addColumn<QString>("face");
    // One row for each face name that ThemeFonts lists.
    for (const QString& face : ThemeFonts::faceNames()) QTest::newRow(qPrintable(face)) << face;
  }
  void faceResolvesToLoadedFont() {
    QFETCH(QString, face);
    const QString family = ThemeFonts::family(face);
    // If family() returns the face unchanged, no loaded font matched it.
    QVERIFY2(family != face, "no loaded family stands for the face");
    QVERIFY(QFontDatabase::families().contains(family));
    // A plain QFont of the face name must also land on the loaded family, so code that names the
    // face directly gets the pixel font without the lookup.
    QCOMPARE(QFontInfo(QFont(face)).family(), family);
    const QFont font = ThemeFonts::font(face, 13);
    QCOMPARE(QFontInfo(font).family(), family);
    // The result must differ from the generic sans-serif family, so a silent fallback to the
    // default font fails the test.
    QVERIFY(QFontInfo(font).family() != QFontInfo(QFont("sans-serif")).family());
    const QFontMetricsF metrics(font);
    // A few letters, digits and braces must be drawn by the font itself, not by a fallback.
    for (const QChar c : QStringLiteral("Aaz09{}"))
      QVERIFY2(metrics.inFont(c), qPrintable(QString("%1 lacks %2").arg(family, c)));
  }
};

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  TestThemes t;
  return QTest::qExec(&t, argc, argv);
}

#include "tst_themes.moc"
