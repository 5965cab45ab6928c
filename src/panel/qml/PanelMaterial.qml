pragma ComponentBehavior: Bound
import QtQuick

// A card's translucent backing. Opaque when nothing composites the window,
// where translucent pixels would turn black.
Rectangle {
    id: material

    property bool dark: false
    property bool compositing: true
    // The darker material of the local card's bar.
    property bool bar: false

    objectName: "panelCard"
    color: {
        const alpha = compositing ? (bar ? 0.9 : 0.82) : 1
        if (dark)
            return bar ? Qt.rgba(0.11, 0.11, 0.12, alpha) : Qt.rgba(0.17, 0.17, 0.18, alpha)
        return Qt.rgba(0.97, 0.97, 0.97, alpha)
    }
    // Half-covered edge pixels would darken without a compositor.
    antialiasing: compositing
    border.width: compositing ? 1 : 0
    border.color: dark ? Qt.rgba(1, 1, 1, 0.08) : Qt.rgba(0, 0, 0, 0.06)
}
