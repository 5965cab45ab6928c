pragma ComponentBehavior: Bound
import QtQuick
import ChatNivolt.Themes
import ChatNivolt.Panel

// One prompt bar: the quick-menu button and the prompt field, with the
// hand-off in which the sent text slides down and fades while an empty
// field fades in.
Item {
    id: view

    required property ChatViewModel vm
    required property bool isLocal
    required property var theme
    required property bool dark
    // Nothing opens the importer; it is here for when something does.
    property bool showFileImporter: false
    readonly property bool fileImporterVisible: importer.shown
    readonly property alias field: mainField
    // Text is selected outside the field, in the answer or the error card:
    // the field drops its own selection, so that Ctrl+C copies that text.
    property bool selectionElsewhere: false

    signal settingsRequested()
    signal quitRequested()
    // Ctrl+C with nothing selected in the field: the panel copies what is
    // selected elsewhere. The texts that only show never take the keyboard.
    signal copyRequested()
    // Text was selected in the field: other selections go.
    signal textSelected()

    onSelectionElsewhereChanged: if (selectionElsewhere) mainField.deselect()

    implicitHeight: Math.max(menuButton.implicitHeight, mainField.implicitHeight)

    SchemePalette { id: colours; dark: view.dark }

    QuickMenuButton {
        id: menuButton
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        iconSource: view.theme && view.theme.quickBarIconSource ? view.theme.quickBarIconSource : ""
        tint: colours.text
        dark: view.dark
        onNewConversation: view.vm.newConversation(view.isLocal)
        onSettingsRequested: view.settingsRequested()
        onQuitRequested: view.quitRequested()
        // The menu took the keyboard; typing goes to the field again.
        onMenuClosed: mainField.forceActiveFocus()
    }

    Item {
        id: fields

        property real handoff: 1
        readonly property font promptFont: view.theme && view.theme.quickBarFont
                                           ? view.theme.quickBarFont : Qt.font({ pointSize: 15 })

        anchors.left: menuButton.right
        anchors.leftMargin: 5
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        height: mainField.implicitHeight

        // The text just sent, leaving toward the bottom edge.
        Text {
            visible: fields.handoff < 1 && view.vm.animatablePrompt !== ""
            width: parent.width
            y: fields.handoff * fields.height
            opacity: 1 - fields.handoff
            leftPadding: mainField.leftPadding
            topPadding: mainField.topPadding
            text: view.vm.animatablePrompt
            font: fields.promptFont
            color: colours.text
            elide: Text.ElideRight
        }

        // A plain text input with its placeholder, measured and padded as a
        // Qt Quick Controls field without a background: the panel shows no
        // controls until its menu is opened.
        TextInput {
            id: mainField
            objectName: "mainField"
            readonly property string placeholderText: qsTr("Type your message")
            width: parent.width
            opacity: view.vm.isMainTextFieldVisible ? fields.handoff : 0
            padding: 4
            verticalAlignment: TextInput.AlignVCenter
            font: fields.promptFont
            color: colours.text
            // A long line scrolls within the field, not over the menu button
            // and past the card's rounded ends.
            clip: true
            selectionColor: colours.selection
            // The text's own colour: white on the light selection did not read.
            selectedTextColor: colours.text
            selectByMouse: true
            // What the field shows is what is sent: pasted line breaks become blanks.
            validator: OneLineValidator {}
            text: view.vm.prompt
            onTextEdited: view.vm.prompt = text
            onAccepted: view.vm.submit(view.isLocal)
            onSelectedTextChanged: if (selectedText !== "") view.textSelected()
            Keys.onPressed: event => {
                if (event.matches(StandardKey.Copy) && mainField.selectedText === "") {
                    view.copyRequested();
                    event.accepted = true;
                }
            }
            Accessible.description: placeholderText

            // The caret as the field draws its own, blinking only while the
            // user is at the field (CaretBlink).
            cursorDelegate: Rectangle {
                objectName: "caret"
                width: mainField.cursorRectangle.width
                color: mainField.color
                visible: blink.shown
                CaretBlink {
                    id: blink
                    active: mainField.cursorVisible
                }
                Connections {
                    target: mainField
                    function onCursorPositionChanged() { blink.restart() }
                    function onTextChanged() { blink.restart() }
                }
            }

            Text {
                x: mainField.leftPadding
                y: mainField.topPadding
                width: mainField.width - (mainField.leftPadding + mainField.rightPadding)
                height: mainField.height - (mainField.topPadding + mainField.bottomPadding)
                text: mainField.placeholderText
                font: mainField.font
                color: colours.secondaryText
                verticalAlignment: mainField.verticalAlignment
                visible: !mainField.length && !mainField.preeditText
                elide: Text.ElideRight
                renderType: mainField.renderType
            }
        }

        NumberAnimation {
            id: handoffAnimation
            target: fields
            property: "handoff"
            from: 0
            to: 1
            duration: 200
            easing.type: Easing.InQuad
        }
    }

    Connections {
        target: view.vm
        function onIsSecondaryTextFieldVisibleChanged() {
            if (!view.vm.isSecondaryTextFieldVisible)
                handoffAnimation.restart()
        }
        function onMainFieldFocusRequested(isLocal: bool) {
            if (isLocal === view.isLocal)
                mainField.forceActiveFocus()
        }
    }

    Loader {
        id: importer
        objectName: "fileImporter"
        property bool shown: false
    }

    onShowFileImporterChanged: {
        if (showFileImporter) {
            importer.setSource("FileImporter.qml", { vm: view.vm, owner: importer })
        } else {
            importer.source = ""
            importer.shown = false
        }
    }

    // Closed by the user: asked for again, it opens anew.
    Connections {
        target: importer
        function onShownChanged() {
            if (!importer.shown)
                view.showFileImporter = false
        }
    }
}
