pragma ComponentBehavior: Bound
import QtQuick
import ChatNivolt.Effects
import ChatNivolt.Panel

// One input card: the prompt bar on its material, and the animated loading
// border around it while an answer is generated.
Item {
    id: card

    required property ChatViewModel vm
    required property bool isLocal
    required property var theme
    required property bool dark
    required property bool compositing
    readonly property alias fileImporterVisible: input.fileImporterVisible
    property alias selectionElsewhere: input.selectionElsewhere

    signal settingsRequested()
    signal quitRequested()
    signal copyRequested()
    signal textSelected()

    function focusField() { input.field.forceActiveFocus() }

    implicitHeight: input.implicitHeight + 2 * 7

    PanelMaterial {
        anchors.fill: parent
        radius: 32
        dark: card.dark
        bar: card.isLocal
        compositing: card.compositing
    }

    InputView {
        id: input
        x: 16
        y: 7
        width: card.width - 2 * 16
        vm: card.vm
        isLocal: card.isLocal
        theme: card.theme
        dark: card.dark
        onSettingsRequested: card.settingsRequested()
        onQuitRequested: card.quitRequested()
        onCopyRequested: card.copyRequested()
        onTextSelected: card.textSelected()
    }

    LoadingBorder {
        objectName: "loadingBorder"
        anchors.fill: parent
        colors: card.theme ? card.theme.animatedMeshMainColorsIn(card.dark) : []
        speed: card.vm.meshSpeed
        running: visible
        visible: opacity > 0
        opacity: card.vm.startLoadingAnimation ? 1 : 0
        // The platform's ease-in curve, at its default length.
        Behavior on opacity {
            NumberAnimation {
                duration: 350
                easing.type: Easing.BezierSpline
                easing.bezierCurve: [0.42, 0, 1, 1, 1, 1]
            }
        }
    }

    Connections {
        target: card.vm
        function onFocusedFieldChanged() { card.takeFocusIfChosen() }
    }

    // Each showing: the chosen field has the keyboard, even when the choice
    // did not change while something else held the focus.
    Connections {
        target: card.Window.window
        function onVisibleChanged() {
            if (card.Window.window.visible)
                card.takeFocusIfChosen()
        }
    }

    Component.onCompleted: takeFocusIfChosen()

    function takeFocusIfChosen() {
        if (card.vm.focusedField === (card.isLocal ? ChatViewModel.LocalInput : ChatViewModel.ServerInput))
            card.focusField()
    }
}
