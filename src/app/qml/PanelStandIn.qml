pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls

// Stands in for the chat panel until it is built.
Window {
    id: panel
    width: 500
    height: 300
    color: palette.window
    Label { anchors.centerIn: parent; text: "ChatNivolt" }
    Shortcut { sequence: "Escape"; onActivated: panel.hide() }
}
