import QtQuick
import QtTest
import ChatNivolt.Themes

TestCase {
    name: "SettingValue"

    SettingValue { id: flag; key: "isLocalGeneration"; fallback: false }
    SettingValue { id: flagMirror; key: "isLocalGeneration"; fallback: false }
    SettingValue { id: text; key: "chatClearInterval"; fallback: "never" }

    function test_fallbackThenWriteThrough() {
        compare(text.value, "never")
        text.value = "15min"
        compare(text.value, "15min")
    }

    function test_otherReadersFollowAWrite() {
        compare(flagMirror.value, false)
        flag.value = true
        // Other readers hear of it on a later turn of the event loop.
        tryCompare(flagMirror, "value", true)
        flag.value = false
        tryCompare(flagMirror, "value", false)
    }
}
