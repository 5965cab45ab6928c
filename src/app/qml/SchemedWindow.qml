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
    readonly property bool dark: ViewSettings.dark
    readonly property var colors: scheme.window

    SchemePalette { id: scheme; dark: window.dark }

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
