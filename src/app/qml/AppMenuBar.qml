pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import ChatNivolt.App

// The menu commands of the settings and About windows.
MenuBar {
    id: bar

    required property ChatNivoltApp app

    // The bar lights a title under the pointer and leaves it lit, also once
    // its menu closed with Escape: a title stays lit only while its menu is
    // open or the pointer is on it.
    delegate: MenuBarItem {
        onHoveredChanged: if (!hovered && !(menu && menu.visible)) highlighted = false
    }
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
            shortcut: StandardKey.Quit // qmllint disable unqualified
            onTriggered: Qt.quit()
        }
    }
    Menu {
        title: qsTr("File")
        onClosed: bar.clearHighlight()
        // Also where no title bar offers a close button (an X server
        // without a window manager).
        Action {
            text: qsTr("Close")
            shortcut: StandardKey.Close // qmllint disable unqualified
            onTriggered: bar.Window.window.close()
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
