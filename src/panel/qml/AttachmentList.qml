pragma ComponentBehavior: Bound
import QtQuick
import ChatNivolt.Panel

// The strip's pills, scrolling sideways. Loaded with the first attachment:
// the pills are drawn with Qt Quick Controls, which a panel without
// attachments does not load.
ListView {
    id: list

    // The strip it fills.
    required property var strip

    orientation: ListView.Horizontal
    spacing: 5
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    model: list.strip.vm.attachments
    delegate: AttachmentPill {
        themeFont: list.strip.pillFont
        dark: list.strip.dark
        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
        onRemoveRequested: id => list.strip.vm.attachments.remove(id)
    }
}
