pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import ChatNivolt.Panel

// The failure text under the answer: grows with short texts up to 100 points, then scrolls.
Item {
    id: card

    required property ChatViewModel vm
    property bool dark: false
    property bool compositing: true

    visible: vm.errorCard !== ChatViewModel.NoErrorCard
    implicitHeight: visible ? vm.errorHeight : 0

    PanelMaterial {
        anchors.fill: parent
        radius: 15
        dark: card.dark
        compositing: card.compositing
    }

    ScrollView {
        anchors.fill: parent
        clip: true
        ScrollBar.vertical.policy: ScrollBar.AsNeeded
        TextEdit {
            objectName: "errorText"
            width: card.width
            padding: 20
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            color: card.dark ? "#f2f2f7" : "#1c1c1e"
            text: card.vm.errorText
            onImplicitHeightChanged: card.vm.measureError(implicitHeight)
            Component.onCompleted: card.vm.measureError(implicitHeight)
        }
    }
}
