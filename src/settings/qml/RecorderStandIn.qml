pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls

// Holds the place of the hot-key recorder until it is built.
Button {
    property string name
    text: name === "showFloatingPanel" ? "Ctrl+Shift+Return" : "Ctrl+Shift+\\"
    enabled: false
}
