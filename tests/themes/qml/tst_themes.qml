pragma ComponentBehavior: Bound
import QtQuick
import QtTest
import ChatNivolt.Themes

TestCase {
    name: "ThemesInQml"

    function test_currentThemeReachesQml() {
        const theme = ThemingEngine.currentTheme
        compare(theme.name, "Default")
        compare(theme.quickBarIcon, "plus")
        compare(String(theme.quickBarIconSource), "qrc:/chatnivolt/themes/plus.svg")
        compare(theme.markdownFonts.length, 0)
        compare(theme.animatedMeshMainColors.length, 8)
        compare(theme.animatedMeshHighlightColors.length, 0)
        verify(theme.quickBarFont.pointSize > 0)
    }

    function test_appearanceValues() {
        compare(AppearanceValues.appearanceRawValues, ["light", "dark", "auto"])
        compare(AppearanceValues.accentColorRawValues.length, 8)
        compare(AppearanceValues.accentColor("nonsense", false), AppearanceValues.accentColor("blue", false))
    }

    SettingValue { id: appearance; key: "appearance"; fallback: "auto" }

    // A binding to the views' settings follows a stored change.
    function test_viewSettingsFollowTheStore() {
        appearance.value = "dark"
        tryCompare(ViewSettings, "dark", true)
        appearance.value = "light"
        tryCompare(ViewSettings, "dark", false)
        compare(ViewSettings.lightCodeBlockTheme, "xcode")
    }
}
