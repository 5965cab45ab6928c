import QtQuick
import ChatNivolt.Effects

// The animated gradient seen only through a 6-point stroke of a rounded rectangle
// (corner radius 32) along this item's edge. The stroke is centred on the edge and
// the card under it is clipped to the same rounded rectangle, so what shows is
// the stroke's inner half. It takes no clicks.
AnimatedMeshGradient {
    lineWidth: 6
    cornerRadius: 32
}
