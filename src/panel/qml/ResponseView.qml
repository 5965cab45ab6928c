pragma ComponentBehavior: Bound
import QtQuick
import ChatNivolt.Themes
import ChatNivolt.Engines
import ChatNivolt.MarkdownView
import ChatNivolt.Panel

// The answer card: the local or the server answer as Markdown, as tall as the
// answer up to 320 points, following the end while it streams in.
Item {
    id: root

    required property ConversationViewModel conversationModel
    required property ModelManager modelManager
    property bool isResponseVisible: false
    property real responseHeight: 320
    property bool isLocal: false
    // Without a compositor translucency shows the black behind the window.
    property bool compositing: true

    readonly property alias markdownView: markdown
    readonly property alias scroller: scroller
    readonly property bool dark: ViewSettings.dark

    visible: answer.cardVisible
    implicitHeight: answer.cardVisible ? responseHeight : 0

    ResponseViewState {
        id: answer
        isLocal: root.isLocal
        modelManager: root.modelManager
        conversationModel: root.conversationModel
        isResponseVisible: root.isResponseVisible
        textTarget: markdown
        // Follow the end once the new text is laid out (not on first showing).
        onTextChanged: scroller.following = true
        onCardVisibleChanged: root.measure()
    }

    function measure() {
        if (answer.cardVisible)
            root.responseHeight = answer.cardHeight(stack.inset + stack.height);
    }

    Rectangle {
        id: card
        anchors.fill: parent
        radius: 15
        // The regular material: the window colour, slightly translucent.
        color: root.dark ? Qt.rgba(0.17, 0.17, 0.18, root.compositing ? WindowMaterial.alpha : 1)
                         : Qt.rgba(0.97, 0.97, 0.98, root.compositing ? WindowMaterial.alpha : 1)
        clip: true

        Flickable {
            id: scroller
            property bool following: false

            anchors.fill: parent
            // Text scrolled up leaves through the card's top padding, not at
            // its edge, where a half line read as hidden under the card above.
            anchors.topMargin: stack.inset
            anchors.leftMargin: 20
            anchors.rightMargin: 20
            contentWidth: width
            contentHeight: stack.height
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            onMovementStarted: {
                following = false;
                scrolling = false;
            }
            onContentHeightChanged: if (following) scrollToEnd()

            // Following the end glides there over 250 ms, easing out. A
            // running animation would have the window draw as often as it
            // can; the glide instead steps as new text is laid out, in the
            // frame that draws the text, and asks for a frame of its own only
            // when no text came for 45 ms. (A step taken after the frame's
            // layout pass, as on afterAnimating, has the window draw one more
            // frame that shows nothing new.)
            property bool scrolling: false
            property real scrollFrom: 0
            property real scrollTo: 0
            property real scrollStart: 0
            readonly property int scrollDuration: 250
            property real lastStep: 0

            function scrollToEnd() {
                const end = Math.max(0, contentHeight - height);
                if (contentY === end && !scrolling)
                    return;
                // On from where the glide under way has got to by now.
                stepScroll(Date.now(), 0);
                scrollFrom = contentY;
                scrollTo = end;
                scrollStart = Date.now();
                lastStep = scrollStart;
                scrolling = true;
            }

            function stepScroll(now, interval) {
                if (!scrolling || now - lastStep < interval)
                    return;
                lastStep = now;
                const t = Math.min(1, (now - scrollStart) / scrollDuration);
                const eased = 1 - Math.pow(1 - t, 3);
                contentY = scrollFrom + (scrollTo - scrollFrom) * eased;
                if (t >= 1)
                    scrolling = false;
            }

            Timer {
                interval: 15
                repeat: true
                running: scroller.scrolling
                onTriggered: scroller.stepScroll(Date.now(), 45)
            }

            Item {
                id: stack
                width: scroller.width
                height: markdown.implicitHeight + inset  // the top inset lies above the scroller
                readonly property real inset: 16
                onHeightChanged: root.measure()

                MarkdownView {
                    id: markdown
                    x: stack.inset
                    width: stack.width - 2 * stack.inset
                    fontGroup: ThemingEngine.currentTheme.markdownFonts
                    inlineCodeTint: AppearanceValues.accentColor(ViewSettings.inlineCodeHiglight, root.dark)
                    lightThemeName: ViewSettings.lightCodeBlockTheme
                    darkThemeName: ViewSettings.darkCodeBlockTheme
                    darkMode: root.dark
                    visibleArea: Qt.rect(0, scroller.contentY - y, width, Math.max(0, scroller.height))
                }
            }
        }
    }
}
