pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import ChatNivolt.App

// The one settings window; it takes its size from the settings content.
SchemedWindow {
    id: window

    required property QtObject session
    required property QtObject themeEngine
    required property QtObject conversationModel
    required property QtObject modelManager
    required property QtObject modelDownloader
    required property QtObject audioModelManager

    title: qsTr("Settings")
    width: content.item ? content.item.implicitWidth : 640
    height: (content.item ? content.item.implicitHeight : 480) + menuBar.height

    Loader {
        id: content
        anchors.fill: parent
        Component.onCompleted: {
            if (window.app.settingsViewUrl.toString() === "")
                return
            setSource(window.app.settingsViewUrl, {
                session: window.session,
                themeEngine: window.themeEngine,
                conversationModel: window.conversationModel,
                modelManager: window.modelManager,
                modelDownloader: window.modelDownloader,
                audioModelManager: window.audioModelManager
            })
        }
    }
    Label {
        anchors.centerIn: parent
        visible: !content.item
        text: qsTr("Settings")
    }
}
