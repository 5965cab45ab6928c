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
    }

    ShaderEffectSource {
        id: gradientTexture
        anchors.fill: parent
        sourceItem: gradient
        hideSource: true
        visible: false
    }

    Rectangle {
        id: ring
        anchors.fill: parent
        visible: false
        radius: root.cornerRadius
        color: "transparent"
        border.width: root.lineWidth / 2
        border.color: "white"
        antialiasing: true
    }

    OpacityMask {
        anchors.fill: parent
        source: gradientTexture
        maskSource: ring
    }
}
