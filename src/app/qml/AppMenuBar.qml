pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import ChatNivolt.App

// The menu commands of the settings and About windows.
MenuBar {
    id: bar

    required property ChatNivoltApp app

    Menu {
        title: "ChatNivolt"
        Action {
            text: bar.app.aboutTitle
            onTriggered: bar.app.aboutCommand()
        }
        Action {
            text: qsTr("Check for Updates…")
            enabled: bar.app.checkForUpdatesViewModel.canCheckForUpdates
            onTriggered: bar.app.checkForUpdatesViewModel.checkForUpdates()
        }
        MenuSeparator {}
        Action {
            text: qsTr("Settings…")
            shortcut: "Ctrl+,"
            onTriggered: bar.app.openSettings()
        }
        MenuSeparator {}
        Action {
            text: qsTr("Quit")
            shortcut: StandardKey.Quit // qmllint disable unqualified
            onTriggered: Qt.quit()
        }
    }
    Menu {
        title: qsTr("Help")
        // No window answers to "login", so this opens nothing.
        Action {
            text: qsTr("Open Login")
            onTriggered: bar.app.openWindow("login")
        }
    }
}
