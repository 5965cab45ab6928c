pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ChatNivolt.Settings

// Records a global shortcut for one hot-key name: click, then press the keys.
// Escape cancels, Backspace removes the shortcut.
FocusScope {
    id: root

    property alias name: recorder.name
    readonly property alias recording: recorder.recording
    readonly property alias shortcutText: recorder.shortcutText
    readonly property alias problemText: recorder.problemText

    // The problem is shown by the form, on a line of its own.
    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight

    HotKeyRecorderModel { id: recorder }
    RowLayout {
        id: row
        anchors.fill: parent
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
            readonly property bool offered: recorder.hasShortcut && !recorder.recording
            text: "\u2715"
            // Hidden but keeping its place, so the field does not jump
            // sideways when recording starts.
            enabled: offered
            opacity: offered ? 1 : 0
            Accessible.ignored: !offered
            Accessible.name: qsTr("Remove Shortcut")
            onClicked: recorder.clear()
        }
    }
}
