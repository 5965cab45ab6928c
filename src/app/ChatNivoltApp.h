#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QQmlEngine>
#include <QUrl>
#include <memory>

#include "app/AppDelegate.h"
#include "app/AppWindows.h"
#include "app/Updater.h"
#include "platform/HeapTrim.h"

class CoordinatorModel;
class ModelDownloader;
class ZorbelSession;

// The application itself: its own chat-service session, login coordinator,
// download progress and updater, the delegate with the long-lived models, and
// the window scenes with the menu commands of their menu bar.
class ChatNivoltApp : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by main")
  Q_PROPERTY(QString aboutTitle READ aboutTitle CONSTANT)
  Q_PROPERTY(CheckForUpdatesViewModel* checkForUpdatesViewModel READ checkForUpdatesViewModel CONSTANT)
  Q_PROPERTY(bool translucentWindows READ translucentWindows NOTIFY translucentWindowsChanged)
  Q_PROPERTY(QUrl settingsViewUrl READ settingsViewUrl CONSTANT)

 public:
  explicit ChatNivoltApp(QObject* parent = nullptr);
  ~ChatNivoltApp() override;

  // Runs the delegate's launch sequence.
  void launch();

  AppDelegate& delegate() const { return *m_appDelegate; }
  AppWindows& windows() const { return *m_windows; }
  // Built on first use, after the tray icon is up.
  QQmlEngine& engine();
  ZorbelSession& session() const { return *m_session; }
  ModelDownloader& modelDownloader() const { return *m_modelDownloader; }
  Updater& updater() const { return *m_updater; }
  HeapTrim& heapTrim() { return m_heapTrim; }

  QString aboutTitle() const;
  CheckForUpdatesViewModel* checkForUpdatesViewModel() const { return m_checkForUpdates.get(); }
  bool translucentWindows() const { return m_translucent; }
  // The settings module's root view, or empty while the program has none.
  QUrl settingsViewUrl() const;

  // Menu commands.
  Q_INVOKABLE void aboutCommand();
  Q_INVOKABLE void openSettings();
  // Opens a window scene by identifier; one that no scene declares opens nothing.
  Q_INVOKABLE bool openWindow(const QString& identifier);

 signals:
  // A compositing manager started or stopped.
  void translucentWindowsChanged();

 private:
  std::unique_ptr<QQmlEngine> m_engine;
  std::unique_ptr<CoordinatorModel> m_coordinatorModel;
  std::unique_ptr<ZorbelSession> m_session;
  std::unique_ptr<ModelDownloader> m_modelDownloader;
  std::unique_ptr<AppWindows> m_windows;
  std::unique_ptr<AppDelegate> m_appDelegate;
  std::unique_ptr<Updater> m_updater;
  std::unique_ptr<CheckForUpdatesViewModel> m_checkForUpdates;
  bool m_translucent = false;
  HeapTrim m_heapTrim;
};
