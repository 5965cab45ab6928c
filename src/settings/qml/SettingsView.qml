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
    // Every tab and every pane's rows fit; below the rows the panes scroll.
    readonly property real minimumWidth: Math.max(tabs.implicitWidth, general.minimumWidth,
                                                  appearance.minimumWidth, components.minimumWidth)
    readonly property real minimumHeight: tabs.implicitHeight + 260

    header: TabBar {
        id: tabs
        objectName: "settingsTabs"
        currentIndex: 0
        // The program's own symbolic icons, drawn in the text colour: the
        // desktop theme's icons of these names are in colour, which a tint
        // flattens into a blob.
        TabButton {
            objectName: "generalTab"
            text: "General"
            icon.source: "qrc:/qt/qml/ChatNivolt/Settings/icons/general.svg"
            icon.color: palette.buttonText
        }
        TabButton {
            objectName: "appearanceTab"
            text: "Appearance"
            icon.source: "qrc:/qt/qml/ChatNivolt/Settings/icons/appearance.svg"
            icon.color: palette.buttonText
        }
        TabButton {
            objectName: "componentsTab"
            text: "Components"
            icon.source: "qrc:/qt/qml/ChatNivolt/Settings/icons/components.svg"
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
            id: general
            objectName: "generalPane"
            conversationModel: root.conversationModel
            modelManager: root.modelManager
        }
        AppearanceSettings {
            id: appearance
            objectName: "appearancePane"
        }
        ComponentsSettingsView {
            id: components
            objectName: "componentsPane"
            modelManager: root.modelManager
            audioModelManager: root.audioModelManager
        }
    }
}
