pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import ChatNivolt.Panel

// The error card's text, scrolling past 100 points.
ScrollView {
    id: scroller

    property ChatViewModel vm
    property color textColor
    readonly property bool hasSelection: errorText.selectionStart !== errorText.selectionEnd

    // Selected by the mouse, copied by the prompt field's Ctrl+C: the text
    // never takes the keyboard from the field.
    function copySelection() { errorText.copy() }
    function deselect() { errorText.deselect() }

    clip: true
    onVmChanged: if (vm) vm.measureError(errorText.implicitHeight)
    ScrollBar.vertical.policy: ScrollBar.AsNeeded
    // The text wraps to the card; its unwrapped width is no reason to scroll.
    contentWidth: availableWidth
    TextEdit {
        id: errorText
        objectName: "errorText"
        width: scroller.width
        padding: 20
        readOnly: true
        selectByMouse: true
        activeFocusOnPress: false
        wrapMode: TextEdit.Wrap
        color: scroller.textColor
        text: scroller.vm ? scroller.vm.errorText : ""
        onImplicitHeightChanged: if (scroller.vm) scroller.vm.measureError(implicitHeight)
        Component.onCompleted: if (scroller.vm) scroller.vm.measureError(implicitHeight)
    }
}
