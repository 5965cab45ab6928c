pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import ChatNivolt.App
import ChatNivolt.Engines
import ChatNivolt.Themes

// The one settings window; it takes its size from the settings content.
SchemedWindow {
    id: window

    required property ZorbelSession session
    required property ThemingEngine themeEngine
    required property ConversationViewModel conversationModel
    required property ModelManager modelManager
    required property ModelDownloader modelDownloader
    required property AudioModelManager audioModelManager

    title: qsTr("Settings")
    // The loader's implicit size is its item's.
    width: content.item ? content.implicitWidth : 640
    height: (content.item ? content.implicitHeight : 480) + menuBar.height

    Loader {
        id: content
        anchors.fill: parent
        Component.onCompleted: {
            if (String(window.app.settingsViewUrl) === "")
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
