pragma ComponentBehavior: Bound
import QtQuick
import Qt5Compat.GraphicalEffects
import ChatNivolt.Effects

// A slowly drifting, blurred field of coloured blobs. Where each blob goes, and
// where it is on its spring on the way, is decided by BlobModel; the
// whole field is blurred by min(width, height)^0.75, spreading `margin` past
// its edges.
// The blur leaves no detail finer than a few points, so the field is drawn and
// blurred at a quarter of the size, then stretched with linear filtering: a
// frame of the animation fills a sixteenth of the pixels.
Item {
    id: root

    property var colors: []
    property real speed: 0.4
    // False stops every blob timer; the panel also stops them by hiding.
    property bool running: true
    // False: only `texture` is drawn, by an effect that uses it.
    property bool drawn: true
    // The blurred field, margins included: it covers this item and `margin`
    // points around it.
    readonly property alias texture: stretched
    readonly property real margin: pad * reduction

    readonly property real reduction: 4
    // Room around the small field in its own pixels, so the stretched edge
    // blends with the blur beyond it instead of repeating the last pixel.
    readonly property real pad: 2
    // FastBlur picks its pyramid level from the radius: at a quarter of the
    // size the same blur is close to two levels lower (0.3 of its level
    // measure; 0.2 a level), which matched the full-size border best.
    readonly property real smallRadius: {
        const level = Math.sqrt(Math.pow(Math.min(width, height), 0.75) / 64) * 1.2 - 0.5;
        return 64 * Math.pow(Math.max(0, level + 0.2) / 1.2, 2);
    }

    BlobModel {
        id: blobs
        colors: root.colors
        speed: root.speed
        size: Qt.size(root.width, root.height)
        running: root.running && root.visible && root.Window.window !== null
                 && root.Window.window.visible
    }

    Item {
        id: small
        width: Math.ceil(root.width / root.reduction) + 2 * root.pad
        height: Math.ceil(root.height / root.reduction) + 2 * root.pad
        visible: false

        Item {
            id: field
            x: root.pad
            y: root.pad
            width: root.width / root.reduction
            height: root.height / root.reduction
            visible: false

            Repeater {
                model: blobs
                delegate: RadialGradient {
                    id: blob

                    required property color blobColor
                    // Where the blob is now, on its way to its target.
                    required property real shownCenterX
                    required property real shownCenterY
                    required property real shownRadiusX
                    required property real shownRadiusY
                    required property real shownOpacity

                    anchors.fill: parent
                    opacity: shownOpacity
                    horizontalOffset: (shownCenterX - 0.5) * width
                    verticalOffset: (shownCenterY - 0.5) * height
                    horizontalRadius: shownRadiusX * width
                    verticalRadius: shownRadiusY * height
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
            anchors.fill: field
            source: field
            radius: root.smallRadius
            // Blur into transparency at the edges rather than repeating them.
            transparentBorder: true
        }
    }

    ShaderEffectSource {
        id: stretched
        x: -root.margin
        y: -root.margin
        width: small.width * root.reduction
        height: small.height * root.reduction
        sourceItem: small
        visible: root.drawn
        smooth: true
    }
}
