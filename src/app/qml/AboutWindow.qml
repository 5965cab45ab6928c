pragma ComponentBehavior: Bound
import QtQuick
import ChatNivolt.App
import ChatNivolt.Panel
import ChatNivolt.Settings

// The About window: 450 by 175, see-through where a compositor can show it,
// moved by a press-and-drag on its background.
SchemedWindow {
    id: window

    title: qsTr("About")
    width: 450
    height: 175 + menuBar.height
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height
    // A fixed size: the window manager is told not to offer maximizing.
    flags: Qt.Window | Qt.CustomizeWindowHint | Qt.WindowTitleHint | Qt.WindowSystemMenuHint
           | Qt.WindowMinimizeButtonHint | Qt.WindowCloseButtonHint
    // Follows the compositor as it comes and goes: without one, see-through
    // pixels show as flat grey.
    color: app.translucentWindows ? "transparent" : colors.window

    background: Rectangle {
        readonly property color base: Qt.lighter(window.colors.window, 1.0)
        color: window.app.translucentWindows ? Qt.rgba(base.r, base.g, base.b, WindowMaterial.alpha) : base

        DragHandler {
            target: null
            onActiveChanged: if (active) WindowMaterial.startSystemMove(window)
        }
    }

    AboutView {
        anchors.fill: parent
    }
    // A dialog's key, beside the menu bar's Ctrl+W.
    Shortcut {
        sequences: [StandardKey.Cancel] // qmllint disable unqualified
        onActivated: window.close()
    }
}
