pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import ChatNivolt.Themes

// One attachment: its icon and name; the remove button shows under the pointer.
Rectangle {
    id: pill

    required property string attachmentId
    required property string filename
    required property string iconName
    required property var themeFont
    property bool dark: false
    property bool showRemoveButton: hover.hovered

    signal removeRequested(string attachmentId)

    objectName: "panelCard"
    implicitWidth: Math.min(160, row.implicitWidth + 10 + 5)
    implicitHeight: row.implicitHeight + 2 * 5
    radius: height / 2
    color: colours.pill

    SchemePalette { id: colours; dark: pill.dark }
    HoverHandler { id: hover }

    RowLayout {
        id: row
        x: 10
        width: pill.width - 10 - 5
        anchors.verticalCenter: parent.verticalCenter
        spacing: 5

        IconLabel {
            icon.name: pill.iconName
            icon.width: 15
            icon.height: 15
            display: AbstractButton.IconOnly
        }
        Label {
            objectName: "attachmentName"
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            text: pill.filename
            elide: Text.ElideMiddle
            font: pill.themeFont
            color: colours.text
        }
        Item { Layout.preferredWidth: 5 }
        ToolButton {
            objectName: "removeButton"
            Accessible.name: qsTr("Remove")
            Layout.preferredWidth: 15
            Layout.preferredHeight: 15
            padding: 0
            flat: true
            focusPolicy: Qt.NoFocus
            background: null
            display: AbstractButton.IconOnly
            icon.name: "window-close-symbolic"
            icon.width: 15
            icon.height: 15
            opacity: pill.showRemoveButton ? 1 : 0
            onClicked: pill.removeRequested(pill.attachmentId)
        }
    }
}
