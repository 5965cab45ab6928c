import QtQuick

// The panel's drop shadow as a layer effect: the source's alpha blurred with a
// Gaussian (radius 5, deviation 1.8) in two passes, tinted, moved down by
// `verticalOffset`, with the source drawn over it. The blur's shader is built
// with the program, so showing the panel compiles none.
Item {
    id: root

    // Given by `layer.effect`: the item whose layer this draws.
    property var source
    property color color: Qt.rgba(0, 0, 0, 0.33)
    property real verticalOffset: 2

    readonly property real dpr: Screen.devicePixelRatio
    // Taps each side in device pixels, and the padding the blur spreads into.
    readonly property real radius: Math.floor(5 * dpr)
    readonly property real pad: radius
    readonly property real deviation: (radius + 1) / 3.3333
    // Transparent pixels come out at full strength a little sooner.
    readonly property real thickness: 0.98

    ShaderEffect {
        id: across
        x: -root.pad
        y: -root.pad
        width: root.width + 2 * root.pad
        height: root.height + 2 * root.pad
        visible: false
        layer.enabled: true
        blending: false

        property var source: root.source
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
        x: -root.pad
        y: -root.pad + root.verticalOffset
        width: across.width
        height: across.height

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

    // The source itself, over its shadow.
    ShaderEffect {
        anchors.fill: parent
        property var source: root.source
    }
}
