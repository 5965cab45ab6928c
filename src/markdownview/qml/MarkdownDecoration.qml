pragma ComponentBehavior: Bound
import QtQuick
import ChatNivolt.Themes

// One decoration of a MarkdownView: a code panel with its copy button, or a
// thin rule, over the lines it covers. The panel lies behind the text; the
// button lives in `buttonLayer`, above the text, which would take its clicks.
Item {
    id: decoration

    required property int decorationIndex
    required property int kind   // 0 code block, 1 rule
    required property color color
    required property real lineTop      // of the lines covered
    required property real linesHeight
    // An item above the text with the view's coordinates.
    property Item buttonLayer: null

    signal copyRequested(int index)

    readonly property bool isCode: kind === 0

    objectName: isCode ? "codePanel" : "rule"

    y: isCode ? lineTop - 6 : lineTop + linesHeight / 2
    height: isCode ? linesHeight + 12 : 1

    SchemePalette { id: colours; dark: decoration.color.hslLightness < 0.5 }

    Rectangle {
        anchors.fill: parent
        color: decoration.color
        radius: decoration.isCode ? 6 : 0
    }

    // Drawn as the style's tool button with this background would be, without
    // loading Qt Quick Controls for every answer.
    Rectangle {
        id: copyButton
        property bool copied: false
        readonly property string text: copied ? qsTr("Copied") : qsTr("Copy")
        readonly property bool hovered: pointer.containsMouse
        signal clicked()
        objectName: "copyCodeButton"
        parent: decoration.buttonLayer ? decoration.buttonLayer : decoration
        visible: decoration.isCode
        x: decoration.x + decoration.width - width - 2
        y: (parent === decoration ? 0 : decoration.y) + 2
        width: label.implicitWidth + 12
        height: 22
        Accessible.role: Accessible.Button
        Accessible.name: copied ? qsTr("Copied") : qsTr("Copy Code")
        Accessible.onPressAction: copyButton.clicked()
        // On the panel's own colour, so the end of a long first line goes
        // under the button instead of running through its label.
        radius: 4
        color: decoration.color
        border.width: 1
        border.color: Qt.rgba(colours.copyButtonText.r, colours.copyButtonText.g, colours.copyButtonText.b,
                              copyButton.hovered || copyButton.copied ? 0.5 : 0.2)
        opacity: hovered || copied ? 1 : 0.75
        Text {
            id: label
            // Laid out as the style's label was: across the padded width, centred.
            x: 6
            width: parent.width - 12
            anchors.verticalCenter: parent.verticalCenter
            anchors.alignWhenCentered: false
            horizontalAlignment: Text.AlignHCenter
            text: copyButton.text
            font.pixelSize: 11
            color: colours.copyButtonText
        }
        MouseArea {
            id: pointer
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: copyButton.clicked()
        }
        onClicked: {
            decoration.copyRequested(decoration.decorationIndex);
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
