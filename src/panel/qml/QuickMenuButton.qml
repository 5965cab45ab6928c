pragma ComponentBehavior: Bound
import QtQuick

// The prompt bar's menu button, drawn with the theme's image. Drawn here
// rather than as a Qt Quick Controls button: the panel loads no controls
// until its menu is first opened.
Item {
    id: button

    property url iconSource
    property color tint: "black"
    property bool dark: false
    property QtObject menu: null

    signal newConversation()
    signal settingsRequested()
    signal quitRequested()
    // The menu closed, by a choice or without one.
    signal menuClosed()

    function openMenu() {
        if (!menu) {
            const component = Qt.createComponent("QuickMenu.qml")
            menu = component.createObject(button, { tint: Qt.binding(() => button.tint),
                                                    dark: Qt.binding(() => button.dark) })
            menu.closed.connect(button.menuClosed)
            menu.newConversation.connect(button.newConversation)
            menu.settingsRequested.connect(button.settingsRequested)
            menu.quitRequested.connect(button.quitRequested)
        }
        menu.popup(button, 0, button.height + 4)
    }

    objectName: "quickMenuButton"
    Accessible.role: Accessible.Button
    Accessible.name: qsTr("Quick Menu")
    Accessible.onPressAction: button.openMenu()
    implicitWidth: 25
    implicitHeight: 25

    // Centred to the fraction, as the style's icon label placed it.
    Image {
        x: (button.width - width) / 2
        y: (button.height - height) / 2
        visible: String(button.iconSource) !== ""
        source: button.iconSource
        sourceSize.width: 22
        sourceSize.height: 22
        // A texture of its own: otherwise the scene graph opens a 512 by 512
        // atlas, a megabyte and more, for this one small image. Drawn at its
        // own size, the mipmapped image looks the same.
        mipmap: true
    }
    Loader {
        anchors.centerIn: parent
        anchors.alignWhenCentered: false
        active: String(button.iconSource) === ""
        source: "QuickMenuSymbol.qml"
    }

    // Takes the press, as a button does: a drag that starts here does not
    // move the window.
    MouseArea {
        anchors.fill: parent
        onClicked: button.openMenu()
    }
}
