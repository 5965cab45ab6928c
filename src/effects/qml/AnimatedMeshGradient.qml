pragma ComponentBehavior: Bound
import QtQuick
import Qt5Compat.GraphicalEffects
import ChatNivolt.Effects

// A slowly drifting, blurred field of coloured blobs. Where each blob goes is
// decided by BlobModel; here each blob follows its targets on a spring and the
// whole field is blurred by min(width, height)^0.75.
Item {
    id: root

    property var colors: []
    property real speed: 0.4
    // False stops every blob timer; the panel also stops them by hiding.
    property bool running: true

    BlobModel {
        id: blobs
        colors: root.colors
        speed: root.speed
        size: Qt.size(root.width, root.height)
        running: root.running && root.visible && root.Window.window !== null
                 && root.Window.window.visible
    }

    component BlobSpring: SpringAnimation {
        spring: blobs.springConstant
        damping: blobs.springDamping
        epsilon: 0.0005
    }

    Item {
        id: field
        anchors.fill: parent
        visible: false

        Repeater {
            model: blobs
            delegate: RadialGradient {
                id: blob

                required property color blobColor
                required property real centerX
                required property real centerY
                required property real radiusX
                required property real radiusY
                required property real blobOpacity

                property real cx: centerX
                property real cy: centerY
                property real rx: radiusX
                property real ry: radiusY
                Behavior on cx { BlobSpring {} }
                Behavior on cy { BlobSpring {} }
                Behavior on rx { BlobSpring {} }
                Behavior on ry { BlobSpring {} }
                Behavior on opacity { BlobSpring {} }

                anchors.fill: parent
                opacity: blobOpacity
                horizontalOffset: (cx - 0.5) * width
                verticalOffset: (cy - 0.5) * height
                horizontalRadius: rx * width
                verticalRadius: ry * height
                // Solid to 90 % of the radius, then fading out in the same hue.
                gradient: Gradient {
                    GradientStop { position: 0.0; color: blob.blobColor }
                    GradientStop { position: 0.9; color: blob.blobColor }
                    GradientStop {
                        position: 1.0
                        color: Qt.rgba(blob.blobColor.r, blob.blobColor.g, blob.blobColor.b, 0)
                    }
                }
            }
        }
    }

    FastBlur {
        anchors.fill: parent
        source: field
        radius: Math.pow(Math.min(root.width, root.height), 0.75)
        // Blur into transparency at the edges rather than repeating them.
        transparentBorder: true
    }
}
