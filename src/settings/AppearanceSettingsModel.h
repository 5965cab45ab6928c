#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QStringList>
#include <QVariantList>

// The Appearance pane: the colour scheme, the inline-code tint and the
// code-highlighting theme of the scheme the window shows, with the values
// the Markdown preview takes.
class AppearanceSettingsModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  // The scheme the window shows now: it decides which theme list the picker
  // offers and which key it edits.
  Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY darkChanged)
  Q_PROPERTY(QString appearance READ appearance WRITE setAppearance NOTIFY appearanceChanged)
  Q_PROPERTY(QString inlineCodeHighlight READ inlineCodeHighlight WRITE setInlineCodeHighlight NOTIFY
                 inlineCodeHighlightChanged)
  Q_PROPERTY(QString lightCodeBlockTheme READ lightCodeBlockTheme NOTIFY themesChanged)
  Q_PROPERTY(QString darkCodeBlockTheme READ darkCodeBlockTheme NOTIFY themesChanged)
  Q_PROPERTY(QStringList themeNames READ themeNames NOTIFY darkChanged)
  Q_PROPERTY(QStringList themeDisplayNames READ themeDisplayNames NOTIFY darkChanged)
  Q_PROPERTY(int themeIndex READ themeIndex NOTIFY themeIndexChanged)
  Q_PROPERTY(QVariantList appearanceOptions READ appearanceOptions CONSTANT)
  Q_PROPERTY(QVariantList accentOptions READ accentOptions CONSTANT)
  Q_PROPERTY(QString codeSample READ codeSample CONSTANT)
  Q_PROPERTY(QVariantList previewFontGroup READ previewFontGroup CONSTANT)

 public:
  explicit AppearanceSettingsModel(QObject* parent = nullptr);

  static const QStringList& lightThemes();
  static const QStringList& darkThemes();
  static QString codeSample();
  // The Markdown view's own fonts, with code blocks in the body font made
  // monospaced and of medium weight.
  static QVariantList previewFontGroup();
  // The text of a theme entry: "monokai-sublime" shows as "Monokai Sublime".
  Q_INVOKABLE static QString themeDisplayName(const QString& name);
  // Light, Dark and Auto: title, image and raw value.
  static QVariantList appearanceOptions();
  // Every tint in order: raw value and tooltip ("Blue").
  static QVariantList accentOptions();

  bool dark() const { return m_dark; }
  void setDark(bool dark);
  // The stored values as the pane reads them: text outside the cases reads as the default.
  QString appearance() const;
  void setAppearance(const QString& raw);
  QString inlineCodeHighlight() const;
  void setInlineCodeHighlight(const QString& raw);
  // The stored theme names as they are, for the preview.
  QString lightCodeBlockTheme() const;
  QString darkCodeBlockTheme() const;

  QStringList themeNames() const { return m_dark ? darkThemes() : lightThemes(); }
  QStringList themeDisplayNames() const;
  // The stored theme of the shown list; -1 when it is not in the list.
  int themeIndex() const;
  // Stores the picked entry under the key of the shown list only.
  Q_INVOKABLE void chooseTheme(int index);

 signals:
  void darkChanged();
  void appearanceChanged();
  void inlineCodeHighlightChanged();
  void themesChanged();
  void themeIndexChanged();

 private:
  QString themeKey() const;
  bool m_dark = false;
};
