#pragma once

#include <QObject>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <memory>

#include "conversation/ConversationViewModel.h"
#include "conversation/ZorbelSession.h"
#include "dictation/AudioModelManager.h"
#include "local/ModelManager.h"

// The objects the settings window is given, and the window itself, as the
// program makes them. Call prepareApplication() before the application object.
class SettingsHost {
 public:
  static void prepareApplication();
  SettingsHost();
  ~SettingsHost();

  // Opens the settings window; null when it could not be built.
  QQuickWindow* open();
  QQuickWindow* window() const { return m_window; }
  // An object of the window by its objectName.
  QObject* find(const QString& name) const;
  template <typename T>
  T* find(const QString& name) const { return qobject_cast<T*>(find(name)); }

  ZorbelSession session;
  QObject themeEngine;
  ConversationViewModel conversation;
  ModelManager modelManager;
  ModelDownloader modelDownloader;
  AudioModelManager audioModelManager;

 private:
  QQmlApplicationEngine m_engine;
  QQuickWindow* m_window = nullptr;
};
