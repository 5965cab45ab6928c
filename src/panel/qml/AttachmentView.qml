pragma ComponentBehavior: Bound
import QtQuick
import ChatNivolt.Panel

// The strip of attachments of the next prompt; scrolls sideways, no indicators.
Item {
    id: strip

    required property ChatViewModel vm
    required property var theme
    property bool dark: false

    // The theme's Markdown face at the group's footnote size, which the group
    // measures at the body size (the body role's font); else the desktop's
    // footnote style.
    readonly property font pillFont: {
        const fonts = strip.theme && strip.theme.markdownFonts ? strip.theme.markdownFonts : []
        if (fonts.length > 6)
            return Qt.font({ family: fonts[6].family, pointSize: fonts[6].pointSize })
        return Qt.font({ pointSize: 10 })
    }

    visible: vm.attachments.count > 0
    implicitHeight: visible ? 27 : 0

    Loader {
        anchors.fill: parent
        active: strip.visible
        Component.onCompleted: setSource("AttachmentList.qml", { strip: strip })
    }
}
