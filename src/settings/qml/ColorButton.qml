pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls

// One inline-code tint: a filled circle with a white dot when chosen.
AbstractButton {
    id: button
    property color color
    property bool isSelected
    property string tooltip

    hoverEnabled: true
    implicitWidth: 20
    implicitHeight: 20
    ToolTip.visible: hovered && tooltip.length > 0
    ToolTip.text: tooltip
    ToolTip.delay: 500

    contentItem: Item {
        Rectangle {
            anchors.fill: parent
            radius: width / 2
            color: button.color
        }
        Rectangle {
            anchors.centerIn: parent
            width: 7
            height: 7
            radius: 3.5
            color: button.isSelected ? "white" : "transparent"
        }
    }
}
