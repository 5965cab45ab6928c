pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import ChatNivolt.App

// The menu commands of the settings and About windows.
MenuBar {
    id: bar

    required property ChatNivoltApp app

    // A menu closed with Escape leaves its title highlighted, as if still
    // open; nothing is open, so no title stays lit unless the pointer is on it.
    function clearHighlight() {
        for (let i = 0; i < bar.count; ++i) {
            const title = bar.itemAt(i)
            if (title && !title.hovered)
                title.highlighted = false
        }
    }

    Menu {
        title: "ChatNivolt"
        onClosed: bar.clearHighlight()
        Action {
            text: bar.app.aboutTitle
            onTriggered: bar.app.aboutCommand()
        }
        MenuSeparator {}
        Action {
            text: qsTr("Settings…")
            shortcut: "Ctrl+,"
            onTriggered: bar.app.openSettings()
        }
        Action {
            text: qsTr("Check for Updates…")
            enabled: bar.app.checkForUpdatesViewModel.canCheckForUpdates
            onTriggered: bar.app.checkForUpdatesViewModel.checkForUpdates()
        }
        MenuSeparator {}
        Action {
            text: qsTr("Quit")
            shortcut: StandardKey.Quit
            onTriggered: Qt.quit()
        }
    }
    Menu {
        title: qsTr("Help")
        onClosed: bar.clearHighlight()
        // No window answers to "login", so this opens nothing.
        Action {
            text: qsTr("Open Login")
            onTriggered: bar.app.openWindow("login")
        }
    }
}
