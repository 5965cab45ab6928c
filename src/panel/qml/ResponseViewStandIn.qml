pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls

// Stands in for the answer card until it lands: the answer as Markdown in a
// card that grows to 320 points and then scrolls.
Item {
    id: response

    property bool isResponseVisible: false
    property real responseHeight: 320
    property bool isLocal: false
    property bool dark: false
    property bool compositing: true
    required property QtObject conversationModel
    required property QtObject modelManager

    readonly property string answer: isLocal ? (modelManager ? modelManager.generatedText : "")
                                             : (conversationModel ? conversationModel.answerText : "")

    readonly property bool cardVisible: isResponseVisible && answer !== ""
    visible: cardVisible
    implicitHeight: cardVisible ? responseHeight : 0

    PanelMaterial {
        anchors.fill: parent
        radius: 15
        dark: response.dark
        compositing: response.compositing
    }

    ScrollView {
        anchors.fill: parent
        clip: true
        ScrollBar.vertical.policy: ScrollBar.AlwaysOff
        TextEdit {
            id: text
            objectName: "answerText"
            width: response.width
            padding: 20
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            textFormat: TextEdit.MarkdownText
            color: response.dark ? "#f2f2f7" : "#1c1c1e"
            text: response.answer
            onImplicitHeightChanged: response.responseHeight = Math.min(Math.max(implicitHeight, 20), 320)
        }
    }
}
