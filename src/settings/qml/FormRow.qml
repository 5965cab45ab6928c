pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// One labelled row of a form: the label at the leading edge, the controls at
// the trailing edge.
RowLayout {
    id: row
    property string label
    default property alias controls: holder.data

    Layout.fillWidth: true
    Layout.minimumHeight: 28
    spacing: 12

    Label {
        text: row.label
        color: row.palette.windowText
        Layout.alignment: Qt.AlignVCenter
    }
    Item { Layout.fillWidth: true }
    RowLayout {
        id: holder
        spacing: 8
        Layout.alignment: Qt.AlignVCenter | Qt.AlignRight
    }
}
