// The appearance values: raw texts, what stored texts read as, the inline-code
// tints, and the settings the views follow with which scheme a window shows.
#include <QGuiApplication>
#include <QPalette>
#include <QTemporaryDir>
#include <QtTest>

#include "DarkPalette.h"
#include "platform/Defaults.h"
#include "themes/Appearance.h"
#include "themes/AppearanceValues.h"
#include "themes/DesktopColorScheme.h"
#include "themes/StandardColors.h"
#include "themes/Theme.h"
#include "themes/ViewSettings.h"

// Each test builds a Defaults store in a temporary directory and a DesktopColorScheme on a
// connection named "none". With no bus, the application palette alone decides the desktop's
// scheme.
class TestAppearance : public QObject {
  Q_OBJECT
 private slots:
  // Tests that set the dark palette would otherwise leak it into the next test, which expects a
  // light desktop.
  void cleanup() { QGuiApplication::setPalette(QPalette()); }

  // Built in and registered with no call: nothing here loads a theme first.
  void appearanceButtonImagesAreBuiltIn() {
    // Prefixing the asset URL's path with ':' gives the Qt resource path that QFile can check.
    for (const char* asset : {"ThemeIconLight", "ThemeIconDark", "ThemeIconAuto"})
      QVERIFY2(QFile::exists(":" + Theme::assetUrl(asset).path()), asset);
  }

  void rawValues() {
    // The lists are compared element by element, so the enums must keep this order.
    QCOMPARE(allRawValues<Appearance>(), (QStringList{"light", "dark", "auto"}));
    QCOMPARE(allRawValues<AccentColorOption>(),
             (QStringList{"blue", "purple", "pink", "red", "orange", "yellow", "green", "gray"}));
    // The AppearanceValues lists must equal the enums' own raw values, so the two cannot drift
    // apart.
    QCOMPARE(AppearanceValues::appearanceRawValues(), allRawValues<Appearance>());
    QCOMPARE(AppearanceValues::accentColorRawValues(), allRawValues<AccentColorOption>());
  }

  // What a stored text reads as: only an exact raw value names a case.
  void storedTextReadsAs_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("stored");  // invalid: key absent
    QTest::addColumn<QString>("expected");
    // Matching is exact. Capitals, a trailing blank or an empty text fall back to the default,
    // which is auto for appearance and blue for the accent.
    QTest::newRow("appearance absent") << "appearance" << QVariant() << "auto";
    QTest::newRow("light") << "appearance" << QVariant("light") << "light";
    QTest::newRow("dark") << "appearance" << QVariant("dark") << "dark";
    QTest::newRow("auto") << "appearance" << QVariant("auto") << "auto";
    QTest::newRow("Dark") << "appearance" << QVariant("Dark") << "auto";
    QTest::newRow("dark with blank") << "appearance" << QVariant("dark ") << "auto";
    QTest::newRow("appearance empty") << "appearance" << QVariant("") << "auto";
    QTest::newRow("accent absent") << "inlineCodeHiglight" << QVariant() << "blue";
    QTest::newRow("purple") << "inlineCodeHiglight" << QVariant("purple") << "purple";
    QTest::newRow("gray") << "inlineCodeHiglight" << QVariant("gray") << "gray";
    QTest::newRow("grey") << "inlineCodeHiglight" << QVariant("grey") << "blue";
    QTest::newRow("Gray") << "inlineCodeHiglight" << QVariant("Gray") << "blue";
    QTest::newRow("indigo") << "inlineCodeHiglight" << QVariant("indigo") << "blue";
    // The code block themes are free text: any stored name reads back as it is, and only an absent
    // key yields the default.
    QTest::newRow("light theme absent") << "lightCodeBlockTheme" << QVariant() << "xcode";
    QTest::newRow("light theme") << "lightCodeBlockTheme" << QVariant("github") << "github";
    QTest::newRow("dark theme absent") << "darkCodeBlockTheme" << QVariant() << "monokai-sublime";
    QTest::newRow("dark theme") << "darkCodeBlockTheme" << QVariant("nord") << "nord";
  }
  void storedTextReadsAs() {
    QFETCH(QString, key);
    QFETCH(QVariant, stored);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    Defaults defaults(dir.filePath("defaults.ini"));
    // An invalid QVariant leaves the key unset, so the reader must fall back.
    if (stored.isValid()) defaults.setValue(key, stored);
    DesktopColorScheme desktop(QDBusConnection(QStringLiteral("none")), QString());
    const ViewSettings views(defaults, &desktop);
    QString read;
    // Each key is checked through every reader it has: the key reader, the AppearanceValues parser
    // where one exists, and ViewSettings. All of them must agree with the expected text.
    if (key == AppearanceKeys::appearance) {
      read = rawValue(AppearanceKeys::readAppearance(defaults));
      QCOMPARE(AppearanceValues::appearanceOf(stored.toString()), expected);
    } else if (key == AppearanceKeys::inlineCodeHiglight) {
      read = rawValue(AppearanceKeys::readInlineCodeHiglight(defaults));
      QCOMPARE(AppearanceValues::accentColorOf(stored.toString()), expected);
      QCOMPARE(views.inlineCodeHiglight(), expected);
    } else if (key == AppearanceKeys::lightCodeBlockTheme) {
      read = AppearanceKeys::readLightCodeBlockTheme(defaults);
      QCOMPARE(views.lightCodeBlockTheme(), expected);
    } else {
      read = AppearanceKeys::readDarkCodeBlockTheme(defaults);
      QCOMPARE(views.darkCodeBlockTheme(), expected);
    }
    QCOMPARE(read, expected);
  }

  // The tint of each option is the desktop's standard colour of that name,
  // in the shade of the scheme shown; any other stored text tints blue.
  void accentColor_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("named");
    // Each option names itself; for example, stored "purple" must tint with StandardColors'
    // "purple".
    for (const QString& raw : allRawValues<AccentColorOption>()) QTest::newRow(qPrintable(raw)) << raw << raw;
    QTest::newRow("Gray") << "Gray"
                          << "blue";
    QTest::newRow("grey") << "grey"
                          << "blue";
    QTest::newRow("indigo, a standard colour but no option") << "indigo"
                                                             << "blue";
    QTest::newRow("empty") << ""
                           << "blue";
  }
  void accentColor() {
    QFETCH(QString, stored);
    QFETCH(QString, named);
    // Both shades are checked, so an option must map to the same standard colour name in the light
    // and the dark scheme.
    for (const bool dark : {false, true}) {
      const QColor tint = AppearanceValues::accentColor(stored, dark);
      QVERIFY(tint.isValid());
      QCOMPARE(tint, StandardColors::named(named, dark));
    }
    // The chromatic options have a shade of their own in the dark scheme.
    if (named != QLatin1String("gray"))
      QVERIFY(AppearanceValues::accentColor(stored, false) != AppearanceValues::accentColor(stored, true));
  }

  // light and dark force their scheme; auto and anything else follow the desktop.
  void dark_data() {
    QTest::addColumn<QString>("appearance");
    QTest::addColumn<bool>("desktopDark");
    QTest::addColumn<bool>("expected");
    // Only the exact lowercase light and dark force a scheme. "Dark" and "Light" behave like auto
    // and track the desktop.
    QTest::newRow("light on a dark desktop") << "light" << true << false;
    QTest::newRow("dark on a light desktop") << "dark" << false << true;
    QTest::newRow("auto on a light desktop") << "auto" << false << false;
    QTest::newRow("auto on a dark desktop") << "auto" << true << true;
    QTest::newRow("Dark on a light desktop") << "Dark" << false << false;
    QTest::newRow("Light on a dark desktop") << "Light" << true << true;
  }
  void dark() {
    QFETCH(QString, appearance);
    QFETCH(bool, desktopDark);
    QFETCH(bool, expected);
    QTemporaryDir dir;
    Defaults defaults(dir.filePath("defaults.ini"));
    defaults.setString(AppearanceKeys::appearance, appearance);
    // No bus: the palette stands for the desktop.
    DesktopColorScheme desktop(QDBusConnection(QStringLiteral("none")), QString());
    ViewSettings views(defaults, &desktop);
    // before is the result under the default light palette. The spy should see one darkChanged
    // only if the palette flips the result; for example, auto on a dark desktop goes from false to
    // true and emits once.
    const bool before = views.dark();
    QSignalSpy changed(&views, &ViewSettings::darkChanged);
    if (desktopDark) QGuiApplication::setPalette(darkDesktopPalette());
    // These are plain QCOMPAREs, not QTRY, so the palette change must show without running the
    // event loop.
    QCOMPARE(desktop.prefersDark(), desktopDark);
    QCOMPARE(views.dark(), expected);
    QCOMPARE(changed.count(), before != expected ? 1 : 0);
  }

  // A setting stored elsewhere (the settings pane, the hot key) reaches the
  // views; storing the same value again tells nobody.
  void viewSettingsFollowTheStore() {
    QTemporaryDir dir;
    Defaults defaults(dir.filePath("defaults.ini"));
    DesktopColorScheme desktop(QDBusConnection(QStringLiteral("none")), QString());
    ViewSettings views(defaults, &desktop);
    // A fresh store starts light and not local, and the spy counts below count from this state.
    QVERIFY(!views.dark());
    QVERIFY(!views.isLocalGeneration());
    QSignalSpy dark(&views, &ViewSettings::darkChanged);
    QSignalSpy local(&views, &ViewSettings::isLocalGenerationChanged);
    QSignalSpy theme(&views, &ViewSettings::darkCodeBlockThemeChanged);

    defaults.setString(AppearanceKeys::appearance, QStringLiteral("dark"));
    // QTRY lets the store's change notice arrive through the event loop before the view is
    // checked.
    QTRY_VERIFY(views.dark());
    defaults.setFlag(ViewSettings::isLocalGenerationKey, true);
    QTRY_VERIFY(views.isLocalGeneration());
    defaults.setFlag(ViewSettings::isLocalGenerationKey, false);
    QTRY_VERIFY(!views.isLocalGeneration());
    defaults.setString(AppearanceKeys::darkCodeBlockTheme, QStringLiteral("nord"));
    QTRY_COMPARE(views.darkCodeBlockTheme(), QStringLiteral("nord"));
    // Writing values that are already stored must emit nothing. processEvents lets any queued
    // signal land, and the counts stay at one for dark and theme and at two for the local flag's
    // on and off.
    defaults.setString(AppearanceKeys::appearance, QStringLiteral("dark"));
    defaults.setString(AppearanceKeys::darkCodeBlockTheme, QStringLiteral("nord"));
    QCoreApplication::processEvents();
    QCOMPARE(dark.count(), 1);
    QCOMPARE(local.count(), 2);
    QCOMPARE(theme.count(), 1);
  }
};

int main(int argc, char** argv) {
  // A QGuiApplication is needed because the tests set the application palette.
  QGuiApplication app(argc, argv);
  TestAppearance t;
  return QTest::qExec(&t, argc, argv);
}

#include "tst_appearance.moc"
