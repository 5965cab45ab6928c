#pragma once

#include <QObject>
#include <QQuickWindow>
#include <memory>

#include "app/ChatNivoltApp.h"

// The program's own settings window, opened the way its menu opens it.
// Call prepareApplication() before the application object.
class SettingsHost {
 public:
  static void prepareApplication();
  SettingsHost();
  ~SettingsHost();

  // Opens the settings window; null when it could not be built.
  QQuickWindow* open();
  QQuickWindow* window() const;
  ChatNivoltApp& app() { return *m_app; }
  // An object of the window by its objectName.
  QObject* find(const QString& name) const;
  template <typename T>
  T* find(const QString& name) const {
    return qobject_cast<T*>(find(name));
  }

 private:
  std::unique_ptr<ChatNivoltApp> m_app;
};
