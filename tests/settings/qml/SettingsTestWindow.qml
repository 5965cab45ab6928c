pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import ChatNivolt.Settings
import ChatNivolt.Themes

// A settings window as the program opens it, following the chosen scheme.
ApplicationWindow {
    id: window
    required property QtObject session
    required property QtObject themeEngine
    required property QtObject conversationModel
    required property QtObject modelManager
    required property QtObject modelDownloader
    required property QtObject audioModelManager

    width: 620
    height: 580
    visible: true
    title: "Settings"

    SettingValue { id: appearance; key: "appearance"; fallback: "auto" }
    readonly property bool dark: AppearanceValues.desktopDark, AppearanceValues.isDark(appearance.value)

    palette.window: dark ? "#232323" : "#ececec"
    palette.windowText: dark ? "#ececec" : "#1d1d1f"
    palette.base: dark ? "#2c2c2c" : "#ffffff"
    palette.alternateBase: dark ? "#303030" : "#f5f5f5"
    palette.text: dark ? "#ececec" : "#1d1d1f"
    palette.button: dark ? "#3b3b3b" : "#f7f7f7"
    palette.buttonText: dark ? "#ececec" : "#1d1d1f"
    palette.light: dark ? "#4a4a4a" : "#ffffff"
    palette.midlight: dark ? "#414141" : "#e3e3e3"
    palette.mid: dark ? "#5a5a5a" : "#c8c8c8"
    palette.dark: dark ? "#1a1a1a" : "#a0a0a0"
    palette.shadow: "#000000"
    palette.highlight: "#0a64d6"
    palette.highlightedText: "#ffffff"
    palette.placeholderText: dark ? "#8a8a8a" : "#8a8a8a"
    palette.toolTipBase: dark ? "#3b3b3b" : "#ffffdc"
    palette.toolTipText: dark ? "#ececec" : "#1d1d1f"

    SettingsView {
        objectName: "settingsView"
        anchors.fill: parent
        session: window.session
        themeEngine: window.themeEngine
        conversationModel: window.conversationModel
        modelManager: window.modelManager
        modelDownloader: window.modelDownloader
        audioModelManager: window.audioModelManager
    }
}
