pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Column titles of the model table.
Rectangle {
    implicitHeight: 26
    color: palette.alternateBase
    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        Label { text: "Name"; font.weight: Font.DemiBold; Layout.fillWidth: true }
        Label { text: "Info"; font.weight: Font.DemiBold }
    }
    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: parent.palette.mid
    }
}
