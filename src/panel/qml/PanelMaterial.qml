pragma ComponentBehavior: Bound
import QtQuick
import ChatNivolt.Panel

// A card's translucent backing. Opaque when nothing composites the window,
// where translucent pixels would turn black; there a hairline of the
// separator colour keeps a dark card apart from a dark window behind it.
// A press-and-drag on the backing moves the window; a click stays a click.
Rectangle {
    id: material

    property bool dark: false
    property bool compositing: true
    // The darker material of the local card's bar.
    property bool bar: false
    readonly property color separator: dark ? Qt.rgba(1, 1, 1, 0.16) : Qt.rgba(0, 0, 0, 0.12)

    objectName: "panelCard"
    color: {
        const alpha = compositing ? (bar ? WindowMaterial.barAlpha : WindowMaterial.alpha) : 1
        if (dark)
            return bar ? Qt.rgba(0.11, 0.11, 0.12, alpha) : Qt.rgba(0.17, 0.17, 0.18, alpha)
        return Qt.rgba(0.97, 0.97, 0.97, alpha)
    }
    // Half-covered edge pixels would darken without a compositor.
    antialiasing: compositing
    border.width: compositing ? 1 : 0
    border.color: dark ? Qt.rgba(1, 1, 1, 0.08) : Qt.rgba(0, 0, 0, 0.06)

    // Without a compositor the window's shape cuts the outermost pixel, so
    // the outline lies one pixel in.
    Rectangle {
        anchors.fill: parent
        anchors.margins: 1
        visible: !material.compositing
        radius: Math.max(0, material.radius - 1)
        color: "transparent"
        border.width: 1
        border.color: material.separator
    }

    DragHandler {
        target: null
        // The window manager moves the window from here on.
        onActiveChanged: if (active && material.Window.window) material.Window.window.startSystemMove()
    }
}
