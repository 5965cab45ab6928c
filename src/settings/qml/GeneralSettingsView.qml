pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ChatNivolt.Settings
import ChatNivolt.Engines
import ChatNivolt.Themes

// The General tab: API key, server model, hot keys, dock and login switches,
// automatic clearing of the chat.
ScrollView {
    id: pane
    required property ConversationViewModel conversationModel
    required property ModelManager modelManager

    function appear() { general.refreshOnAppear() }

    // The narrowest the pane can be without cutting a row off.
    readonly property real minimumWidth: form.implicitWidth + leftPadding + rightPadding
    readonly property real maximumFormWidth: 560

    contentWidth: availableWidth
    padding: 20

    SchemePalette { id: colours; dark: pane.palette.window.hslLightness < 0.5 }

    // Why a hot key does not work, on a line of its own under the recorder's
    // row. The line is always there, so the rows below stay put when a
    // problem shows or goes.
    component ProblemLine: Label {
        Layout.fillWidth: true
        // Takes the row's width, never widens the form.
        Layout.preferredWidth: 0
        Layout.preferredHeight: problemMetrics.height
        Layout.topMargin: -4
        horizontalAlignment: Text.AlignRight
        color: colours.problem
        font.pixelSize: 11
        elide: Text.ElideRight
        maximumLineCount: 1
        ToolTip.visible: truncated && hovered.hovered
        ToolTip.text: text
        HoverHandler { id: hovered }
    }
    FontMetrics { id: problemMetrics; font.pixelSize: 11 }

    GeneralSettingsModel {
        id: general
        conversationModel: pane.conversationModel
        modelManager: pane.modelManager
    }

    ColumnLayout {
        id: form
        objectName: "generalForm"
        // Rows that stretch across a wide window are hard to read.
        width: Math.min(pane.availableWidth, pane.maximumFormWidth)
        x: (pane.availableWidth - width) / 2
        spacing: 18

        FormSection {
            title: "Account"
            FormRow {
                label: "Api Key"
                TextField {
                    objectName: "apiKeyField"
                    Layout.preferredWidth: 280
                    echoMode: TextInput.Password
                    text: general.apiKey
                    onTextEdited: general.apiKey = text
                    background: Rectangle {
                        color: pane.palette.base
                        border.color: Qt.rgba(pane.palette.windowText.r, pane.palette.windowText.g,
                                              pane.palette.windowText.b, 0.3)
                    }
                }
            }
            Label {
                objectName: "apiKeyProblem"
                Layout.fillWidth: true
                Layout.preferredWidth: 0
                visible: text !== ""
                text: general.keyProblem
                color: colours.problem
                font.pixelSize: 11
                wrapMode: Text.Wrap
            }
        }
        FormSection {
            title: "Server-Side Models"
            FormRow {
                label: "ChatNivolt:"
                ComboBox {
                    id: serverModels
                    objectName: "serverModelPicker"
                    Layout.preferredWidth: 280
                    model: general.serverModelIds
                    currentIndex: general.selectedServerModelIndex
                    // Also while the server's list lacks it.
                    displayText: general.serverModel
                    onActivated: (index) => {
                        general.selectedExternalModel = general.serverModelIds[index]
                        currentIndex = Qt.binding(() => general.selectedServerModelIndex)
                    }
                }
            }
        }
        FormSection {
            title: "Miscellaneous"
            FormRow {
                label: "Nivolt Keyboard Shortcut:"
                HotKeyRecorder { id: panelKey; name: "showFloatingPanel" }
            }
            ProblemLine { objectName: "panelKeyProblem"; text: panelKey.problemText }
            FormRow {
                label: "Generation Mode Shortcut:"
                HotKeyRecorder { id: generationKey; name: "toggleLocalGeneration" }
            }
            ProblemLine { objectName: "generationKeyProblem"; text: generationKey.problemText }
            FormRow {
                label: "Hide dock icon"
                Switch {
                    objectName: "hideDockSwitch"
                    checked: general.hideDock
                    onToggled: {
                        general.hideDock = checked
                        checked = Qt.binding(() => general.hideDock)
                    }
                }
            }
            FormRow {
                label: "Open automatically at login"
                Switch {
                    objectName: "loginSwitch"
                    checked: general.openAtLogin
                    onToggled: {
                        general.openAtLogin = checked
                        checked = Qt.binding(() => general.openAtLogin)
                    }
                }
            }
            FormRow {
                label: "Automatically clear chat after:"
                ComboBox {
                    objectName: "clearIntervalPicker"
                    Layout.preferredWidth: 160
                    model: general.clearIntervalOptions
                    textRole: "text"
                    currentIndex: general.clearIntervalIndex
                    onActivated: (index) => {
                        general.chooseClearInterval(index)
                        currentIndex = Qt.binding(() => general.clearIntervalIndex)
                    }
                }
            }
        }
    }
}
