pragma ComponentBehavior: Bound
import QtQuick
import ChatNivolt.Themes
import ChatNivolt.MarkdownView

// Selectable, read-only Markdown. The rendering happens off the GUI thread;
// the text item holds the paragraphs of it near what is on screen, edited in
// place as the text grows.
Item {
    id: root

    // An alias, so a long text set from C++ never becomes a script string.
    property alias text: controller.text
    // Eleven fonts in role order (headings 1-6, body, code block, block
    // quote, table header, table body); empty for the view's own fonts.
    property var fontGroup: []
    property color inlineCodeTint: colours.accent
    property string lightThemeName: "xcode"
    property string darkThemeName: "monokai-sublime"
    property bool darkMode: false
    // The part of the view on screen, in its coordinates (in a Flickable:
    // from contentY on, its height); only the code panels and rules near it
    // are made. Of negative height: all of them.
    property rect visibleArea: Qt.rect(0, 0, 0, -1)

    readonly property real contentHeight: controller.contentHeight
    readonly property bool rendered: controller.rendered
    readonly property alias controller: controller
    readonly property bool hasSelection: controller.hasSelection

    // The text takes a selection but never the keyboard: the item that types
    // keeps it, and asks for the copy on Ctrl+C. A selection reaching past
    // the paragraphs the text item holds is copied from the whole text.
    function copySelection() {
        if (!controller.copySelection())
            edit.copy();
    }
    function deselect() { controller.deselect() }

    implicitHeight: controller.contentHeight

    SchemePalette { id: colours; dark: root.darkMode }

    // Code panels and rules, behind the text.
    Repeater {
        model: controller.decorations
        delegate: MarkdownDecoration {
            width: root.width
            buttonLayer: buttons
            onCopyRequested: index => controller.copyCode(index)
        }
    }

    // The text item's viewport (the controller makes it one): the part of the
    // scroller's view over the text, ending just above the last line's
    // bottom. The text item rebuilds its scene nodes whenever its viewport
    // reaches past what it drew; with the scroller's own view, which at the
    // end of an answer reaches past the text, that was every scroll step.
    Item {
        id: textViewport
        objectName: "textViewport"
        width: root.width
        height: Math.max(0, controller.textBottom - 1)

        TextEdit {
            id: edit
            objectName: "markdownText"
            y: controller.windowTop
            width: root.width
            readOnly: true
            selectByMouse: true
            activeFocusOnPress: false
            persistentSelection: true
            wrapMode: TextEdit.Wrap
            textFormat: TextEdit.RichText
            color: colours.answerText
            selectionColor: colours.answerSelection
            selectedTextColor: color
            // Screen readers read it as text that can be selected, not edited.
            Accessible.role: Accessible.EditableText
            Accessible.readOnly: true
            Accessible.editable: false
            Accessible.selectableText: true
            onLinkActivated: link => controller.openLink(link)
            onWidthChanged: controller.relayoutDecorations()

            HoverHandler {
                id: hover
                objectName: "linkHover"
                cursorShape: controller.linkAt(hover.point.position) !== "" ? Qt.PointingHandCursor
                                                                           : Qt.IBeamCursor
            }
        }
    }

    // The code blocks' copy buttons, above the text.
    Item {
        id: buttons
        anchors.fill: parent
    }

    MarkdownViewController {
        id: controller
        document: edit.textDocument
        fontGroup: root.fontGroup
        inlineCodeTint: root.inlineCodeTint
        lightThemeName: root.lightThemeName
        darkThemeName: root.darkThemeName
        darkMode: root.darkMode
        visibleArea: root.visibleArea
    }

}
