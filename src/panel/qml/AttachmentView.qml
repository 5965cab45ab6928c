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

    ListView {
        id: list
        anchors.fill: parent
        orientation: ListView.Horizontal
        spacing: 5
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: strip.vm.attachments
        // Each pill from its own file: pills are drawn with Qt Quick Controls,
        // which a panel without attachments does not load.
        delegate: Loader {
            id: slot
            required property string attachmentId
            required property string filename
            required property string iconName
            anchors.verticalCenter: parent ? parent.verticalCenter : undefined
            Component.onCompleted: setSource("AttachmentPill.qml", {
                attachmentId: slot.attachmentId, filename: slot.filename, iconName: slot.iconName,
                themeFont: strip.pillFont, dark: strip.dark })
            Binding {
                target: slot.item
                property: "themeFont"
                value: strip.pillFont
                when: slot.status === Loader.Ready
            }
            Binding {
                target: slot.item
                property: "dark"
                value: strip.dark
                when: slot.status === Loader.Ready
            }
            Connections {
                target: slot.item
                function onRemoveRequested(id: string) { strip.vm.attachments.remove(id) }
            }
        }
    }
}
