#include "platform/SecureStore.h"

#include <qt6keychain/keychain.h>

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QThread>
#include <future>

#include "platform/Bundle.h"
#include "platform/Courier.h"
#include "platform/Defaults.h"

Q_LOGGING_CATEGORY(lcSecureStore, "chatnivolt.securestore")

namespace {
const QString kItemKey = QStringLiteral("apiKey");

// Runs work on `context`'s thread in a later turn, while `context` exists.
// The work is carried by a courier of our own there, and `context` is looked
// at only on its own thread, never on the store's.
std::function<void(std::function<void()>)> courierTo(QObject* context) {
  if (!context) return [](const std::function<void()>&) {};
  const Courier courier(context->thread());
  QPointer<QObject> guard(context);
  return [courier, guard](std::function<void()> work) {
    courier.post([guard, work = std::move(work)] {
      if (guard) work();
    });
  };
}

// The one thread of the process that talks to the Secret Service. The
// keychain library keeps process-wide state on the thread of its first job,
// so every store shares this thread, and it lives as long as the process.
QObject* keychainAgent() {
  static QObject* agent = [] {
    auto* thread = new QThread;
    thread->setObjectName(QStringLiteral("SecureStore"));
    auto* object = new QObject;
    object->moveToThread(thread);
    thread->start();
    return object;
  }();
  return agent;
}
}  // namespace

SecureStore& SecureStore::shared() {
  static SecureStore* instance = [] {
    auto* store = new SecureStore(Bundle::main().bundleIdentifier(), Defaults::standard());
    // Deliberately leaked; the writes already asked for still end before
    // the application does.
    qAddPostRoutine([] { shared().waitForJobs(); });
    return store;
  }();
  return *instance;
}

SecureStore::SecureStore(QString service, Defaults& defaults)
    : m_service(std::move(service)), m_defaults(defaults) {}

SecureStore::~SecureStore() { waitForJobs(); }

void SecureStore::waitForJobs() {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> drained = done->get_future();
  enqueue(Job{Job::Kind::marker, {}, [done](bool, const QString&) { done->set_value(); }});
  drained.wait();
}

void SecureStore::enqueue(Job job) {
  QMutexLocker lock(&m_mutex);
  if (job.kind == Job::Kind::write && !m_queue.empty() && m_queue.back().kind == Job::Kind::write) {
    // The settings field writes on every keystroke: only the newest key
    // matters, and every caller hears how that one went.
    Job& waiting = m_queue.back();
    waiting.key = job.key;
    waiting.done = [first = std::move(waiting.done), second = std::move(job.done)](bool ok,
                                                                                   const QString& k) {
      if (first) first(ok, k);
      if (second) second(ok, k);
    };
    return;
  }
  m_queue.push_back(std::move(job));
  if (m_busy) return;
  m_busy = true;
  QMetaObject::invokeMethod(
      keychainAgent(), [this] { runNext(); }, Qt::QueuedConnection);
}

void SecureStore::runNext() {
  Job job;
  {
    QMutexLocker lock(&m_mutex);
    if (m_queue.empty()) {
      m_busy = false;
      return;
    }
    job = std::move(m_queue.front());
    m_queue.pop_front();
  }
  startJob(std::move(job));
}

void SecureStore::startJob(Job job) {
  const auto done = std::make_shared<std::function<void(bool, const QString&)>>(std::move(job.done));
  const auto report = [done](bool ok, const QString& key) {
    if (*done) (*done)(ok, key);
  };
  QObject* agent = keychainAgent();
  if (job.kind == Job::Kind::marker) {
    // Runs the next job first: the waiter may destroy this store at once.
    runNext();
    return report(true, QString());
  }
  QKeychain::Job* keychainJob = nullptr;
  if (job.kind == Job::Kind::read) {
    auto* read = new QKeychain::ReadPasswordJob(m_service, agent);
    QObject::connect(read, &QKeychain::Job::finished, agent, [this, read, report] {
      std::optional<QString> item;
      if (read->error() == QKeychain::NoError)
        item = read->textData();
      else if (read->error() == QKeychain::EntryNotFound)
        item = QString();
      else
        qCWarning(lcSecureStore) << "could not read the API key item:" << read->errorString();
      report(item.has_value(), keyOrFallback(item));
      runNext();
    });
    keychainJob = read;
  } else if (job.key.isEmpty()) {
    auto* remove = new QKeychain::DeletePasswordJob(m_service, agent);
    QObject::connect(remove, &QKeychain::Job::finished, agent, [this, remove, report] {
      const bool ok = remove->error() == QKeychain::NoError || remove->error() == QKeychain::EntryNotFound;
      if (!ok) qCWarning(lcSecureStore) << "could not delete the API key item:" << remove->errorString();
      {
        QMutexLocker lock(&m_mutex);
        m_unsaved = ok ? std::nullopt : std::optional<QString>(QString());
      }
      report(ok, QString());
      runNext();
    });
    keychainJob = remove;
  } else {
    auto* write = new QKeychain::WritePasswordJob(m_service, agent);
    write->setTextData(job.key);
    QObject::connect(write, &QKeychain::Job::finished, agent, [this, write, report, key = job.key] {
      const bool ok = write->error() == QKeychain::NoError;
      if (!ok) qCWarning(lcSecureStore) << "could not store the API key item:" << write->errorString();
      {
        QMutexLocker lock(&m_mutex);
        m_unsaved = ok ? std::nullopt : std::optional<QString>(key);
      }
      report(ok, key);
      runNext();
    });
    keychainJob = write;
  }
  keychainJob->setKey(kItemKey);
  keychainJob->setAutoDelete(true);
  keychainJob->start();
}

QString SecureStore::keyOrFallback(const std::optional<QString>& item) {
  if (item && !item->isEmpty()) return *item;
  if (!item) {
    QMutexLocker lock(&m_mutex);
    if (m_unsaved && !m_unsaved->isEmpty()) return *m_unsaved;
  }
  return m_defaults.string(defaultsKey()).value_or(QString());
}

void SecureStore::readApiKey(QObject* context, std::function<void(const QString&)> done) {
  enqueue(
      Job{Job::Kind::read, {}, [post = courierTo(context), done = std::move(done)](bool, const QString& key) {
            post([done, key] { done(key); });
          }});
}

void SecureStore::writeApiKey(const QString& key, QObject* context, std::function<void(bool)> done) {
  std::function<void(bool, const QString&)> report = [](bool, const QString&) {};
  if (done)
    report = [post = courierTo(context), done = std::move(done)](bool ok, const QString&) {
      post([done, ok] { done(ok); });
    };
  enqueue(Job{Job::Kind::write, key, std::move(report)});
}

QString SecureStore::apiKey() {
  auto result = std::make_shared<std::promise<QString>>();
  std::future<QString> key = result->get_future();
  enqueue(Job{Job::Kind::read, {}, [result](bool, const QString& k) { result->set_value(k); }});
  return key.get();
}

bool SecureStore::setApiKey(const QString& key) {
  auto result = std::make_shared<std::promise<bool>>();
  std::future<bool> stored = result->get_future();
  enqueue(Job{Job::Kind::write, key, [result](bool ok, const QString&) { result->set_value(ok); }});
  return stored.get();
}
