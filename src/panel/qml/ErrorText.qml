pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import ChatNivolt.Panel

// The error card's text, scrolling past 100 points.
ScrollView {
    id: scroller

    property ChatViewModel vm
    property color textColor

    clip: true
    onVmChanged: if (vm) vm.measureError(errorText.implicitHeight)
    ScrollBar.vertical.policy: ScrollBar.AsNeeded
    TextEdit {
        id: errorText
        objectName: "errorText"
        width: scroller.width
        padding: 20
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.Wrap
        color: scroller.textColor
        text: scroller.vm ? scroller.vm.errorText : ""
        onImplicitHeightChanged: if (scroller.vm) scroller.vm.measureError(implicitHeight)
        Component.onCompleted: if (scroller.vm) scroller.vm.measureError(implicitHeight)
    }
}
