pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import ChatNivolt.Themes

// The prompt bar's menu. Made at the first click of its button, so a panel
// whose menu is never opened loads none of Qt Quick Controls for it.
Menu {
    id: menu

    property color tint: "black"
    property bool dark: false

    signal newConversation()
    signal settingsRequested()
    signal quitRequested()

    objectName: "quickMenu"

    SchemePalette { id: colours; dark: menu.dark }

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

    palette.window: colours.menu
    palette.windowText: menu.tint
    palette.text: menu.tint
    palette.buttonText: menu.tint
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
        onTriggered: menu.newConversation()
    }
    MenuSeparator {}
    HintedItem {
        objectName: "menuSettings"
        text: qsTr("Settings...")
        hint: "Ctrl+,"
        icon.name: "preferences-system-symbolic"
        onTriggered: menu.settingsRequested()
    }
    MenuSeparator {}
    HintedItem {
        text: qsTr("Quit")
        hint: "Ctrl+Q"
        icon.name: "application-exit-symbolic"
        onTriggered: menu.quitRequested()
    }
}
