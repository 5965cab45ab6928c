pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import ChatNivolt.App

// The one settings window.
SchemedWindow {
    id: window

    required property QtObject session
    required property QtObject themeEngine
    required property QtObject conversationModel
    required property QtObject modelManager
    required property QtObject modelDownloader
    required property QtObject audioModelManager

    title: qsTr("Settings")
    width: 640
    height: 480

    Label {
        anchors.centerIn: parent
        text: qsTr("Settings")
    }
}
