pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import ChatNivolt.Themes

// One colour-scheme choice: its picture, outlined in blue when chosen, and
// its title below.
AbstractButton {
    id: button
    property string title
    property url image
    property bool isSelected

    hoverEnabled: true
    implicitWidth: Math.max(picture.width, caption.implicitWidth)
    implicitHeight: picture.height + 4 + caption.implicitHeight

    SchemePalette { id: colours }

    contentItem: Item { // qmllint disable deferred-property-id
        Rectangle {
            id: picture
            anchors.horizontalCenter: parent.horizontalCenter
            width: 68
            height: 46
            radius: 7
            clip: true
            color: "transparent"
            Image {
                anchors.fill: parent
                source: button.image
                fillMode: Image.PreserveAspectCrop
            }
            Rectangle {
                anchors.fill: parent
                radius: 7
                color: "transparent"
                border.width: 3
                border.color: button.isSelected ? colours.accent : "transparent"
            }
        }
        Label {
            id: caption
            anchors.top: picture.bottom
            anchors.topMargin: 4
            anchors.horizontalCenter: parent.horizontalCenter
            text: button.title
            font.pointSize: 10
            color: button.palette.windowText
            opacity: button.isSelected ? 1.0 : 0.6
        }
    }
}
