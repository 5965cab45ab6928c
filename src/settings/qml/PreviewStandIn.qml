pragma ComponentBehavior: Bound
import QtQuick

// Holds the place of the Markdown view until it is built.
Text {
    property var fontGroup: []
    property color inlineCodeTint
    property string lightThemeName
    property string darkThemeName
    property bool darkMode
    textFormat: Text.MarkdownText
    wrapMode: Text.Wrap
    color: darkMode ? "white" : "black"
}
