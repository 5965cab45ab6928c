pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import ChatNivolt.Themes
import ChatNivolt.Panel

// The failure text under the answer: grows with short texts up to 100 points, then scrolls.
Item {
    id: card

    required property ChatViewModel vm
    property bool dark: false
    property bool compositing: true

    visible: vm.errorCard !== ChatViewModel.NoErrorCard
    implicitHeight: visible ? vm.errorHeight : 0

    SchemePalette { id: colours; dark: card.dark }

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
            color: colours.text
            text: card.vm.errorText
            onImplicitHeightChanged: card.vm.measureError(implicitHeight)
            Component.onCompleted: card.vm.measureError(implicitHeight)
        }
    }
}
