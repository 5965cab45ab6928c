pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import ChatNivolt.App
import ChatNivolt.Themes

// A window of the program whose colours follow the "appearance" setting:
// light and dark force their scheme, auto follows the desktop. The palette is
// the window's own, so the desktop's stays readable underneath.
ApplicationWindow {
    id: window

    required property ChatNivoltApp app
    readonly property bool dark: AppearanceValues.desktopDark, AppearanceValues.isDark(appearance.value)
    readonly property var colors: dark ? darkColors : lightColors

    readonly property var lightColors: ({
        window: "#efefef", windowText: "#1d1d1f", base: "#ffffff", alternateBase: "#f5f5f5",
        text: "#1d1d1f", button: "#efefef", buttonText: "#1d1d1f", highlight: "#3074d9",
        highlightedText: "#ffffff", placeholderText: "#8e8e93", light: "#ffffff", midlight: "#e3e3e3",
        mid: "#b8b8b8", dark: "#9f9f9f", shadow: "#767676", link: "#2a6fd6"
    })
    readonly property var darkColors: ({
        window: "#2d2d2f", windowText: "#f2f2f7", base: "#1e1e20", alternateBase: "#333336",
        text: "#f2f2f7", button: "#3a3a3c", buttonText: "#f2f2f7", highlight: "#3b82f6",
        highlightedText: "#ffffff", placeholderText: "#8e8e93", light: "#505053", midlight: "#434346",
        mid: "#2a2a2c", dark: "#1c1c1e", shadow: "#000000", link: "#64a0ff"
    })

    SettingValue { id: appearance; key: "appearance"; fallback: "auto" }

    palette.window: colors.window
    palette.windowText: colors.windowText
    palette.base: colors.base
    palette.alternateBase: colors.alternateBase
    palette.text: colors.text
    palette.button: colors.button
    palette.buttonText: colors.buttonText
    palette.highlight: colors.highlight
    palette.highlightedText: colors.highlightedText
    palette.placeholderText: colors.placeholderText
    palette.light: colors.light
    palette.midlight: colors.midlight
    palette.mid: colors.mid
    palette.dark: colors.dark
    palette.shadow: colors.shadow
    palette.link: colors.link
    palette.toolTipBase: colors.base
    palette.toolTipText: colors.text

    menuBar: AppMenuBar { app: window.app }
}
