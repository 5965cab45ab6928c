pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// One group of a grouped form: a header above a rounded box of rows.
ColumnLayout {
    id: section
    property string title
    default property alias rows: box.data

    spacing: 6
    Layout.fillWidth: true

    Label {
        visible: section.title.length > 0
        text: section.title
        font.weight: Font.DemiBold
        color: section.palette.windowText
        opacity: 0.7
        leftPadding: 4
    }
    Rectangle {
        Layout.fillWidth: true
        // As wide as its rows, so a window at its smallest still shows them whole.
        implicitWidth: box.implicitWidth + 16
        implicitHeight: box.implicitHeight + 16
        radius: 8
        color: Qt.lighter(section.palette.window, section.palette.window.hslLightness < 0.5 ? 1.35 : 1.03)
        border.color: Qt.rgba(section.palette.windowText.r, section.palette.windowText.g,
                              section.palette.windowText.b, 0.12)
        ColumnLayout {
            id: box
            anchors.fill: parent
            anchors.margins: 8
            spacing: 8
        }
    }
}
