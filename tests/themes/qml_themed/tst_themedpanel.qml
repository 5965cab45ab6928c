pragma ComponentBehavior: Bound
import QtQuick
import QtTest
import ChatNivolt.Themes

TestCase {
    name: "ThemedPanel"

    Text { id: probe; text: "404"; font: ThemingEngine.currentTheme.quickBarFont }
    Text { id: bodyProbe; text: "body"; font: ThemingEngine.currentTheme.markdownFonts[6] }
    Text { id: fallback; text: "body"; font.family: "sans-serif" }

    function test_themeFromSetting() {
        const theme = ThemingEngine.currentTheme
        compare(theme.name, "404")
        compare(theme.quickBarIcon, "chromeDino")
        compare(String(theme.quickBarIconSource), "qrc:/chatnivolt/themes/chromeDino.svg")
        compare(theme.animatedMeshMainColors.length, 3)
    }

    function test_fontsReachQml() {
        const fonts = ThemingEngine.currentTheme.markdownFonts
        compare(fonts.length, 11)
        // Role order: heading1..6, body, codeBlock, blockQuote, tableHeader, tableBody.
        const sizes = fonts.map(f => f.pointSize)
        compare(sizes, [13, 13, 17, 15, 13, 13, 13, 12, 13, 13, 13])
        compare(probe.font.pointSize, 25)
        // The fonts draw with the loaded pixel face, not a fallback.
        compare(bodyProbe.fontInfo.family, fonts[6].family)
        compare(probe.fontInfo.family, fonts[6].family)
        verify(bodyProbe.fontInfo.family !== fallback.fontInfo.family)
    }

    Image { id: icon; source: ThemingEngine.currentTheme.quickBarIconSource; sourceSize: Qt.size(25, 25) }

    function test_iconLoads() {
        tryCompare(icon, "status", Image.Ready)
        compare(icon.implicitWidth, 25)
    }
}
