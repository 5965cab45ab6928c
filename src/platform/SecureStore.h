#pragma once

#include <QMutex>
#include <QObject>
#include <QString>
#include <deque>
#include <functional>
#include <optional>

class Defaults;

// The one credential item that holds the Nivolt API key, in the desktop's
// Secret Service. The value is never printed or logged.
//
// Every read asks the Secret Service anew, so a request always carries the
// key as stored at that moment, whoever stored it. The Secret Service is
// reached from one thread of the process, one job at a time in the order
// asked: a read asked after a write sees that write. No caller's thread ever
// runs a nested event loop, and no lock is held while a job runs.
class SecureStore {
 public:
  static SecureStore& shared();

  SecureStore(QString service, Defaults& defaults);
  // Waits for the jobs this store asked for, so no write is lost.
  ~SecureStore();
  SecureStore(const SecureStore&) = delete;
  SecureStore& operator=(const SecureStore&) = delete;

  // For the GUI thread: reads the key and hands it to `done` on `context`'s
  // thread in a later turn of its event loop (not at all once `context` is
  // gone). The key is the credential item's text, or, while the item holds
  // nothing, a value left under the defaults key "apiKey".
  void readApiKey(QObject* context, std::function<void(const QString&)> done);
  // For the GUI thread: stores the key (an empty key deletes the item) and
  // reports whether the Secret Service took it. Writes that wait behind a
  // running job are merged: only the newest of them is written.
  void writeApiKey(const QString& key, QObject* context = nullptr, std::function<void(bool)> done = {});

  // Blocking forms, for other threads (they wait for the store's thread, never
  // on an event loop): the key now, and whether storing it succeeded. When the
  // Secret Service refuses a write, the key is kept in memory for this run
  // only and used while the item cannot be read; it is never written anywhere
  // in the clear.
  QString apiKey();
  bool setApiKey(const QString& key);

  static QString defaultsKey() { return QStringLiteral("apiKey"); }

  struct Job {
    enum class Kind { read, write, marker } kind = Kind::read;
    QString key;
    std::function<void(bool ok, const QString& key)> done;  // on the store's thread
  };

 private:
  void enqueue(Job job);
  void runNext();          // store's thread
  void startJob(Job job);  // store's thread
  QString keyOrFallback(const std::optional<QString>& item);
  void waitForJobs();

  QString m_service;
  Defaults& m_defaults;

  QMutex m_mutex;  // guards the members below, never held across a job
  std::deque<Job> m_queue;
  bool m_busy = false;
  std::optional<QString> m_unsaved;  // the last key the Secret Service refused
};
