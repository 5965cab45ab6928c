pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ChatNivolt.Settings
import ChatNivolt.Themes
import ChatNivolt.MarkdownView

// The Appearance tab: colour scheme, inline-code tint, code theme of the
// scheme shown, and a folded preview of an answer drawn with them.
ScrollView {
    id: pane
    // The scheme the window shows now.
    property bool dark: ViewSettings.dark

    function appear() {}

    // The narrowest the pane can be without cutting a row off.
    readonly property real minimumWidth: form.implicitWidth + leftPadding + rightPadding
    readonly property real maximumFormWidth: 560

    contentWidth: availableWidth
    padding: 20

    AppearanceSettingsModel {
        id: appearance
        dark: pane.dark
    }

    ColumnLayout {
        id: form
        // Rows that stretch across a wide window are hard to read.
        width: Math.min(pane.availableWidth, pane.maximumFormWidth)
        x: (pane.availableWidth - width) / 2
        spacing: 18

        FormSection {
            title: "General"
            FormRow {
                label: "Appearance:"
                Row {
                    spacing: 12
                    Repeater {
                        model: appearance.appearanceOptions
                        AppearanceButton {
                            required property var modelData
                            objectName: "appearance_" + modelData.value
                            title: qsTr(modelData.title)
                            image: modelData.image
                            isSelected: appearance.appearance === modelData.value
                            onClicked: appearance.appearance = modelData.value
                        }
                    }
                }
            }
        }
        FormSection {
            title: "Code"
            FormRow {
                label: "Inline Highlight:"
                Row {
                    spacing: 8
                    topPadding: 5
                    bottomPadding: 5
                    Repeater {
                        model: appearance.accentOptions
                        ColorButton {
                            required property var modelData
                            objectName: "accent_" + modelData.value
                            color: AppearanceValues.accentColor(modelData.value, pane.dark)
                            tooltip: modelData.tooltip
                            isSelected: appearance.inlineCodeHighlight === modelData.value
                            onClicked: appearance.inlineCodeHighlight = modelData.value
                        }
                    }
                }
            }
            FormRow {
                label: "Syntax Highlight Theme"
                ComboBox {
                    objectName: "themePicker"
                    Layout.preferredWidth: 220
                    model: appearance.themeDisplayNames
                    currentIndex: appearance.themeIndex
                    onActivated: (index) => {
                        appearance.chooseTheme(index)
                        currentIndex = Qt.binding(() => appearance.themeIndex)
                    }
                }
            }
            Disclosure {
                objectName: "previewDisclosure"
                title: "Markdown Preview"
                Layout.fillWidth: true
                // A code panel reaches a little past the lines it covers, so
                // the preview keeps that much room around it.
                Item {
                    readonly property real inset: 8
                    width: parent.width
                    height: preview.implicitHeight + 2 * inset
                    MarkdownView {
                        id: preview
                        objectName: "markdownPreview"
                        x: parent.inset
                        y: parent.inset
                        width: parent.width - 2 * parent.inset
                        text: appearance.codeSample
                        fontGroup: appearance.previewFontGroup
                        inlineCodeTint: AppearanceValues.accentColor(appearance.inlineCodeHighlight, pane.dark)
                        lightThemeName: appearance.lightCodeBlockTheme
                        darkThemeName: appearance.darkCodeBlockTheme
                        darkMode: pane.dark
                    }
                }
            }
        }
    }
}
