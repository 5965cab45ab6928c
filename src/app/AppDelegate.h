#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QSystemTrayIcon>
#include <memory>

#include "app/AppWindows.h"
#include "panel/FloatingPanel.h"

class AudioModelManager;
class ConversationViewModel;
class DictationHooks;
class ModelManager;
class QQmlEngine;
class StatusItem;
class ThemingEngine;

// The application's delegate: owns the long-lived models, and once launching
// has finished builds the chat panel, registers the two global hot keys, sets
// the activation policy, loads the configured local model, puts up the tray
// icon and forgets the stored chat history, in that order.
class AppDelegate : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the application")

 public:
  AppDelegate(QmlEngineSource engine, AppWindows& windows, QObject* parent = nullptr);
  ~AppDelegate() override;

  ModelManager& modelManager() const { return *m_modelManager; }
  AudioModelManager& audioModelManager() const { return *m_audioModelManager; }
  ConversationViewModel& conversationModel() const { return *m_conversationModel; }
  // The one theme engine, the one QML reads as ThemingEngine.
  ThemingEngine& themeEngine() const;

  void applicationDidFinishLaunching();
  void createFloatingPanel();
  // The panel, built and centred on first use.
  FloatingPanel* panel();
  // The panel once built, else null.
  FloatingPanel* floatingPanel() const { return m_newEntryPanel; }
  StatusItem* statusItem() const { return m_statusItem.get(); }
  DictationHooks& dictation() const { return *m_dictation; }

  // Hides a visible panel, else shows, raises and focuses it. The timestamp
  // is that of the key or click that asked, so the focus may move to it.
  Q_INVOKABLE void toggleFloatingPanel(quint32 timestamp = 0);
  void handleStatusItemClick(QSystemTrayIcon::ActivationReason reason);
  void showStatusMenu();
  Q_INVOKABLE void openPreferencesWindow();
  Q_INVOKABLE void openAboutWindow();
  Q_INVOKABLE void startRecording();
  Q_INVOKABLE void stopRecording();

  // With "hideDock" the program's windows stay off the taskbar. Switching it
  // off takes effect at once; switching it on, at the next launch.
  void setActivationPolicy(ActivationPolicy policy);

 private:
  void onDefaultsChanged(const QString& key);

  QmlEngineSource m_engine;
  AppWindows& m_windows;
  std::unique_ptr<ModelManager> m_modelManager;
  std::unique_ptr<AudioModelManager> m_audioModelManager;
  std::unique_ptr<ConversationViewModel> m_conversationModel;
  QPointer<FloatingPanel> m_newEntryPanel;
  std::unique_ptr<StatusItem> m_statusItem;
  std::unique_ptr<DictationHooks> m_dictation;
};
