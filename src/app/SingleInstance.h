#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <memory>

// One running ChatNivolt per settings store: two would overwrite each other's
// settings and history, and fight over the hot keys.
//
// The first to start holds a lock file in the runtime folder and listens on a
// local socket beside it. A later start finds the lock held, asks the running
// one over the socket to show its panel, and ends. A lock left by a process
// that died is taken over. Files in the runtime folder rather than a name on
// the session bus: they need no bus (a start from a shell without one still
// finds the running instance), and they guard what must not be shared, the
// store, per store, so programs with a settings folder of their own (tests
// side by side on one bus) do not take each other for a second instance.
class SingleInstance : public QObject {
  Q_OBJECT
 public:
  enum class Role { first, handedOver, failed };

  // `storeFile` is the settings store the instance guards; `folder` where the
  // lock and the socket go.
  SingleInstance(const QString& storeFile, const QString& folder, QObject* parent = nullptr);
  ~SingleInstance() override;

  // Becomes the running instance, or hands a "show the panel" request with
  // the launch's time stamp (0 for now) to the one that runs; waits at most
  // `timeoutMs` for it to answer.
  Role claim(quint32 timestamp, int timeoutMs = 5000);

  QString socketPath() const { return m_socketPath; }
  // The X server time of the launch, from the launcher's startup id; 0 when unknown.
  static quint32 launchTimestamp();

 signals:
  // Another start asked for the panel.
  void showRequested(quint32 timestamp);

 private:
  void serve();

  QString m_socketPath;
  QLockFile m_lock;
  std::unique_ptr<QLocalServer> m_server;
};
