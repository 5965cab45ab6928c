pragma ComponentBehavior: Bound
import QtQuick

// Text colours of the panel for one colour scheme.
QtObject {
    property bool dark: false
    readonly property color text: dark ? "#f2f2f7" : "#1c1c1e"
    readonly property color secondaryText: dark ? "#a1a1a6" : "#6e6e73"
    readonly property color selection: dark ? "#3a5f9e" : "#b3d7ff"
}
