import QtQuick
import QtTest
import ChatNivolt.Settings

Item {
    width: 400
    height: 200

    HotKeyRecorder { id: recorder; name: "showFloatingPanel" }
    // A window shortcut such as the menu's Quit.
    Shortcut { id: quit; sequence: "Ctrl+Q"; property int fired: 0; onActivated: fired++ }

    TestCase {
        name: "HotKeyRecorder"
        when: windowShown

        function field() { return findChild(recorder, "recorderField") }

        function test_recordsPressedKeys() {
            compare(field().text, "Ctrl+Shift+Return")
            mouseClick(field())
            verify(recorder.recording)
            compare(field().text, "Press shortcut…")
            keyPress(Qt.Key_Control, Qt.ControlModifier)
            keyPress(Qt.Key_Alt, Qt.ControlModifier | Qt.AltModifier)
            compare(field().text, "Ctrl+Alt+")
            keyClick(Qt.Key_K, Qt.ControlModifier | Qt.AltModifier)
            keyRelease(Qt.Key_Alt, Qt.ControlModifier | Qt.AltModifier)
            keyRelease(Qt.Key_Control, Qt.ControlModifier)
            verify(!recorder.recording)
            compare(field().text, "Ctrl+Alt+K")

            // Escape while recording keeps what was there.
            mouseClick(field())
            keyClick(Qt.Key_Escape)
            verify(!recorder.recording)
            compare(field().text, "Ctrl+Alt+K")

            // Recording keeps the recorder's width, so a form that lines it
            // up at its trailing edge keeps the field where it was.
            const clear = findChild(recorder, "recorderClear")
            const width = recorder.implicitWidth
            mouseClick(field())
            verify(recorder.recording)
            compare(recorder.implicitWidth, width)
            compare(clear.opacity, 0)
            verify(!clear.enabled)
            keyClick(Qt.Key_Escape)

            mouseClick(clear)
            compare(field().text, "Record Shortcut")
            verify(!clear.enabled)
            compare(clear.opacity, 0)
        }

        function test_windowShortcutsAreKeysToRecord() {
            mouseClick(field())
            keyClick(Qt.Key_Q, Qt.ControlModifier)
            compare(quit.fired, 0)
            compare(field().text, "Ctrl+Q")
            keyClick(Qt.Key_Q, Qt.ControlModifier)
            compare(quit.fired, 1)
        }

        function test_refusalIsGivenAsTheProblem() {
            compare(recorder.problemText, "")
            mouseClick(field())
            keyClick(Qt.Key_J)
            verify(recorder.recording)
            // The form shows the text, on a line of its own.
            compare(recorder.problemText, "Press the key together with Ctrl, Alt or Super.")
            verify(!findChild(recorder, "recorderProblem"))
            // Cancelled, the recorder no longer says why a key was refused.
            keyClick(Qt.Key_Escape)
            verify(!recorder.recording)
            compare(recorder.problemText, "")
        }
    }
}
