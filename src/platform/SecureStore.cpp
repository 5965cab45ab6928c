#include "platform/SecureStore.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QPointer>
#include <QThread>
#include <future>

#include "platform/Bundle.h"
#include "platform/Courier.h"
#include "platform/Defaults.h"
#include "platform/SecureStoreSession.h"

Q_LOGGING_CATEGORY(lcSecureStore, "chatnivolt.securestore")

namespace {
const QString kItemKey = QStringLiteral("apiKey");
const QString kSecrets = QStringLiteral("org.freedesktop.secrets");
const QString kServicePath = QStringLiteral("/org/freedesktop/secrets");
const QString kServiceIface = QStringLiteral("org.freedesktop.Secret.Service");
const QString kPromptIface = QStringLiteral("org.freedesktop.Secret.Prompt");
const QString kItemIface = QStringLiteral("org.freedesktop.Secret.Item");
const QString kQuitting = QStringLiteral("the program is quitting");
const QString kNotUnlocked = QStringLiteral("the keyring was not unlocked");

using StringMap = QMap<QString, QString>;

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

// The one thread of the process that talks to the Secret Service: its calls
// block and its unlock prompt runs a loop, never on a caller's thread. Every
// store shares it, and it lives as long as the process.
QObject* keychainAgent() {
  static QObject* agent = [] {
    qDBusRegisterMetaType<StringMap>();
    qDBusRegisterMetaType<SecretValue>();
    auto* thread = new QThread;
    thread->setObjectName(QStringLiteral("SecureStore"));
    auto* object = new QObject;
    object->moveToThread(thread);
    thread->start();
    return object;
  }();
  return agent;
}

// How long a call of the running job may wait: a read is waited for by the
// user, a write by nobody, and a busy machine can make the Secret Service slow.
thread_local int t_boundMs = SecureStore::answerTimeoutMs;

// One call to the Secret Service that waits at most the job's bound.
QDBusMessage callSecrets(const QString& path, const QString& iface, const QString& method,
                         const QVariantList& arguments) {
  QDBusMessage message = QDBusMessage::createMethodCall(kSecrets, path, iface, method);
  message.setArguments(arguments);
  return QDBusConnection::sessionBus().call(message, QDBus::Block, t_boundMs);
}

QString silentProblem() {
  return QStringLiteral("the Secret Service did not answer within %1 seconds").arg(t_boundMs / 1000);
}

// Why a call failed, in words for the user (never containing the key).
QString problemOf(const QDBusMessage& reply) {
  const QString name = reply.errorName();
  if (name == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
      name == QLatin1String("org.freedesktop.DBus.Error.Timeout") ||
      name == QLatin1String("org.freedesktop.DBus.Error.TimedOut"))
    return silentProblem();
  if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
      name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
    return QStringLiteral("no Secret Service is running on the session bus");
  return reply.errorMessage().isEmpty() ? name : reply.errorMessage();
}

// A write's answer while the keyring waits for the user: not stored yet.
std::function<void()> notStoredYet(SecureStore::Job::Done done, const QString& key) {
  return [done = std::move(done), key] {
    if (done) done(false, key, SecureStore::storedOnUnlock());
  };
}

QStringList pathsIn(const QVariant& value) {
  QStringList paths;
  for (const QDBusObjectPath& path : qdbus_cast<QList<QDBusObjectPath>>(value)) paths << path.path();
  return paths;
}
}  // namespace

// Hears the end of one unlock prompt.
class PromptWatch : public QObject {
  Q_OBJECT
 public:
  bool answered = false;
  bool dismissed = false;
  QVariant result;
 signals:
  void ended();
 public slots:
  void completed(bool wasDismissed, const QDBusVariant& value) {
    answered = true;
    result = value.variant();
    dismissed = wasDismissed;
    emit ended();
  }
};

SecureStore& SecureStore::shared() {
  static SecureStore* instance = [] {
    auto* store = new SecureStore(Bundle::main().bundleIdentifier(), Defaults::standard());
    // Deliberately leaked. Quitting gives the writes already asked for a
    // moment, and never waits for a keyring that does not answer.
    qAddPostRoutine([] { shared().close(answerTimeoutMs + 500); });
    return store;
  }();
  return *instance;
}

SecureStore::SecureStore(QString service, Defaults& defaults)
    : m_service(std::move(service)), m_defaults(defaults) {}

SecureStore::~SecureStore() { waitForJobs(); }

void SecureStore::close(int timeoutMs) {
  {
    QMutexLocker lock(&m_mutex);
    m_closing = true;
    if (m_prompting) QMetaObject::invokeMethod(m_prompting, &QEventLoop::quit, Qt::QueuedConnection);
  }
  if (!waitForJobs(timeoutMs)) qCWarning(lcSecureStore) << "quitting before the keyring finished its work";
}

bool SecureStore::waitForJobs(int timeoutMs) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> drained = done->get_future();
  enqueue(Job{Job::Kind::marker, {}, [done](bool, const QString&, const QString&) { done->set_value(); }});
  if (timeoutMs < 0) {
    drained.wait();
    return true;
  }
  return drained.wait_for(std::chrono::milliseconds(timeoutMs)) == std::future_status::ready;
}

void SecureStore::enqueue(Job job) {
  std::function<void()> answerNow;
  QMutexLocker lock(&m_mutex);
  job.number = ++m_asked;
  if (job.kind == Job::Kind::write && m_prompting) {
    // Nobody waits for the user on a write: it is answered now, and its key
    // is used as a refused one's until the keyring opens and stores it.
    m_unsaved = job.key;
    answerNow = notStoredYet(std::exchange(job.done, {}), job.key);
  }
  if (job.kind == Job::Kind::write && !m_queue.empty() && m_queue.back().kind == Job::Kind::write) {
    // The settings field writes on every keystroke: only the newest key
    // matters, and every caller hears how that one went.
    Job& waiting = m_queue.back();
    waiting.key = job.key;
    waiting.number = job.number;
    waiting.done = [first = std::move(waiting.done), second = std::move(job.done)](bool ok, const QString& k,
                                                                                   const QString& problem) {
      if (first) first(ok, k, problem);
      if (second) second(ok, k, problem);
    };
  } else {
    m_queue.push_back(std::move(job));
    if (!m_busy) {
      m_busy = true;
      QMetaObject::invokeMethod(
          keychainAgent(), [this] { drain(); }, Qt::QueuedConnection);
    }
  }
  lock.unlock();
  if (answerNow) answerNow();
}

void SecureStore::drain() {
  for (;;) {
    Job job;
    bool last = false;
    {
      QMutexLocker lock(&m_mutex);
      if (m_queue.empty()) {
        m_busy = false;
        return;
      }
      job = std::move(m_queue.front());
      m_queue.pop_front();
      // A marker's waiter may destroy this store as soon as it hears: with
      // nothing after the marker, the store is done with before that.
      last = job.kind == Job::Kind::marker && m_queue.empty();
      if (last) m_busy = false;
    }
    if (job.kind != Job::Kind::marker) {
      run(std::move(job));
    } else {
      job.done(true, QString(), QString());
      if (last) return;
    }
  }
}

void SecureStore::sayOnce(const QString& message) {
  {
    QMutexLocker lock(&m_mutex);
    // Said again only after the keyring has answered in between.
    if (message.isEmpty()) return m_said.clear();
    if (m_said.contains(message)) return;
    m_said << message;
  }
  qCWarning(lcSecureStore).noquote() << message;
}

QString SecureStore::storedOnUnlock() {
  return QStringLiteral("the keyring is locked; the key is stored once it is unlocked");
}

void SecureStore::run(Job job) {
  // Answers once: a write answered while the keyring waited is not answered again.
  const auto report = [&job](bool ok, const QString& key, const QString& problem) {
    if (const auto answer = std::exchange(job.done, {})) answer(ok, key, problem);
  };
  const bool reading = job.kind == Job::Kind::read;
  t_boundMs = reading ? answerTimeoutMs : writeTimeoutMs;
  bool closing = false, silent = false, dismissed = false;
  {
    QMutexLocker lock(&m_mutex);
    closing = m_closing;
    silent = m_silent;
    dismissed = job.number <= m_dismissedThrough;
  }
  // Quitting: no read is waited for, nor a write to a keyring that just
  // did not answer.
  if (closing && (reading || silent))
    return report(false, keyOrFallback(std::nullopt), reading ? kQuitting : silentProblem());

  // Each outcome is said once on standard error.
  const auto finish = [&](std::optional<QString> item, const QString& problem) {
    {
      QMutexLocker lock(&m_mutex);
      m_silent = problem.startsWith(QStringLiteral("the Secret Service did not answer"));
    }
    if (!problem.isEmpty() && problem != kQuitting)
      sayOnce((reading ? QStringLiteral("The API key could not be read from the keyring: ")
                       : QStringLiteral("The key could not be stored in the keyring: ")) +
              problem);
    else if (problem.isEmpty())
      sayOnce(QString());
    if (reading) return report(problem.isEmpty(), keyOrFallback(item), problem);
    const bool ok = problem.isEmpty();
    {
      QMutexLocker lock(&m_mutex);
      m_unsaved = ok ? std::nullopt : std::optional<QString>(job.key);
    }
    // The key has moved into the keyring: a copy left in the clear goes.
    if (ok && m_defaults.contains(defaultsKey())) m_defaults.remove(defaultsKey());
    report(ok, job.key, problem);
  };

  // The jobs that waited for a prompt share the user's answer to it: no
  // second prompt comes up right after a dismissed one.
  if (dismissed) return finish(std::nullopt, kNotUnlocked);
  if (!QDBusConnection::sessionBus().isConnected())
    return finish(std::nullopt, QStringLiteral("there is no D-Bus session bus"));
  if (reading) {
    std::optional<QString> item;
    const QString problem = readItem(item);
    return finish(item, problem);
  }
  m_runningWrite = &job;
  QString problem;
  if (job.key.isEmpty()) {
    problem = removeItems(QString());
  } else {
    QString collection;
    problem = openCollection(&collection);
    if (problem.isEmpty()) problem = storeItem(collection, job.key);
  }
  m_runningWrite = nullptr;
  finish(std::nullopt, problem);
}

namespace {
// What the keychain library gave the item, kept so keys stored by earlier
// versions are found and replaced: searches match on user and server only.
StringMap itemAttributes(const QString& service) {
  return {{QStringLiteral("server"), service},
          {QStringLiteral("type"), QStringLiteral("plaintext")},
          {QStringLiteral("user"), kItemKey},
          {QStringLiteral("xdg:schema"), QStringLiteral("org.qt.keychain")}};
}

QDBusMessage searchItems(const QString& service) {
  const StringMap attributes{{QStringLiteral("user"), kItemKey}, {QStringLiteral("server"), service}};
  return callSecrets(kServicePath, kServiceIface, QStringLiteral("SearchItems"),
                     {QVariant::fromValue(attributes)});
}

const QString kUnreadable = QStringLiteral("the keyring's answer could not be decrypted");
}  // namespace

// The item's text, or an empty one when there is no item. One search finds
// it, unlocked or not; a locked one is unlocked first.
QString SecureStore::readItem(std::optional<QString>& item) {
  const QDBusMessage found = searchItems(m_service);
  if (found.type() == QDBusMessage::ErrorMessage) return problemOf(found);
  QStringList paths = pathsIn(found.arguments().value(0));
  if (paths.isEmpty()) {
    paths = pathsIn(found.arguments().value(1));
    if (paths.isEmpty()) {
      item = QString();
      return {};
    }
    if (const QString problem = unlock(paths); !problem.isEmpty()) return problem;
  }
  SecretSession session(callSecrets);
  if (const QString problem = session.open(problemOf); !problem.isEmpty()) return problem;
  const QDBusMessage reply = callSecrets(paths.first(), kItemIface, QStringLiteral("GetSecret"),
                                         {QVariant::fromValue(session.path())});
  if (reply.type() == QDBusMessage::ErrorMessage) return problemOf(reply);
  const std::optional<QByteArray> plain =
      session.decrypt(qdbus_cast<SecretValue>(reply.arguments().value(0)));
  if (!plain) return kUnreadable;
  item = QString::fromUtf8(*plain);
  return {};
}

QString SecureStore::storeItem(const QString& collection, const QString& key) {
  SecretSession session(callSecrets);
  if (const QString problem = session.open(problemOf); !problem.isEmpty()) return problem;
  const SecretValue secret = session.encrypt(key.toUtf8(), QStringLiteral("text/plain"));
  if (secret.value.isEmpty()) return QStringLiteral("the key could not be encrypted");
  const QVariantMap properties{{QStringLiteral("org.freedesktop.Secret.Item.Label"), m_service},
                               {QStringLiteral("org.freedesktop.Secret.Item.Attributes"),
                                QVariant::fromValue(itemAttributes(m_service))}};
  const QDBusMessage reply =
      callSecrets(collection, QStringLiteral("org.freedesktop.Secret.Collection"),
                  QStringLiteral("CreateItem"), {properties, QVariant::fromValue(secret), true});
  if (reply.type() == QDBusMessage::ErrorMessage) return problemOf(reply);
  QString created = qdbus_cast<QDBusObjectPath>(reply.arguments().value(0)).path();
  const QString prompt = qdbus_cast<QDBusObjectPath>(reply.arguments().value(1)).path();
  if (created == QLatin1String("/") && !isNoObject(prompt)) {
    QVariant result;
    if (const QString problem = waitForPrompt(prompt, &result); !problem.isEmpty()) return problem;
    created = qdbus_cast<QDBusObjectPath>(result).path();
  }
  if (isNoObject(created)) return QStringLiteral("the keyring made no item");
  // Another item of ours (left by another tool, or in another collection)
  // would make later reads find an older key.
  return removeItems(created);
}

// Deletes every item of ours but `keep`; with nothing to keep, locked ones
// too, once unlocked.
QString SecureStore::removeItems(const QString& keep) {
  const QDBusMessage found = searchItems(m_service);
  if (found.type() == QDBusMessage::ErrorMessage) return problemOf(found);
  QStringList paths = pathsIn(found.arguments().value(0));
  if (const QStringList locked = pathsIn(found.arguments().value(1)); keep.isEmpty() && !locked.isEmpty()) {
    if (const QString problem = unlock(locked); !problem.isEmpty()) return problem;
    paths << locked;
  }
  for (const QString& path : std::as_const(paths)) {
    if (path == keep) continue;
    const QDBusMessage reply = callSecrets(path, kItemIface, QStringLiteral("Delete"), {});
    if (reply.type() == QDBusMessage::ErrorMessage) return problemOf(reply);
    const QString prompt = qdbus_cast<QDBusObjectPath>(reply.arguments().value(0)).path();
    if (isNoObject(prompt)) continue;
    if (const QString problem = waitForPrompt(prompt); !problem.isEmpty()) return problem;
  }
  return {};
}

// Makes sure the Secret Service answers and the default collection, where a
// new key goes, is unlocked; says why not otherwise.
QString SecureStore::openCollection(QString* collectionPath) {
  const QDBusMessage alias =
      callSecrets(kServicePath, kServiceIface, QStringLiteral("ReadAlias"), {QStringLiteral("default")});
  if (alias.type() == QDBusMessage::ErrorMessage) return problemOf(alias);
  const QString collection = qdbus_cast<QDBusObjectPath>(alias.arguments().value(0)).path();
  if (isNoObject(collection)) return QStringLiteral("the keyring has no default collection");
  *collectionPath = collection;
  const QDBusMessage locked =
      callSecrets(collection, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                  {QStringLiteral("org.freedesktop.Secret.Collection"), QStringLiteral("Locked")});
  if (locked.type() == QDBusMessage::ErrorMessage) return problemOf(locked);
  if (!qdbus_cast<QDBusVariant>(locked.arguments().value(0)).variant().toBool()) return {};
  return unlock({collection});
}

// Unlocks through the Secret Service, which may ask the user first.
QString SecureStore::unlock(const QStringList& paths) {
  QList<QDBusObjectPath> objects;
  for (const QString& path : paths) objects << QDBusObjectPath(path);
  const QDBusMessage reply =
      callSecrets(kServicePath, kServiceIface, QStringLiteral("Unlock"), {QVariant::fromValue(objects)});
  if (reply.type() == QDBusMessage::ErrorMessage) return problemOf(reply);
  const QString prompt = qdbus_cast<QDBusObjectPath>(reply.arguments().value(1)).path();
  if (isNoObject(prompt)) return {};
  return waitForPrompt(prompt);
}

// Shows the Secret Service's prompt and waits, without a bound, for the
// user's answer; quitting dismisses it. Writes asked meanwhile, the running
// one among them, are answered as soon as it shows.
QString SecureStore::waitForPrompt(const QString& prompt, QVariant* result) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  PromptWatch watch;
  QEventLoop loop;
  QObject::connect(&watch, &PromptWatch::ended, &loop, &QEventLoop::quit);
  bus.connect(kSecrets, prompt, kPromptIface, QStringLiteral("Completed"), &watch,
              SLOT(completed(bool, QDBusVariant)));
  QString problem;
  {
    QMutexLocker lock(&m_mutex);
    if (m_closing) problem = kQuitting;
  }
  if (problem.isEmpty()) {
    const QDBusMessage shown = callSecrets(prompt, kPromptIface, QStringLiteral("Prompt"), {QString()});
    if (shown.type() == QDBusMessage::ErrorMessage) problem = problemOf(shown);
  }
  if (problem.isEmpty() && !watch.answered) {
    std::vector<std::function<void()>> answers;
    {
      QMutexLocker lock(&m_mutex);
      m_prompting = &loop;
      // Quitting may have come between.
      if (m_closing) QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
      // The running write first: those waiting behind it are newer.
      std::vector<Job*> writes;
      if (m_runningWrite) writes.push_back(m_runningWrite);
      for (Job& waiting : m_queue)
        if (waiting.kind == Job::Kind::write) writes.push_back(&waiting);
      for (Job* write : writes) {
        m_unsaved = write->key;
        answers.push_back(notStoredYet(std::exchange(write->done, {}), write->key));
      }
    }
    for (const auto& answer : answers) answer();
    KeyringPrompt::shared().shown(true);
    loop.exec();
    KeyringPrompt::shared().shown(false);
  }
  {
    QMutexLocker lock(&m_mutex);
    m_prompting = nullptr;
    if (watch.answered && watch.dismissed) m_dismissedThrough = m_asked;
  }
  bus.disconnect(kSecrets, prompt, kPromptIface, QStringLiteral("Completed"), &watch,
                 SLOT(completed(bool, QDBusVariant)));
  if (!problem.isEmpty()) return problem;
  if (!watch.answered) {
    bus.call(QDBusMessage::createMethodCall(kSecrets, prompt, kPromptIface, QStringLiteral("Dismiss")),
             QDBus::NoBlock);
    return kQuitting;
  }
  if (result) *result = watch.result;
  return watch.dismissed ? kNotUnlocked : QString();
}

QString SecureStore::keyOrFallback(const std::optional<QString>& item) {
  if (item && !item->isEmpty()) return *item;
  if (!item) {
    QMutexLocker lock(&m_mutex);
    if (m_unsaved && !m_unsaved->isEmpty()) return *m_unsaved;
  }
  return m_defaults.string(defaultsKey()).value_or(QString());
}

void SecureStore::readApiKey(QObject* context, ReadDone done) {
  enqueue(Job{
      Job::Kind::read,
      {},
      [post = courierTo(context), done = std::move(done)](bool, const QString& key, const QString& problem) {
        post([done, key, problem] { done(key, problem); });
      }});
}

void SecureStore::writeApiKey(const QString& key, QObject* context, WriteDone done) {
  Job::Done report = [](bool, const QString&, const QString&) {};
  if (done)
    report = [post = courierTo(context), done = std::move(done)](bool ok, const QString&,
                                                                 const QString& problem) {
      post([done, ok, problem] { done(ok, problem); });
    };
  enqueue(Job{Job::Kind::write, key, std::move(report)});
}

QString SecureStore::apiKey() {
  auto result = std::make_shared<std::promise<QString>>();
  std::future<QString> key = result->get_future();
  enqueue(
      Job{Job::Kind::read, {}, [result](bool, const QString& k, const QString&) { result->set_value(k); }});
  return key.get();
}

bool SecureStore::setApiKey(const QString& key) {
  auto result = std::make_shared<std::promise<bool>>();
  std::future<bool> stored = result->get_future();
  enqueue(Job{Job::Kind::write, key,
              [result](bool ok, const QString&, const QString&) { result->set_value(ok); }});
  return stored.get();
}

KeyringPrompt& KeyringPrompt::shared() {
  static KeyringPrompt* prompt = [] {
    auto* created = new KeyringPrompt;
    if (QCoreApplication* app = QCoreApplication::instance()) created->moveToThread(app->thread());
    return created;
  }();
  return *prompt;
}

void KeyringPrompt::shown(bool up) {
  m_shown += up ? 1 : -1;
  // Posted as the store's answers are, so it arrives before the answers
  // that follow the prompt.
  QMetaObject::invokeMethod(
      this,
      [this] {
        const bool nowUp = m_shown.load() > 0;
        if (nowUp == m_up) return;
        m_up = nowUp;
        emit changed();
      },
      Qt::QueuedConnection);
}

#include "SecureStore.moc"
