pragma ComponentBehavior: Bound
import QtQuick

// Stands in for the gradient border until it lands: a 6-point stroke of the
// theme's first colour on a rounded rectangle of radius 32. Takes no clicks.
Item {
    id: border

    property var colors: []
    property real speed: 0.4
    property bool running: false

    Rectangle {
        anchors.fill: parent
        radius: Math.min(32, height / 2)
        color: "transparent"
        border.width: 6
        border.color: border.colors.length > 0 ? border.colors[0] : "#7f5af0"
    }
}
