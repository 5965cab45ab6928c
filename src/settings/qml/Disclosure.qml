pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A folded group: a title with a chevron; a click unfolds the content.
ColumnLayout {
    id: disclosure
    property string title
    property bool expanded: false
    default property alias content: body.data

    spacing: 10

    AbstractButton {
        id: toggle
        objectName: "disclosureToggle"
        Layout.fillWidth: true
        implicitHeight: 24
        onClicked: disclosure.expanded = !disclosure.expanded
        contentItem: RowLayout {
            spacing: 6
            Label {
                text: "\u203A"
                font.pixelSize: 16
                color: disclosure.palette.windowText
                rotation: disclosure.expanded ? 90 : 0
                Behavior on rotation { NumberAnimation { duration: 120 } }
            }
            Label {
                text: disclosure.title
                font.weight: Font.Medium
                color: disclosure.palette.windowText
                Layout.fillWidth: true
            }
        }
    }
    Item {
        id: body
        visible: disclosure.expanded
        Layout.fillWidth: true
        implicitHeight: childrenRect.height
    }
}
