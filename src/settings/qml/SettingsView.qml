pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ChatNivolt.Settings

// The settings window's content: the General, Appearance and Components tabs.
// General is selected each time the content is built.
Page {
    id: root
    required property QtObject session
    required property QtObject themeEngine
    required property QtObject conversationModel
    required property QtObject modelManager
    required property QtObject modelDownloader
    required property QtObject audioModelManager
    // Shown: the window is on screen. The pane in front refreshes each time
    // it is shown, by a tab change or by the window opening again.
    readonly property bool shown: Window.window ? Window.window.visible : false
    onShownChanged: if (shown) Qt.callLater(appearCurrent)
    function appearCurrent() { panes.children[panes.currentIndex].appear() }

    implicitWidth: 620
    implicitHeight: 560

    header: TabBar {
        id: tabs
        objectName: "settingsTabs"
        currentIndex: 0
        TabButton {
            objectName: "generalTab"
            text: "General"
            icon.name: "preferences-system"
            icon.source: "qrc:/qt/qml/ChatNivolt/Settings/icons/general.svg"
            // Symbolic icons are drawn in the text colour, so they show in dark too.
            icon.color: palette.buttonText
        }
        TabButton {
            objectName: "appearanceTab"
            text: "Appearance"
            icon.name: "preferences-desktop-theme"
            icon.source: "qrc:/qt/qml/ChatNivolt/Settings/icons/appearance.svg"
            // Symbolic icons are drawn in the text colour, so they show in dark too.
            icon.color: palette.buttonText
        }
        TabButton {
            objectName: "componentsTab"
            text: "Components"
            icon.name: "package-x-generic"
            icon.source: "qrc:/qt/qml/ChatNivolt/Settings/icons/components.svg"
            // Symbolic icons are drawn in the text colour, so they show in dark too.
            icon.color: palette.buttonText
        }
    }

    StackLayout {
        id: panes
        anchors.fill: parent
        currentIndex: tabs.currentIndex
        onCurrentIndexChanged: if (root.shown) Qt.callLater(root.appearCurrent)
        Component.onCompleted: if (root.shown) Qt.callLater(root.appearCurrent)

        GeneralSettingsView {
            objectName: "generalPane"
            conversationModel: root.conversationModel
            modelManager: root.modelManager
        }
        AppearanceSettings {
            objectName: "appearancePane"
        }
        ComponentsSettingsView {
            objectName: "componentsPane"
            modelManager: root.modelManager
            audioModelManager: root.audioModelManager
        }
    }
}
