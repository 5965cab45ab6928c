import QtQuick
import QtQuick.Dialogs
import ChatNivolt.Panel

// The file importer, made only while it is asked for: Qt Quick Dialogs cost
// the program a megabyte and a half resident from start-up on.
FileDialog {
    id: importer

    required property ChatViewModel vm
    // Told whether the dialog is on screen: the loader that made it.
    required property var owner

    fileMode: FileDialog.OpenFiles
    nameFilters: [qsTr("Text and source files (*.txt *.md *.c *.h *.cpp *.hpp *.py *.js *.ts *.go *.rs *.java *.sh *.swift *.json *.xml *.csv)"),
        qsTr("All files (*)")]
    onAccepted: {
        for (const url of importer.selectedFiles)
            importer.vm.addAttachment(url)
    }
    onVisibleChanged: importer.owner.shown = importer.visible
    Component.onCompleted: open()
}
