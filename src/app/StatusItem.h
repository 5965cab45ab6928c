#pragma once

#include <QElapsedTimer>
#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QSet>
#include <QSystemTrayIcon>
#include <memory>

class HotKeyService;

// What a click on the tray icon does: a right click or a Ctrl+click opens the
// menu, a left click toggles the panel, a middle click does nothing.
enum class TrayClick { toggle, menu, none };
TrayClick trayClickAction(QSystemTrayIcon::ActivationReason reason, Qt::KeyboardModifiers modifiers);

// The tray icon with its menu "About", "Settings...", separator, "Quit".
class StatusItem : public QObject {
  Q_OBJECT
 public:
  explicit StatusItem(QObject* parent = nullptr);
  ~StatusItem() override;

  // The icon in the sizes trays ask for, drawn from the vector logo.
  static QIcon icon();

  // Shows the icon, also without a tray to hold it yet.
  void install();
  bool isInstalled() const { return m_tray != nullptr; }
  QSystemTrayIcon* trayIcon() const { return m_tray.get(); }
  QMenu* menu() const { return m_menu.get(); }

  // Opens the menu where the pointer is.
  void showMenu();

  // Tells a hot-key problem once in a tray notification, where the user
  // looks; problems there now are told at once, later ones as they come.
  void tellHotKeyProblems(HotKeyService& hotKeys);

 signals:
  void clicked(QSystemTrayIcon::ActivationReason reason);
  void aboutRequested();
  void settingsRequested();
  void quitRequested();

 private:
  void keepMenuThroughDeactivation();
  void tellHotKeyProblem(HotKeyService& hotKeys, const QString& name);

  std::unique_ptr<QMenu> m_menu;
  // Longer than Qt waits, once the keyboard left, to count the program inactive.
  static constexpr qint64 kDeactivationLag = 1000;
  bool m_shownWhileActive = false;
  QElapsedTimer m_shownFor;
  std::unique_ptr<QSystemTrayIcon> m_tray;
  QSet<QString> m_told;
};
