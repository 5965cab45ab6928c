pragma ComponentBehavior: Bound
import QtQuick
import ChatNivolt.Themes
import ChatNivolt.Panel

// The failure text under the answer, or what the prompt waits for: grows with short
// texts up to 100 points, then scrolls.
Item {
    id: card

    required property ChatViewModel vm
    property bool dark: false
    property bool compositing: true

    // The text's selection, for the prompt field's Ctrl+C.
    readonly property bool hasSelection: scroller.status === Loader.Ready && (scroller.item as ErrorText).hasSelection
    function copySelection() {
        if (scroller.status === Loader.Ready)
            (scroller.item as ErrorText).copySelection();
    }
    function deselect() {
        if (scroller.status === Loader.Ready)
            (scroller.item as ErrorText).deselect();
    }

    visible: vm.errorCard !== ChatViewModel.NoErrorCard
    implicitHeight: visible ? vm.errorHeight : 0

    SchemePalette { id: colours; dark: card.dark }

    PanelMaterial {
        anchors.fill: parent
        radius: 15
        dark: card.dark
        compositing: card.compositing
    }

    // Scrolls with Qt Quick Controls, loaded with the first failure shown.
    Loader {
        id: scroller
        anchors.fill: parent
        active: card.visible
        source: "ErrorText.qml"
    }
    Binding {
        target: scroller.item
        property: "textColor"
        value: colours.text
        when: scroller.status === Loader.Ready
    }
    Binding {
        target: scroller.item
        property: "vm"
        value: card.vm
        when: scroller.status === Loader.Ready
    }
}
