pragma ComponentBehavior: Bound
import QtQuick

// The program's colours in the light or the dark scheme; every view takes its
// colours from here.
QtObject {
    property bool dark: false

    // The palette roles of the program's own windows.
    readonly property var window: dark ? ({
        window: "#2d2d2f", windowText: "#f2f2f7", base: "#1e1e20", alternateBase: "#333336",
        text: "#f2f2f7", button: "#3a3a3c", buttonText: "#f2f2f7", highlight: "#3b82f6",
        highlightedText: "#ffffff", placeholderText: "#8e8e93", light: "#505053", midlight: "#434346",
        mid: "#2a2a2c", dark: "#1c1c1e", shadow: "#000000", link: "#64a0ff"
    }) : ({
        window: "#efefef", windowText: "#1d1d1f", base: "#ffffff", alternateBase: "#f5f5f5",
        text: "#1d1d1f", button: "#efefef", buttonText: "#1d1d1f", highlight: "#3074d9",
        highlightedText: "#ffffff", placeholderText: "#8e8e93", light: "#ffffff", midlight: "#e3e3e3",
        mid: "#b8b8b8", dark: "#9f9f9f", shadow: "#767676", link: "#2a6fd6"
    })

    // The panel.
    readonly property color text: dark ? "#f2f2f7" : "#1c1c1e"
    readonly property color secondaryText: dark ? "#a1a1a6" : "#6e6e73"
    readonly property color selection: dark ? "#3a5f9e" : "#b3d7ff"
    readonly property color pill: dark ? "#3a3a3c" : "#ececef"
    readonly property color menu: dark ? "#2c2c2e" : "#f6f6f6"
    readonly property color menuBorder: dark ? "#48484a" : "#d1d1d6"
    // Problems in small red text; the light scheme's red is too dark to read on
    // the dark scheme's grey.
    readonly property color problem: dark ? "#ff7b72" : "#d0342c"

    // Answers: the text, its selection, and the copy button on a code panel
    // (dark meaning a dark panel). Selected text keeps its colour, which reads
    // at least 4.5:1 on either selection.
    readonly property color answerText: dark ? "#d1d5db" : "#374151"
    readonly property color answerSelection: dark ? "#34578f" : "#b3d4ff"
    readonly property color copyButtonText: dark ? "#e5e5e5" : "#333333"

    // The same in both schemes.
    readonly property color accent: "#007aff"
    readonly property color heart: "#ff3b30"
    readonly property color star: "#ffcc00"
}
