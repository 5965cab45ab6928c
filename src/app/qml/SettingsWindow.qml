pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import ChatNivolt.App
import ChatNivolt.Engines
import ChatNivolt.Themes

// The one settings window; it takes its size from the settings content. The
// content is built afresh for each opening (General in front, no state left
// from the last time) and let go while the window is closed.
SchemedWindow {
    id: window

    required property ZorbelSession session
    required property ThemingEngine themeEngine
    required property ConversationViewModel conversationModel
    required property ModelManager modelManager
    required property ModelDownloader modelDownloader
    required property AudioModelManager audioModelManager

    title: qsTr("Settings")
    // The loader's implicit size is its item's; the minimum is the settings view's own.
    width: content.item ? content.implicitWidth : 620
    height: (content.item ? content.implicitHeight : 560) + menuBar.height
    minimumWidth: view ? view.minimumWidth : 0
    minimumHeight: (view ? view.minimumHeight : 0) + menuBar.height
    // The settings view comes from another module, loaded by address.
    readonly property var view: content.item

    function buildContent() {
        if (content.item || String(window.app.settingsViewUrl) === "")
            return
        content.setSource(window.app.settingsViewUrl, {
            session: window.session,
            themeEngine: window.themeEngine,
            conversationModel: window.conversationModel,
            modelManager: window.modelManager,
            modelDownloader: window.modelDownloader,
            audioModelManager: window.audioModelManager
        })
    }

    // Visibility rather than visible: on a close, visible still reads true.
    onVisibilityChanged: shown => {
        if (shown === Window.Hidden)
            content.source = ""
        else
            buildContent()
    }

    Loader {
        id: content
        anchors.fill: parent
        // Built before the first showing, so the window opens at its size.
        Component.onCompleted: window.buildContent()
    }
    Label {
        anchors.centerIn: parent
        visible: !content.item
        text: qsTr("Settings")
    }
}
