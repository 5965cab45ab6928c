#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>

class Defaults;
class DesktopColorScheme;
class QQmlEngine;
class QJSEngine;

// The stored settings the views follow, read as the program reads them
// (keys and defaults from AppearanceKeys), and whether the windows show dark:
// "appearance" light or dark forces it, anything else follows the desktop.
// Views only read; the settings pane and the hot key write the store.
class ViewSettings : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(bool dark READ dark NOTIFY darkChanged)
  Q_PROPERTY(QString inlineCodeHiglight READ inlineCodeHiglight NOTIFY inlineCodeHiglightChanged)
  Q_PROPERTY(QString lightCodeBlockTheme READ lightCodeBlockTheme NOTIFY lightCodeBlockThemeChanged)
  Q_PROPERTY(QString darkCodeBlockTheme READ darkCodeBlockTheme NOTIFY darkCodeBlockThemeChanged)
  Q_PROPERTY(bool isLocalGeneration READ isLocalGeneration NOTIFY isLocalGenerationChanged)
 public:
  static const QString isLocalGenerationKey;

  ViewSettings(Defaults& defaults, DesktopColorScheme* desktop, QObject* parent = nullptr);

  static ViewSettings* shared();
  static ViewSettings* create(QQmlEngine*, QJSEngine*);

  bool dark() const { return m_dark; }
  // The raw value of the stored tint; a text that names none reads as the default.
  QString inlineCodeHiglight() const { return m_inlineCodeHiglight; }
  QString lightCodeBlockTheme() const { return m_lightCodeBlockTheme; }
  QString darkCodeBlockTheme() const { return m_darkCodeBlockTheme; }
  bool isLocalGeneration() const { return m_isLocalGeneration; }

 signals:
  void darkChanged();
  void inlineCodeHiglightChanged();
  void lightCodeBlockThemeChanged();
  void darkCodeBlockThemeChanged();
  void isLocalGenerationChanged();

 private:
  void reload(const QString& key);
  void updateDark();

  Defaults& m_defaults;
  DesktopColorScheme* m_desktop;
  bool m_dark = false;
  QString m_inlineCodeHiglight;
  QString m_lightCodeBlockTheme;
  QString m_darkCodeBlockTheme;
  bool m_isLocalGeneration = false;
};
