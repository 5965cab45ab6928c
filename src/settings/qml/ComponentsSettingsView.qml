pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import ChatNivolt.Settings
import ChatNivolt.Engines

// The Components tab: the local model files, with import and delete.
Pane {
    id: pane
    required property ModelManager modelManager
    required property AudioModelManager audioModelManager

    function appear() { table.refreshSpeechModels() }

    readonly property real minimumWidth: 420

    padding: 20

    LocalModelTable {
        id: table
        modelManager: pane.modelManager
        audioModelManager: pane.audioModelManager
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            color: pane.palette.base
            border.color: pane.palette.mid
            clip: true

            TableHeader {
                id: columns
                anchors.top: parent.top
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.margins: 1
            }
            ListView {
                id: rows
                objectName: "modelTable"
                anchors.top: columns.bottom
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: 1
                model: table
                boundsBehavior: Flickable.StopAtBounds
                delegate: ModelRow {
                    width: ListView.view.width
                    onClicked: (row, modifiers) => table.select(row, modifiers)
                    onDownloadRequested: (name) => table.downloadSpeechModel(name)
                }
            }
        }
        RowLayout {
            Layout.margins: 10
            Layout.preferredHeight: 20
            spacing: 4
            ToolButton {
                objectName: "importButton"
                Accessible.name: qsTr("Import Model")
                icon.source: "qrc:/qt/qml/ChatNivolt/Settings/icons/plus.svg"
                icon.color: palette.buttonText
                implicitHeight: 24
                onClicked: picker.open()
            }
            ToolButton {
                objectName: "deleteButton"
                Accessible.name: qsTr("Delete Model")
                icon.source: "qrc:/qt/qml/ChatNivolt/Settings/icons/minus.svg"
                icon.color: palette.buttonText
                opacity: enabled ? 1 : 0.4
                implicitHeight: 24
                enabled: table.hasSelection
                onClicked: table.deleteSelectedModels()
            }
            // A model being copied in: the copy runs in the background. The
            // slot stays in the row, so the ring shows where it belongs.
            Item {
                implicitWidth: 14
                implicitHeight: 14
                Layout.leftMargin: 6
                ProgressRing {
                    objectName: "importProgress"
                    anchors.fill: parent
                    visible: pane.modelManager ? pane.modelManager.importing : false
                    value: pane.modelManager ? pane.modelManager.importProgress : 0
                }
            }
            Item { Layout.fillWidth: true }
        }
    }

    FileDialog {
        id: picker
        objectName: "modelPicker"
        title: "Import a Model"
        fileMode: FileDialog.OpenFile
        currentFolder: table.pickerFolder
        nameFilters: ["GGUF models (*.gguf)"]
        onAccepted: table.importPicked([selectedFile])
    }
}
