pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls

// One decoration of a MarkdownView: a code panel with its copy button, or a
// thin rule. Placed over the characters it covers in `textItem`.
Item {
    id: decoration

    required property int index
    required property int kind   // 0 code block, 1 rule
    required property int start
    required property int end
    required property color color
    required property TextEdit textItem

    signal copyRequested(int index)

    readonly property bool isCode: kind === 0
    // Re-read when the text is laid out again.
    readonly property rect first: {
        textItem.contentHeight; textItem.width;
        return textItem.positionToRectangle(start);
    }
    readonly property rect last: {
        textItem.contentHeight; textItem.width;
        return textItem.positionToRectangle(end);
    }

    y: isCode ? first.y - 6 : first.y + first.height / 2
    height: isCode ? last.y + last.height - first.y + 12 : 1

    Rectangle {
        anchors.fill: parent
        color: decoration.color
        radius: decoration.isCode ? 6 : 0
    }

    ToolButton {
        id: copyButton
        property bool copied: false
        visible: decoration.isCode
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 2
        height: 22
        font.pixelSize: 11
        palette.buttonText: decoration.color.hslLightness < 0.5 ? "#e5e5e5" : "#333333"
        text: copied ? qsTr("Copied") : qsTr("Copy")
        opacity: hovered || copied ? 1 : 0.6
        onClicked: {
            decoration.copyRequested(decoration.index);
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
