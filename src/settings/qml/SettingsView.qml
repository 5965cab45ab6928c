pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ChatNivolt.Settings
import ChatNivolt.Engines
import ChatNivolt.Themes

// The settings window's content: the General, Appearance and Components tabs.
// General is selected each time the content is built.
Page {
    id: root
    required property ZorbelSession session
    required property ThemingEngine themeEngine
    required property ConversationViewModel conversationModel
    required property ModelManager modelManager
    required property ModelDownloader modelDownloader
    required property AudioModelManager audioModelManager
    // Shown: the window is on screen. The pane in front refreshes each time
    // it is shown, by a tab change or by the window opening again.
    readonly property bool shown: Window.window ? Window.window.visible : false
    onShownChanged: if (shown) Qt.callLater(appearCurrent) // qmllint disable type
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

    // A store that cannot be written loses every change made here: say so.
    StoreStatus { id: store }
    footer: Label {
        objectName: "storeWriteError"
        visible: store.writeError !== ""
        text: store.writeError
        wrapMode: Text.Wrap
        padding: 10
        color: "#ff3b30"
    }

    StackLayout {
        id: panes
        anchors.fill: parent
        currentIndex: tabs.currentIndex
        onCurrentIndexChanged: if (root.shown) Qt.callLater(root.appearCurrent) // qmllint disable type
        Component.onCompleted: if (root.shown) Qt.callLater(root.appearCurrent) // qmllint disable type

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
