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

        GeneralPane {
            objectName: "generalPane"
            conversationModel: root.conversationModel
            modelManager: root.modelManager
        }
        AppearancePane {
            objectName: "appearancePane"
        }
        ComponentsPane {
            objectName: "componentsPane"
            modelManager: root.modelManager
            audioModelManager: root.audioModelManager
        }
    }
}
