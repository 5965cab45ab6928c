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
        onPressed: bar.titlePressed = true
    }
    function clearHighlight() {
        for (let i = 0; i < bar.count; ++i) {
            const title = bar.itemAt(i)
            if (title && !title.hovered)
                title.highlighted = false
        }
    }

    // A menu that closes while the pointer is on its title (Escape, or a
    // command chosen with the keys) leaves the bar in menu mode: the next
    // title the pointer crosses opens by itself, and the click on it closes
    // it again. The title's own toggle takes the bar out of that mode; a
    // press on a title is that toggle already.
    property bool titlePressed: false
    function menuOpened() { bar.titlePressed = false }
    function menuClosed() {
        bar.clearHighlight()
        Qt.callLater(bar.leaveMenuMode) // qmllint disable type
    }
    function leaveMenuMode() {
        const pressed = bar.titlePressed
        bar.titlePressed = false
        if (pressed)
            return
        for (let i = 0; i < bar.count; ++i) {
            const title = bar.itemAt(i) as MenuBarItem
            if (title && title.hovered && title.highlighted && title.menu && !title.menu.visible) {
                // The toggle gives the title the keyboard; it goes back.
                const focused = bar.Window.activeFocusItem
                title.triggered()
                if (focused)
                    focused.forceActiveFocus()
            }
        }
    }

    Menu {
        title: "ChatNivolt"
        onOpened: bar.menuOpened()
        onClosed: bar.menuClosed()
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
        onOpened: bar.menuOpened()
        onClosed: bar.menuClosed()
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
        onOpened: bar.menuOpened()
        onClosed: bar.menuClosed()
        // No window answers to "login", so this opens nothing.
        Action {
            text: qsTr("Open Login")
            onTriggered: bar.app.openWindow("login")
        }
    }
}
