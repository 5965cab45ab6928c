pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ChatNivolt.Settings

// The Info cell of a model row: size on disk, a link to the model hub, the
// progress of a download, or a button that starts one.
RowLayout {
    id: cell
    property int kind
    property string text
    property url link
    property string progressText
    property real progress
    property color textColor
    signal downloadRequested()

    spacing: 6
    Layout.alignment: Qt.AlignRight | Qt.AlignVCenter

    Label {
        objectName: "infoText"
        text: cell.text
        color: cell.textColor
    }
    GetLabel {
        visible: cell.kind === LocalModelTable.Link
        onClicked: Qt.openUrlExternally(cell.link)
    }
    GetLabel {
        visible: cell.kind === LocalModelTable.Get
        onClicked: cell.downloadRequested()
    }
    RowLayout {
        visible: cell.kind === LocalModelTable.Progress
        Layout.maximumWidth: 75
        spacing: 4
        Label { text: cell.progressText; color: cell.textColor }
        ProgressRing { value: cell.progress }
    }
}
