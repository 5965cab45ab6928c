pragma ComponentBehavior: Bound
import QtQuick

// The panel's drop shadow, cast by its cards' outlines alone: the rounded
// rectangles in `cards` ({x, y, width, height, radius, opacity}, in this
// item's coordinates) drawn together, their alpha blurred with a Gaussian
// (radius 5, deviation 1.8) in two passes, tinted and moved down by
// `verticalOffset`. Every step keeps its result until the outlines change:
// what changes inside a card (a caret blinking, text coming in) draws that
// card alone, where a shadow cast by the content itself drew all of it again
// offscreen and blurred it twice, and then drew one more frame. The blur's
// shader is built with the program, so showing the panel compiles none.
Item {
    id: root

    property var cards: []
    property color color: Qt.rgba(0, 0, 0, 0.33)
    property real verticalOffset: 2

    readonly property real dpr: Screen.devicePixelRatio
    // Taps each side in device pixels, and the padding the blur spreads into.
    readonly property real radius: Math.floor(5 * dpr)
    readonly property real pad: radius
    readonly property real deviation: (radius + 1) / 3.3333
    // Transparent pixels come out at full strength a little sooner.
    readonly property real thickness: 0.98

    Item {
        id: outlines
        width: root.width
        height: root.height
        visible: false
        layer.enabled: true

        Repeater {
            model: root.cards
            delegate: Rectangle {
                required property var modelData
                x: modelData.x
                y: modelData.y
                width: modelData.width
                height: modelData.height
                radius: modelData.radius
                opacity: modelData.opacity
                antialiasing: true
                color: "black"
            }
        }
    }

    ShaderEffect {
        id: across
        x: -root.pad
        y: -root.pad
        width: root.width + 2 * root.pad
        height: root.height + 2 * root.pad
        visible: false
        layer.enabled: true
        blending: false

        property var source: outlines
        property size scale: Qt.size(width / Math.max(1, root.width), height / Math.max(1, root.height))
        property point offset: Qt.point(-root.pad / Math.max(1, root.width), -root.pad / Math.max(1, root.height))
        property point dirstep: Qt.point(1 / Math.max(1, root.width * root.dpr), 0)
        property color color: "white"
        property real radius: root.radius
        property real deviation: root.deviation
        property real thickness: root.thickness
        fragmentShader: "qrc:/qt/qml/ChatNivolt/Panel/shaders/shadowblur.frag.qsb"
    }

    ShaderEffect {
        objectName: "shadowBlur"
        x: -root.pad
        y: -root.pad + root.verticalOffset
        width: across.width
        height: across.height
        layer.enabled: true

        property var source: across
        property size scale: Qt.size(1, 1)
        property point offset: Qt.point(0, 0)
        property point dirstep: Qt.point(0, 1 / Math.max(1, height * root.dpr))
        property color color: root.color
        property real radius: root.radius
        property real deviation: root.deviation
        property real thickness: root.thickness
        fragmentShader: across.fragmentShader
    }
}
