pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import ChatNivolt.Themes

// The prompt bar's menu button, drawn with the theme's image.
ToolButton {
    id: button

    property url iconSource
    property color tint: "black"
    property bool dark: false

    signal newConversation()
    signal settingsRequested()
    signal quitRequested()

    objectName: "quickMenuButton"
    implicitWidth: 25
    implicitHeight: 25
    padding: 0
    focusPolicy: Qt.NoFocus
    flat: true
    icon.source: button.iconSource
    icon.name: String(button.iconSource) === "" ? "open-menu-symbolic" : ""
    icon.width: 22
    icon.height: 22
    icon.color: "transparent"
    display: AbstractButton.IconOnly
    background: null
    onClicked: menu.popup(button, 0, button.height + 4)

    SchemePalette { id: colours; dark: button.dark }

    Menu {
        id: menu

        palette.window: colours.menu
        palette.windowText: button.tint
        palette.text: button.tint
        palette.buttonText: button.tint
        background: Rectangle {
            objectName: "panelCard"
            implicitWidth: 200
            radius: 6
            color: colours.menu
            border.color: colours.menuBorder
        }

        MenuItem {
            text: qsTr("New Conversation")
            icon.name: "list-add-symbolic"
            onTriggered: button.newConversation()
        }
        MenuSeparator {}
        MenuItem {
            objectName: "menuSettings"
            text: qsTr("Settings...")
            icon.name: "preferences-system-symbolic"
            onTriggered: button.settingsRequested()
        }
        MenuSeparator {}
        MenuItem {
            text: qsTr("Quit")
            icon.name: "application-exit-symbolic"
            onTriggered: button.quitRequested()
        }
    }
}
