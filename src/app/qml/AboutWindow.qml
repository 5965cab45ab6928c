pragma ComponentBehavior: Bound
import QtQuick
import ChatNivolt.App
import ChatNivolt.Settings

// The About window: 450 by 175, see-through where a compositor can show it.
SchemedWindow {
    id: window

    title: qsTr("About")
    width: 450
    height: 175 + menuBar.height
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height
    color: app.translucentWindows ? "transparent" : colors.window

    background: Rectangle {
        readonly property color base: Qt.lighter(window.colors.window, 1.0)
        color: window.app.translucentWindows ? Qt.rgba(base.r, base.g, base.b, 0.82) : base
    }

    AboutView {
        anchors.fill: parent
    }
}
