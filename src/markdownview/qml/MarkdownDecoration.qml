pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import ChatNivolt.Themes

// One decoration of a MarkdownView: a code panel with its copy button, or a
// thin rule, over the lines it covers.
Item {
    id: decoration

    required property int index
    required property int kind   // 0 code block, 1 rule
    required property color color
    required property real lineTop      // of the lines covered
    required property real linesHeight

    signal copyRequested(int index)

    readonly property bool isCode: kind === 0

    y: isCode ? lineTop - 6 : lineTop + linesHeight / 2
    height: isCode ? linesHeight + 12 : 1

    SchemePalette { id: colours; dark: decoration.color.hslLightness < 0.5 }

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
        palette.buttonText: colours.copyButtonText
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
