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
    property bool dark: palette.window.hslLightness < palette.windowText.hslLightness

    function appear() {}

    contentWidth: availableWidth
    padding: 20

    AppearanceSettingsModel {
        id: appearance
        dark: pane.dark
    }

    ColumnLayout {
        width: pane.availableWidth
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
                MarkdownView {
                    objectName: "markdownPreview"
                    width: parent.width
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
