pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls

// The "GET" pill of the model table.
AbstractButton {
    id: pill
    // Dark when the window shows the dark scheme.
    readonly property bool dark: palette.window.hslLightness < palette.windowText.hslLightness
    implicitWidth: 50
    implicitHeight: 20
    hoverEnabled: true
    background: Rectangle {
        radius: 10
        color: pill.dark ? "white" : Qt.rgba(0.5, 0.5, 0.5, 0.2)
    }
    contentItem: Text {
        text: "GET"
        font.pointSize: 9
        font.weight: Font.Medium
        color: "#007AFF"
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
}
