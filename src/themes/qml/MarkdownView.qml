pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import ChatNivolt.Themes

// Selectable, read-only Markdown. The rendering happens off the GUI thread;
// the text item's own document is edited in place as the text grows.
Item {
    id: root

    property string text
    // Eleven fonts in role order (headings 1-6, body, code block, block
    // quote, table header, table body); empty for the view's own fonts.
    property var fontGroup: []
    property color inlineCodeTint: "#007aff"
    property string lightThemeName: "xcode"
    property string darkThemeName: "monokai-sublime"
    property bool darkMode: false

    readonly property real contentHeight: edit.contentHeight
    readonly property bool rendered: controller.rendered
    readonly property alias controller: controller

    implicitHeight: edit.contentHeight

    TextEdit {
        id: edit
        width: root.width
        readOnly: true
        selectByMouse: true
        persistentSelection: true
        wrapMode: TextEdit.Wrap
        textFormat: TextEdit.RichText
        color: root.darkMode ? "#d1d5db" : "#374151"
        selectionColor: root.darkMode ? "#3a5f9a" : "#b3d4ff"
        selectedTextColor: color
        onLinkActivated: link => controller.openLink(link)

        HoverHandler {
            cursorShape: edit.hoveredLink !== "" ? Qt.PointingHandCursor : Qt.IBeamCursor
        }
    }

    MarkdownViewController {
        id: controller
        document: edit.textDocument
        text: root.text
        fontGroup: root.fontGroup
        inlineCodeTint: root.inlineCodeTint
        lightThemeName: root.lightThemeName
        darkThemeName: root.darkThemeName
        darkMode: root.darkMode
    }

    Repeater {
        model: controller.codeBlocks
        delegate: ToolButton {
            id: copyButton
            required property int index
            required property int position
            property bool copied: false

            // The top right corner of the block's first line.
            x: root.width - width - 4
            y: {
                edit.contentHeight; edit.width;  // follow the layout
                return edit.positionToRectangle(position).y + 2;
            }
            height: 22
            font.pixelSize: 11
            text: copied ? qsTr("Copied") : qsTr("Copy")
            opacity: hovered || copied ? 1 : 0.7
            onClicked: {
                controller.copyCode(index);
                copied = true;
                copiedTimer.restart();
            }
            Timer {
                id: copiedTimer
                interval: 1500
                onTriggered: copyButton.copied = false
            }
        }
    }
}
