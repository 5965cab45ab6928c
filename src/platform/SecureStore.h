#pragma once

#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <deque>
#include <functional>
#include <optional>

class Defaults;
class QEventLoop;

// The one credential item that holds the Nivolt API key, in the desktop's
// Secret Service. The value is never printed or logged.
//
// Every read asks the Secret Service anew, so a request always carries the
// key as stored at that moment, whoever stored it. The Secret Service is
// reached from one thread of the process, one job at a time in the order
// asked: a read asked after a write sees that write. No caller's thread ever
// runs a nested event loop, and no lock is held while a job runs.
//
// A Secret Service that does not answer is given up after `answerTimeoutMs`
// for a read (`writeTimeoutMs` for a write); why it could not be reached is said once on standard error
// and handed to the caller. A locked collection is unlocked through the
// Secret Service's own prompt, which waits for the user as long as it takes
// (`KeyringPrompt` says while): reads wait for it, writes do not (see
// writeApiKey). Dismissed, it fails every job that waited for it.
class SecureStore {
 public:
  static SecureStore& shared();

  SecureStore(QString service, Defaults& defaults);
  // Waits for the jobs this store asked for, so no write is lost.
  ~SecureStore();
  SecureStore(const SecureStore&) = delete;
  SecureStore& operator=(const SecureStore&) = delete;

  static constexpr int answerTimeoutMs = 2000;
  // A write waits longer: nobody waits for it, and giving up keeps the key in the clear.
  static constexpr int writeTimeoutMs = 10000;

  // `problem` is empty when the Secret Service answered, else why it could
  // not be read or written (never containing the key).
  using ReadDone = std::function<void(const QString& key, const QString& problem)>;
  using WriteDone = std::function<void(bool stored, const QString& problem)>;

  // For the GUI thread: reads the key and hands it to `done` on `context`'s
  // thread in a later turn of its event loop (not at all once `context` is
  // gone). The key is the credential item's text, or, while the item holds
  // nothing or cannot be read, a value left under the defaults key "apiKey".
  void readApiKey(QObject* context, ReadDone done);
  // For the GUI thread: stores the key (an empty key deletes the item) and
  // reports whether the Secret Service took it. Once it has, a value left
  // under the defaults key is removed; until then it stays. Writes that wait
  // behind a running job are merged: only the newest of them is written.
  // While the keyring waits for the user to unlock it, a write is answered
  // at once (not stored, `storedOnUnlock()`), its key used as a refused
  // one's, and stored once the keyring opens.
  void writeApiKey(const QString& key, QObject* context = nullptr, WriteDone done = {});

  // Blocking forms, for other threads (they wait for the store's thread, never
  // on an event loop): the key now, and whether storing it succeeded. When the
  // Secret Service refuses a write, the key is kept in memory for this run
  // only and used while the item cannot be read; it is never written anywhere
  // in the clear.
  QString apiKey();
  bool setApiKey(const QString& key);

  // For quitting: reads still queued are answered at once, an unlock prompt
  // is dismissed, and the writes still queued get at most `timeoutMs`.
  void close(int timeoutMs);

  static QString defaultsKey() { return QStringLiteral("apiKey"); }
  // Why a write asked while the keyring waits for the user is not stored yet.
  static QString storedOnUnlock();

  struct Job {
    // On the store's thread (a write answered while the keyring waits for
    // the user: on the thread that asked); `problem` as for ReadDone.
    using Done = std::function<void(bool ok, const QString& key, const QString& problem)>;
    enum class Kind { read, write, marker } kind = Kind::read;
    QString key;
    Done done;
    quint64 number = 0;  // in the order asked
  };

 private:
  void enqueue(Job job);
  void drain();       // store's thread: runs the queued jobs one after another
  void run(Job job);  // store's thread
  QString openCollection(QString* collectionPath);
  QString readItem(std::optional<QString>& item);
  QString storeItem(const QString& collection, const QString& key);
  QString removeItems(const QString& keep);
  QString unlock(const QStringList& paths);
  QString waitForPrompt(const QString& prompt, QVariant* result = nullptr);
  QString keyOrFallback(const std::optional<QString>& item);
  void sayOnce(const QString& message);
  bool waitForJobs(int timeoutMs = -1);

  QString m_service;
  Defaults& m_defaults;

  QMutex m_mutex;  // guards the members below, never held across a job
  std::deque<Job> m_queue;
  bool m_busy = false;
  bool m_closing = false;
  bool m_silent = false;              // the last job found the Secret Service not answering
  QEventLoop* m_prompting = nullptr;  // the store's thread waits for the user
  std::optional<QString> m_unsaved;   // the last key the Secret Service refused
  QStringList m_said;                 // said on standard error since the keyring last answered
  quint64 m_asked = 0;                // the number of the newest job
  quint64 m_dismissedThrough = 0;     // jobs up to this one waited for a prompt the user dismissed
  Job* m_runningWrite = nullptr;      // store's thread: answered early while the keyring waits
};

// Whether the keyring's unlock prompt is up, waiting for the user; a request
// that needs the key waits meanwhile. Lives on the application's thread and
// says there when that changes, in order with the answers of the store.
class KeyringPrompt : public QObject {
  Q_OBJECT
 public:
  static KeyringPrompt& shared();
  bool isUp() const { return m_up; }

 signals:
  void changed();

 private:
  friend class SecureStore;
  KeyringPrompt() = default;
  void shown(bool up);  // from the store's thread

  std::atomic_int m_shown{0};
  bool m_up = false;
};
