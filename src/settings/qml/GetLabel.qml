pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import ChatNivolt.Themes

// The "GET" pill of the model table.
AbstractButton {
    id: pill
    readonly property bool dark: ViewSettings.dark
    implicitWidth: 50
    implicitHeight: 20
    hoverEnabled: true

    SchemePalette { id: colours }
    background: Rectangle {
        radius: 10
        color: pill.dark ? "white" : Qt.rgba(0.5, 0.5, 0.5, 0.2)
    }
    contentItem: Text {
        text: "GET"
        font.pointSize: 9
        font.weight: Font.Medium
        color: colours.accent
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
}
