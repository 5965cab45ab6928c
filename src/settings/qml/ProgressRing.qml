pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Shapes

// A small circular progress indicator of a value out of 1.
Shape {
    id: ring
    property real value
    implicitWidth: 14
    implicitHeight: 14
    ShapePath {
        strokeColor: ring.palette.highlight
        strokeWidth: 2
        fillColor: "transparent"
        capStyle: ShapePath.RoundCap
        PathAngleArc {
            centerX: ring.width / 2
            centerY: ring.height / 2
            radiusX: ring.width / 2 - 1
            radiusY: ring.height / 2 - 1
            startAngle: -90
            sweepAngle: 360 * Math.max(0, Math.min(1, ring.value))
        }
    }
}
