pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ChatNivolt.Themes
import ChatNivolt.Settings

// Records a global shortcut for one hot-key name: click, then press the keys.
// Escape cancels, Backspace removes the shortcut.
FocusScope {
    id: root

    property alias name: recorder.name
    readonly property alias recording: recorder.recording
    readonly property alias shortcutText: recorder.shortcutText
    readonly property alias problemText: recorder.problemText

    implicitWidth: column.implicitWidth
    implicitHeight: column.implicitHeight

    HotKeyRecorderModel { id: recorder }
    SchemePalette { id: colours }

    ColumnLayout {
        id: column
        anchors.fill: parent
        spacing: 2

        // As tall as the problem text under the field, so the field stays
        // centred on its form row when a problem shows.
        Item {
            visible: problem.visible
            Layout.preferredHeight: problem.implicitHeight
        }
        RowLayout {
            spacing: 2
            Button {
                id: field
                objectName: "recorderField"
                Layout.preferredWidth: 170
                focus: true
                highlighted: recorder.recording
                text: recorder.recording ? (recorder.pendingText || qsTr("Press shortcut…"))
                                         : (recorder.hasShortcut ? recorder.shortcutText : qsTr("Record Shortcut"))
                onClicked: recorder.recording ? recorder.cancelRecording() : recorder.startRecording()
                onActiveFocusChanged: if (!activeFocus) recorder.cancelRecording()
                Keys.onPressed: event => {
                    event.accepted = recorder.handleKey(event.key, event.modifiers, event.nativeScanCode)
                }
                Keys.onReleased: event => recorder.handleKeyRelease(event.key, event.modifiers)
                // While recording, menu shortcuts such as Ctrl+Q are keys to record.
                Keys.onShortcutOverride: event => { event.accepted = recorder.recording }
            }
            ToolButton {
                objectName: "recorderClear"
                text: "\u2715"
                visible: recorder.hasShortcut && !recorder.recording
                Accessible.name: qsTr("Remove Shortcut")
                onClicked: recorder.clear()
            }
        }
        Label {
            id: problem
            objectName: "recorderProblem"
            Layout.maximumWidth: 260
            visible: text !== ""
            text: recorder.problemText
            color: colours.problem
            font.pixelSize: 11
            wrapMode: Text.Wrap
        }
    }
}
