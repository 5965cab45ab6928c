pragma ComponentBehavior: Bound
import QtQuick
import ChatNivolt.Effects

// A slowly drifting, softly blurred field of coloured blobs, drawn by one
// shader built with the program. Where each blob goes, and where it is on its
// spring on the way, is decided by BlobModel; the blur, min(width, height)^0.75
// strong, is stood in for by each blob's soft fall-off and by the field fading
// out across its edges, `margin` points past them.
// With a `lineWidth`, only the inner half of a stroke that wide along the
// edge, with corners of `cornerRadius`, is drawn, and nothing past the edge.
Item {
    id: root

    property var colors: []
    property real speed: 0.4
    // False stops every blob timer; the panel also stops them by hiding.
    property bool running: true
    property real lineWidth: 0
    property real cornerRadius: 0
    readonly property real margin: lineWidth > 0 ? 0 : 8

    // The width of the blur in points, matched to the look of the field when it
    // was blurred at a quarter of its size with a pyramid of levels. The shader
    // blurs with two Gaussians added, their deviations (`wide`, `narrow`) fixed
    // shares of it.
    readonly property real blur: {
        const level = Math.sqrt(Math.pow(Math.min(width, height), 0.75) / 64) * 1.2 - 0.5;
        return 4 * 64 * Math.pow(Math.max(0, level + 0.2) / 1.2, 2);
    }

    BlobModel {
        id: blobs
        colors: root.colors
        speed: root.speed
        size: Qt.size(root.width, root.height)
        running: root.running && root.visible && root.Window.window !== null
                 && root.Window.window.visible
    }

    ShaderEffect {
        x: -root.margin
        y: -root.margin
        width: root.width + 2 * root.margin
        height: root.height + 2 * root.margin

        readonly property var shapes: blobs.shownShapes
        readonly property var tints: blobs.shownColors
        readonly property vector4d none: Qt.vector4d(0, 0, 0, 0)

        property size fieldSize: Qt.size(root.width, root.height)
        property size drawnSize: Qt.size(width, height)
        property point drawnOrigin: Qt.point(x, y)
        property real wide: Math.max(0.01, 0.475 * root.blur)
        property real narrow: Math.max(0.01, 0.09 * root.blur)
        property real lineWidth: root.lineWidth
        property real cornerRadius: root.cornerRadius
        property real dpr: Screen.devicePixelRatio
        // The shader has room for eight blobs, as many as the themes have colours.
        property vector4d shape0: shapes.length > 0 ? shapes[0] : none
        property vector4d shape1: shapes.length > 1 ? shapes[1] : none
        property vector4d shape2: shapes.length > 2 ? shapes[2] : none
        property vector4d shape3: shapes.length > 3 ? shapes[3] : none
        property vector4d shape4: shapes.length > 4 ? shapes[4] : none
        property vector4d shape5: shapes.length > 5 ? shapes[5] : none
        property vector4d shape6: shapes.length > 6 ? shapes[6] : none
        property vector4d shape7: shapes.length > 7 ? shapes[7] : none
        property vector4d color0: tints.length > 0 ? tints[0] : none
        property vector4d color1: tints.length > 1 ? tints[1] : none
        property vector4d color2: tints.length > 2 ? tints[2] : none
        property vector4d color3: tints.length > 3 ? tints[3] : none
        property vector4d color4: tints.length > 4 ? tints[4] : none
        property vector4d color5: tints.length > 5 ? tints[5] : none
        property vector4d color6: tints.length > 6 ? tints[6] : none
        property vector4d color7: tints.length > 7 ? tints[7] : none
        fragmentShader: "qrc:/qt/qml/ChatNivolt/Effects/shaders/meshgradient.frag.qsb"
    }
}
