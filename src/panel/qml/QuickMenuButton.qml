pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import ChatNivolt.Themes
import QtQuick.Controls.impl
import QtQuick.Layouts

// The prompt bar's menu button, drawn with the theme's image.
ToolButton {
    id: button

    property url iconSource
    property color tint: "black"
    property bool dark: false

    signal newConversation()
    signal settingsRequested()
    signal quitRequested()
    // The menu closed, by a choice or without one.
    signal menuClosed()

    objectName: "quickMenuButton"
    Accessible.name: qsTr("Quick Menu")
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
    // An entry with its key hint at the trailing edge. The keys themselves are
    // the chat view's shortcuts, one set for both cards, so none compete.
    component HintedItem: MenuItem {
        id: item
        property string hint
        contentItem: RowLayout {
            spacing: 12
            IconLabel {
                Layout.fillWidth: true
                spacing: item.spacing
                display: item.display
                alignment: Qt.AlignLeft
                // Symbolic icons in the text colour, so they show on dark too.
                icon.name: item.icon.name
                icon.width: item.icon.width
                icon.height: item.icon.height
                icon.color: item.highlighted ? item.palette.highlightedText : item.palette.text
                text: item.text
                font: item.font
                color: item.highlighted ? item.palette.highlightedText : item.palette.text
            }
            Label {
                text: item.hint
                font: item.font
                color: item.highlighted ? item.palette.highlightedText : item.palette.text
                opacity: 0.6
            }
        }
    }

    Menu {
        id: menu
        objectName: "quickMenu"
        onClosed: button.menuClosed()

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

        HintedItem {
            text: qsTr("New Conversation")
            hint: "Ctrl+N"
            icon.name: "list-add-symbolic"
            onTriggered: button.newConversation()
        }
        MenuSeparator {}
        HintedItem {
            objectName: "menuSettings"
            text: qsTr("Settings...")
            hint: "Ctrl+,"
            icon.name: "preferences-system-symbolic"
            onTriggered: button.settingsRequested()
        }
        MenuSeparator {}
        HintedItem {
            text: qsTr("Quit")
            hint: "Ctrl+Q"
            icon.name: "application-exit-symbolic"
            onTriggered: button.quitRequested()
        }
    }
}
