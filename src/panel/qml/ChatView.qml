// Not Bound: Qt 6.4's Loader builds its item in a context of its own, which a
// bound component refuses; the cards below are loaded.
import QtQuick
import ChatNivolt.Themes
import ChatNivolt.Engines
import ChatNivolt.Panel

// The quick-chat panel's content: the input card or cards, the attachment
// strip, the answer and the error card, shaken together on a failure.
Item {
    id: root

    required property ThemingEngine themeEngine
    required property ModelManager modelManager
    required property ConversationViewModel conversationModel
    // Told by the window: without a compositor translucency would show black.
    property bool compositing: true
    // Told by the window: its cards as drawn, in this item's coordinates
    // ({x, y, width, height, radius, opacity}), for the shadow they cast.
    property var cardOutlines: []
    property bool fileImporterVisible: false
    readonly property ChatViewModel viewModel: chatModel
    readonly property var theme: themeEngine ? themeEngine.currentTheme : null
    readonly property bool dark: ViewSettings.dark

    signal settingsRequested()
    signal quitRequested()

    // The answer and the error text take selections but never the keyboard:
    // Ctrl+C in the prompt field copies theirs when the field has none, and
    // only the newest selection stays.
    readonly property bool selectionOutsideFields: answer.markdownView.hasSelection || errorCard.hasSelection
    function copySelection() {
        if (answer.markdownView.hasSelection)
            answer.markdownView.copySelection();
        else
            errorCard.copySelection();
    }
    function deselectOutsideFields() {
        answer.markdownView.deselect();
        errorCard.deselect();
    }
    Connections {
        target: answer.markdownView
        function onHasSelectionChanged() {
            if (answer.markdownView.hasSelection)
                errorCard.deselect();
        }
    }

    // The default padding around the content, and ten points more at the sides.
    implicitHeight: content.implicitHeight + 2 * 16
    implicitWidth: 500

    ChatViewModel {
        id: chatModel
        conversationModel: root.conversationModel
        modelManager: root.modelManager
    }

    // Each showing of the panel counts as an appearance.
    function appear() { chatModel.appeared() }
    Connections {
        target: root.Window.window
        function onVisibleChanged() {
            if (root.Window.window.visible)
                root.appear()
        }
    }
    Component.onCompleted: if (root.Window.window && root.Window.window.visible) root.appear()

    // The cards' shadow: black at a third, radius 5, two points down.
    PanelShadow {
        objectName: "panelShadow"
        width: root.width
        height: root.height
        visible: root.compositing
        cards: root.cardOutlines
        color: Qt.rgba(0, 0, 0, 0.33)
        verticalOffset: 2
    }

    ShakeHolder {
        id: holder
        objectName: "shakeHolder"
        x: 26
        y: 16
        width: root.width - 2 * 26
        height: content.implicitHeight
        errorAttempts: chatModel.errorAttempts

        Column {
            id: content
            width: holder.width
            spacing: 5

            Loader {
                width: content.width
                active: !chatModel.hasLocalCard
                visible: active
                sourceComponent: serverCard
            }
            Loader {
                width: content.width
                active: chatModel.hasLocalCard
                visible: active
                sourceComponent: cardStack
            }
            AttachmentView {
                objectName: "attachmentStrip"
                width: content.width
                vm: chatModel
                theme: root.theme
                dark: root.dark
            }
            // The answer card's outline, for the window's shape.
            Item {
                objectName: "panelCard"
                property real radius: 15
                // Its fill's alpha, as the answer card draws it, for the shadow it casts.
                readonly property color color: Qt.rgba(0, 0, 0, root.compositing ? WindowMaterial.alpha : 1)
                width: content.width
                height: answer.implicitHeight
                // Takes no room, spacing included, while there is no answer card.
                visible: answer.implicitHeight > 0

                ResponseView {
                    id: answer
                    objectName: "responseView"
                    width: parent.width
                    height: implicitHeight
                    conversationModel: root.conversationModel
                    modelManager: root.modelManager
                    isLocal: chatModel.isLocalGeneration
                    isResponseVisible: chatModel.isResponseVisible
                    onIsResponseVisibleChanged: chatModel.isResponseVisible = isResponseVisible
                    responseHeight: chatModel.responseHeight
                    onResponseHeightChanged: chatModel.responseHeight = responseHeight
                    compositing: root.compositing
                }
                // The answer card's edge, drawn as the other cards draw theirs
                // (PanelMaterial): without it a light card over a white window,
                // or a dark one over a dark window, had no edge at all.
                Rectangle {
                    objectName: "answerOutline"
                    anchors.fill: parent
                    anchors.margins: root.compositing ? 0 : 1
                    radius: root.compositing ? parent.radius : parent.radius - 1
                    color: "transparent"
                    antialiasing: root.compositing
                    border.width: 1
                    border.color: root.compositing ? (root.dark ? Qt.rgba(1, 1, 1, 0.08) : Qt.rgba(0, 0, 0, 0.06))
                                                   : (root.dark ? Qt.rgba(1, 1, 1, 0.16) : Qt.rgba(0, 0, 0, 0.12))
                }
            }
            ErrorCard {
                id: errorCard
                objectName: "errorCard"
                width: content.width
                vm: chatModel
                dark: root.dark
                compositing: root.compositing
                onHasSelectionChanged: if (hasSelection) answer.markdownView.deselect()
            }
        }
    }

    // The loaded cards reach the view's ids through the document's context,
    // which qmllint cannot follow in a component that is not bound.
    // qmllint disable unqualified
    Component {
        id: serverCard
        InputCard {
            objectName: "serverCard"
            vm: chatModel
            isLocal: false
            theme: root.theme
            dark: root.dark
            compositing: root.compositing
            onSettingsRequested: root.settingsRequested()
            onQuitRequested: root.quitRequested()
            onFileImporterVisibleChanged: root.fileImporterVisible = fileImporterVisible
            selectionElsewhere: root.selectionOutsideFields
            onCopyRequested: root.copySelection()
            onTextSelected: root.deselectOutsideFields()
        }
    }
    Component {
        id: cardStack
        CardStack {
            selectedIndex: chatModel.cardIndex
            onSelectedIndexChanged: chatModel.cardIndex = selectedIndex

            // The local card is always drawn dark.
            InputCard {
                objectName: "localCard"
                vm: chatModel
                isLocal: true
                theme: root.theme
                dark: true
                compositing: root.compositing
                onSettingsRequested: root.settingsRequested()
                onQuitRequested: root.quitRequested()
                onFileImporterVisibleChanged: root.fileImporterVisible = fileImporterVisible
                selectionElsewhere: root.selectionOutsideFields
                onCopyRequested: root.copySelection()
                onTextSelected: root.deselectOutsideFields()
            }
            InputCard {
                objectName: "serverCard"
                vm: chatModel
                isLocal: false
                theme: root.theme
                dark: root.dark
                compositing: root.compositing
                onSettingsRequested: root.settingsRequested()
                onQuitRequested: root.quitRequested()
                onFileImporterVisibleChanged: root.fileImporterVisible = fileImporterVisible
                selectionElsewhere: root.selectionOutsideFields
                onCopyRequested: root.copySelection()
                onTextSelected: root.deselectOutsideFields()
            }
        }
    }
    // qmllint enable unqualified

    Shortcut {
        sequence: "Ctrl+N"
        onActivated: chatModel.newConversation(chatModel.hasLocalCard && chatModel.cardIndex === 0)
    }
    Shortcut {
        sequence: "Ctrl+,"
        onActivated: root.settingsRequested()
    }
    Shortcut {
        sequence: "Ctrl+Q"
        onActivated: root.quitRequested()
    }
}
