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
    // "Hide dock icon" was switched off: the windows go back to the taskbar now.
    signal showDockIconRequested()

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
        }
        TabButton {
            objectName: "appearanceTab"
            text: "Appearance"
            icon.name: "preferences-desktop-theme"
            icon.source: "qrc:/qt/qml/ChatNivolt/Settings/icons/appearance.svg"
        }
        TabButton {
            objectName: "componentsTab"
            text: "Components"
            icon.name: "package-x-generic"
            icon.source: "qrc:/qt/qml/ChatNivolt/Settings/icons/components.svg"
        }
    }

    StackLayout {
        id: panes
        anchors.fill: parent
        currentIndex: tabs.currentIndex
        // Each pane runs its refresh every time it is shown.
        onCurrentIndexChanged: children[currentIndex].appear()
        Component.onCompleted: children[currentIndex].appear()

        GeneralPane {
            objectName: "generalPane"
            conversationModel: root.conversationModel
            modelManager: root.modelManager
            onShowDockIconRequested: root.showDockIconRequested()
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
