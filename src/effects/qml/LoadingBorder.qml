pragma ComponentBehavior: Bound
import QtQuick
import Qt5Compat.GraphicalEffects
import ChatNivolt.Effects

// The animated gradient seen only through a 6-point stroke of a rounded rectangle
// (corner radius 32) along this item's edge. The stroke is centred on the edge and
// the card under it is clipped to the same rounded rectangle, so what shows is
// the stroke's inner half: that is the mask. It takes no clicks.
Item {
    id: root

    property alias colors: gradient.colors
    property alias speed: gradient.speed
    property bool running: true

    readonly property real lineWidth: 6
    readonly property real cornerRadius: 32

    AnimatedMeshGradient {
        id: gradient
        anchors.fill: parent
        running: root.running && root.visible
        // Seen only through the mask below.
        drawn: false
    }

    // The mask covers what the gradient's texture covers: this item and the
    // gradient's margin around it.
    Item {
        id: ringArea
        x: gradient.texture.x
        y: gradient.texture.y
        width: gradient.texture.width
        height: gradient.texture.height
        visible: false

        Rectangle {
            x: -ringArea.x
            y: -ringArea.y
            width: root.width
            height: root.height
            radius: root.cornerRadius
            color: "transparent"
            border.width: root.lineWidth / 2
            border.color: "white"
            antialiasing: true
        }
    }

    OpacityMask {
        x: ringArea.x
        y: ringArea.y
        width: ringArea.width
        height: ringArea.height
        source: gradient.texture
        maskSource: ringArea
    }
}
