#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>

// Stands in for a software-update framework: it is never started, so it may
// never check, and the update command stays disabled.
class Updater : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the application")
  Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)

 public:
  using QObject::QObject;
  bool canCheckForUpdates() const { return m_started; }
  Q_INVOKABLE void checkForUpdates() {}

 signals:
  void canCheckForUpdatesChanged();

 private:
  bool m_started = false;  // nothing starts it
};

// The update command's enabled state, following the updater's flag.
class CheckForUpdatesViewModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the application")
  Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)

 public:
  explicit CheckForUpdatesViewModel(Updater& updater, QObject* parent = nullptr)
      : QObject(parent), m_updater(updater) {
    connect(&m_updater, &Updater::canCheckForUpdatesChanged, this,
            &CheckForUpdatesViewModel::canCheckForUpdatesChanged);
  }
  bool canCheckForUpdates() const { return m_updater.canCheckForUpdates(); }
  Q_INVOKABLE void checkForUpdates() { m_updater.checkForUpdates(); }

 signals:
  void canCheckForUpdatesChanged();

 private:
  Updater& m_updater;
};
