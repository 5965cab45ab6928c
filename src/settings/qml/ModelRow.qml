pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import ChatNivolt.Settings

// One row of the model table: name with its icon, and the Info cell; the
// first row of a section carries the section's title above it.
Column {
    id: row
    required property int index
    required property string modelId
    required property string name
    required property string iconName
    required property int infoKind
    required property string infoText
    required property url link
    required property string progressText
    required property real progress
    required property bool selected
    required property string section
    required property bool sectionStart
    signal clicked(int row, int modifiers)
    signal downloadRequested(string name)

    objectName: "modelRow_" + name

    Label {
        visible: row.sectionStart
        text: row.section
        leftPadding: 10
        topPadding: 6
        bottomPadding: 2
        font.weight: Font.DemiBold
        font.pointSize: 9
        opacity: 0.6
    }
    Rectangle {
        width: row.width
        implicitHeight: 30
        color: row.selected ? row.palette.highlight : (row.index % 2 ? row.palette.alternateBase : "transparent")

        MouseArea {
            anchors.fill: parent
            onClicked: (mouse) => row.clicked(row.index, mouse.modifiers)
        }
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 10
            anchors.rightMargin: 10
            spacing: 6
            IconImage {
                name: row.iconName
                color: row.selected ? row.palette.highlightedText : row.palette.windowText
                sourceSize.width: 16
                sourceSize.height: 16
            }
            Label {
                text: row.name
                elide: Text.ElideRight
                color: row.selected ? row.palette.highlightedText : row.palette.text
                Layout.fillWidth: true
            }
            InfoCell {
                kind: row.infoKind
                text: row.infoText
                link: row.link
                progressText: row.progressText
                progress: row.progress
                textColor: row.selected ? row.palette.highlightedText : row.palette.text
                onDownloadRequested: row.downloadRequested(row.name)
            }
        }
    }
}
