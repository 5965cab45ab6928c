#include <dlfcn.h>
#include <gcrypt.h>
#include <qt6keychain/keychain.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "StdoutCapture.h"
#include "platform/Defaults.h"
#include "platform/SecureStore.h"
#include "platform/SecureStoreSession.h"

namespace {
using StringMap = QMap<QString, QString>;

std::atomic_bool g_digestFails{false};
}  // namespace

// Stands in for libgcrypt's while a test asks it to fail, as when libgcrypt
// cannot open a digest.
extern "C" gcry_error_t gcry_md_open(gcry_md_hd_t* handle, int algorithm, unsigned int flags) {
  if (g_digestFails) return gcry_error(GPG_ERR_ENOMEM);
  using Open = gcry_error_t (*)(gcry_md_hd_t*, int, unsigned int);
  static const auto open = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "gcry_md_open"));
  return open(handle, algorithm, flags);
}

namespace {
// The methods this process calls on the session bus, as a bus monitor sees them.
class BusCalls {
 public:
  BusCalls() {
    m_monitor.start(
        QStringLiteral("dbus-monitor"),
        {QStringLiteral("--session"), QStringLiteral("--profile"),
         QStringLiteral("type='method_call',sender='%1'").arg(QDBusConnection::sessionBus().baseService())});
  }
  ~BusCalls() {
    m_monitor.kill();
    m_monitor.waitForFinished();
  }
  // The members called since the last look, once the monitor has seen every
  // call made before this one; nothing when it sees nothing.
  std::optional<QStringList> since() {
    // A call of our own marks the end; the first may go before the monitor listens.
    for (int attempt = 0; attempt < 100; ++attempt) {
      const QString mark = QStringLiteral("/mark/%1").arg(++m_marks);
      QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
          QStringLiteral("org.freedesktop.secrets"), mark, QStringLiteral("org.freedesktop.DBus.Peer"),
          QStringLiteral("Ping")));
      QElapsedTimer clock;
      clock.start();
      while (clock.elapsed() < 200) {
        while (m_monitor.canReadLine()) {
          const QList<QByteArray> fields = m_monitor.readLine().trimmed().split('\t');
          if (fields.value(0) != "mc") continue;
          if (fields.value(5) == mark.toUtf8()) return std::exchange(m_members, {});
          if (!fields.value(5).startsWith("/mark/")) m_members << QString::fromUtf8(fields.value(7));
        }
        m_monitor.waitForReadyRead(20);
      }
    }
    return std::nullopt;
  }

 private:
  QProcess m_monitor;
  QStringList m_members;
  int m_marks = 0;
};

// The keychain library that earlier versions of the program stored the key with.
bool oldWrite(const QString& service, const QString& key) {
  QKeychain::Job* job = nullptr;
  if (key.isEmpty()) {
    job = new QKeychain::DeletePasswordJob(service);
  } else {
    auto* write = new QKeychain::WritePasswordJob(service);
    write->setTextData(key);
    job = write;
  }
  job->setAutoDelete(false);
  job->setKey(QStringLiteral("apiKey"));
  QSignalSpy done(job, &QKeychain::Job::finished);
  job->start();
  if (done.isEmpty()) done.wait(10000);
  const bool ok = !done.isEmpty() && job->error() == QKeychain::NoError;
  delete job;
  return ok;
}

// The key as the keychain library reads it; empty when it finds no item.
std::optional<QString> oldRead(const QString& service) {
  QKeychain::ReadPasswordJob job(service);
  job.setAutoDelete(false);
  job.setKey(QStringLiteral("apiKey"));
  QSignalSpy done(&job, &QKeychain::Job::finished);
  job.start();
  if (done.isEmpty()) done.wait(10000);
  if (done.isEmpty()) return std::nullopt;
  if (job.error() == QKeychain::EntryNotFound) return QString();
  if (job.error() != QKeychain::NoError) return std::nullopt;
  return job.textData();
}

QDBusMessage callSecrets(const QString& path, const QString& iface, const QString& method,
                         const QVariantList& arguments) {
  QDBusMessage call =
      QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"), path, iface, method);
  call.setArguments(arguments);
  return QDBusConnection::sessionBus().call(call);
}

// How the Secret Service holds the service's items (the secret left out).
struct ItemForm {
  int count = 0;
  QString label;
  StringMap attributes;
  QString collection;
};

ItemForm itemForm(const QString& service) {
  const StringMap search{{QStringLiteral("user"), QStringLiteral("apiKey")},
                         {QStringLiteral("server"), service}};
  const QDBusMessage found = callSecrets(QStringLiteral("/org/freedesktop/secrets"),
                                         QStringLiteral("org.freedesktop.Secret.Service"),
                                         QStringLiteral("SearchItems"), {QVariant::fromValue(search)});
  ItemForm form;
  const auto paths = qdbus_cast<QList<QDBusObjectPath>>(found.arguments().value(0));
  form.count = int(paths.size());
  if (paths.isEmpty()) return form;
  const QString item = paths.first().path();
  const auto property = [&](const QString& name) {
    const QDBusMessage reply =
        callSecrets(item, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                    {QStringLiteral("org.freedesktop.Secret.Item"), name});
    return qdbus_cast<QDBusVariant>(reply.arguments().value(0)).variant();
  };
  form.label = property(QStringLiteral("Label")).toString();
  form.attributes = qdbus_cast<StringMap>(property(QStringLiteral("Attributes")));
  form.collection = item.section(QLatin1Char('/'), 0, -2);
  return form;
}
}  // namespace

// Runs against the session's real Secret Service (scripts/with-desktop).
class SecureStoreTest : public QObject {
  Q_OBJECT
 private slots:
  void writeThenReadAnswersPromptly_data();
  void writeThenReadAnswersPromptly();
  void answersSurviveDeferredDeletePass();
  void roundTripLeavesNoKeyInOutput();
  void fallsBackToDefaultsWhileItemEmpty();
  void emptyKeyDeletesItem();
  void readsDuringReadsAndWrites();
  void seesKeyStoredElsewhere();
  void keystrokeWritesEndWithLastKey();
  void eitherPathReadsTheOthersKey_data();
  void eitherPathReadsTheOthersKey();
  void everySessionRoundTrips();
  void readSearchesOnce_data();
  void readSearchesOnce();
  void secretOfAnotherSessionIsRefused();
  void failingDigestEndsTheJob();

 private:
  QString service() const {
    return QStringLiteral("app.chatnivolt.test.%1").arg(QCoreApplication::applicationPid());
  }
};

// A read asked right after a write is answered as soon as the Secret Service
// answers, round after round, through either form; a reply left undelivered
// shows as a wait of a D-Bus timeout (~25 s).
void SecureStoreTest::writeThenReadAnswersPromptly_data() {
  QTest::addColumn<bool>("blocking");
  QTest::newRow("async") << false;
  QTest::newRow("blocking") << true;
}

void SecureStoreTest::writeThenReadAnswersPromptly() {
  QFETCH(bool, blocking);
  constexpr int kRoundMs = 4000;
  QTemporaryDir dir;
  Defaults defaults(dir.filePath(QStringLiteral("d.conf")));
  const QString svc = service() + QStringLiteral(".prompt.") + QLatin1String(QTest::currentDataTag());
  SecureStore store(svc, defaults);
  QObject context;
  for (int round = 0; round < 20; ++round) {
    const QString key = QStringLiteral("sk-round-%1").arg(round);
    std::optional<bool> stored;
    std::optional<QString> read;
    QElapsedTimer clock;
    clock.start();
    if (blocking) {
      stored = store.setApiKey(key);
      read = store.apiKey();
      QVERIFY2(clock.elapsed() < kRoundMs,
               qPrintable(QStringLiteral("round %1 took %2 ms").arg(round).arg(clock.elapsed())));
    } else {
      store.writeApiKey(key, &context, [&](bool ok, const QString&) {
        stored = ok;
        store.readApiKey(&context, [&](const QString& k, const QString&) { read = k; });
      });
      QTRY_VERIFY2_WITH_TIMEOUT(read.has_value(),
                                qPrintable(QStringLiteral("round %1 unanswered").arg(round)), kRoundMs);
    }
    QCOMPARE(stored, std::optional<bool>(true));
    QCOMPARE(*read, key);
  }
  QVERIFY(store.setApiKey(QString()));
}

// The answers are on their way when the caller's thread runs a pass that
// handles only deferred deletions (QTest::qWait and nested loops do): they
// still arrive.
void SecureStoreTest::answersSurviveDeferredDeletePass() {
  QTemporaryDir dir;
  Defaults defaults(dir.filePath(QStringLiteral("d.conf")));
  SecureStore store(service() + QStringLiteral(".deferred"), defaults);
  QObject context;
  for (int round = 0; round < 5; ++round) {
    const QString key = QStringLiteral("sk-deferred-%1").arg(round);
    std::optional<bool> stored;
    std::optional<QString> read;
    store.writeApiKey(key, &context, [&](bool ok, const QString&) { stored = ok; });
    store.readApiKey(&context, [&](const QString& k, const QString&) { read = k; });
    // A blocking read waits behind both: their answers are posted by now.
    QCOMPARE(store.apiKey(), key);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QTRY_VERIFY2_WITH_TIMEOUT(stored && read, qPrintable(QStringLiteral("round %1 lost").arg(round)), 4000);
    QCOMPARE(*stored, true);
    QCOMPARE(*read, key);
  }
  QVERIFY(store.setApiKey(QString()));
}

void SecureStoreTest::roundTripLeavesNoKeyInOutput() {
  const QString secret = QStringLiteral("sk-test-7f3a9c1e5b2d4f60");
  QTemporaryDir dir;
  Defaults defaults(dir.filePath(QStringLiteral("d.conf")));

  // Everything the process writes to stdout and stderr is captured.
  StdoutCapture capture(true);
  QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true"));

  bool stored = false;
  QString readBack, readFresh;
  {
    SecureStore store(service(), defaults);
    stored = store.setApiKey(secret);
    readBack = store.apiKey();
    SecureStore other(service(), defaults);
    readFresh = other.apiKey();
    qDebug() << "round trip done";
  }

  capture.restore();
  QLoggingCategory::setFilterRules(QString());

  QVERIFY(stored);
  QCOMPARE(readBack, secret);
  QCOMPARE(readFresh, secret);  // from the Secret Service, not from memory
  const QByteArray all = capture.text().toUtf8();
  QVERIFY(all.contains("round trip done"));
  QVERIFY2(!all.contains(secret.toUtf8()), "the API key appeared in the program's output");
  QVERIFY(!defaults.contains(SecureStore::defaultsKey()));
  SecureStore(service(), defaults).setApiKey(QString());
}

void SecureStoreTest::fallsBackToDefaultsWhileItemEmpty() {
  QTemporaryDir dir;
  Defaults defaults(dir.filePath(QStringLiteral("d.conf")));
  defaults.setString(SecureStore::defaultsKey(), QStringLiteral("left-from-before"));
  SecureStore store(service() + QStringLiteral(".fallback"), defaults);
  QCOMPARE(store.apiKey(), QStringLiteral("left-from-before"));
  QVERIFY(store.setApiKey(QStringLiteral("in-the-keychain")));
  QCOMPARE(store.apiKey(), QStringLiteral("in-the-keychain"));
  QVERIFY(store.setApiKey(QString()));
}

void SecureStoreTest::emptyKeyDeletesItem() {
  QTemporaryDir dir;
  Defaults defaults(dir.filePath(QStringLiteral("d.conf")));
  const QString svc = service() + QStringLiteral(".delete");
  QVERIFY(SecureStore(svc, defaults).setApiKey(QStringLiteral("short-lived")));
  QVERIFY(SecureStore(svc, defaults).setApiKey(QString()));
  QCOMPARE(SecureStore(svc, defaults).apiKey(), QString());
}

// A timer or queued call that reads the key while an earlier read or write is
// still under way on the same thread: every one of them completes.
void SecureStoreTest::readsDuringReadsAndWrites() {
  QTemporaryDir dir;
  Defaults defaults(dir.filePath(QStringLiteral("d.conf")));
  const QString svc = service() + QStringLiteral(".nested");
  SecureStore store(svc, defaults);
  QVERIFY(store.setApiKey(QStringLiteral("sk-nested")));

  QObject context;
  QStringList asyncReads;
  QString queuedRead, blockingRead;
  bool queuedDone = false;
  store.readApiKey(&context, [&](const QString& key, const QString&) { asyncReads << key; });
  QTimer::singleShot(0, &context, [&] {
    queuedRead = store.apiKey();
    store.readApiKey(&context, [&](const QString& key, const QString&) { asyncReads << key; });
    queuedDone = true;
  });
  store.writeApiKey(QStringLiteral("sk-nested-2"), &context, [&](bool, const QString&) {
    QTimer::singleShot(0, &context, [&] { blockingRead = store.apiKey(); });
  });
  blockingRead = store.apiKey();
  QCOMPARE(blockingRead, QStringLiteral("sk-nested-2"));  // asked after the write
  blockingRead.clear();
  QTRY_VERIFY_WITH_TIMEOUT(queuedDone && asyncReads.size() == 2 && !blockingRead.isEmpty(), 20000);
  QCOMPARE(asyncReads.first(), QStringLiteral("sk-nested"));
  QCOMPARE(asyncReads.last(), QStringLiteral("sk-nested-2"));
  QCOMPARE(queuedRead, QStringLiteral("sk-nested-2"));
  QCOMPARE(blockingRead, QStringLiteral("sk-nested-2"));

  // A context that is gone hears nothing.
  bool heard = false;
  {
    QObject shortLived;
    store.readApiKey(&shortLived, [&](const QString&, const QString&) { heard = true; });
  }
  QVERIFY(store.setApiKey(QString()));
  QCoreApplication::processEvents();
  QVERIFY(!heard);
}

// Every read asks the Secret Service: a key stored by another client after a
// read that found nothing is seen by the next read, and so is a change.
void SecureStoreTest::seesKeyStoredElsewhere() {
  QTemporaryDir dir;
  Defaults defaults(dir.filePath(QStringLiteral("d.conf")));
  const QString svc = service() + QStringLiteral(".elsewhere");
  SecureStore mine(svc, defaults);
  SecureStore other(svc, defaults);
  QCOMPARE(mine.apiKey(), QString());
  QVERIFY(other.setApiKey(QStringLiteral("sk-from-elsewhere")));
  QCOMPARE(mine.apiKey(), QStringLiteral("sk-from-elsewhere"));
  QVERIFY(other.setApiKey(QStringLiteral("sk-changed")));
  QCOMPARE(mine.apiKey(), QStringLiteral("sk-changed"));
  QVERIFY(other.setApiKey(QString()));
  QCOMPARE(mine.apiKey(), QString());
}

// The settings field writes on every keystroke without waiting: the item
// ends with the last key and every write is answered.
void SecureStoreTest::keystrokeWritesEndWithLastKey() {
  QTemporaryDir dir;
  Defaults defaults(dir.filePath(QStringLiteral("d.conf")));
  const QString svc = service() + QStringLiteral(".typing");
  const QString typed = QStringLiteral("sk-typed-key-0123456789");
  QObject context;
  int answered = 0, failed = 0;
  {
    SecureStore store(svc, defaults);
    for (int n = 1; n <= typed.size(); ++n)
      store.writeApiKey(typed.left(n), &context, [&](bool ok, const QString&) {
        ++answered;
        failed += ok ? 0 : 1;
      });
    QString read;
    store.readApiKey(&context, [&](const QString& key, const QString&) { read = key; });
    QTRY_COMPARE_WITH_TIMEOUT(read, typed, 20000);
    QTRY_COMPARE(answered, int(typed.size()));
    QCOMPARE(failed, 0);
    store.writeApiKey(QString());  // not waited for: the store finishes it before it goes
  }
  QCOMPARE(SecureStore(svc, defaults).apiKey(), QString());
}

// Keys stored by earlier versions, through the keychain library, read back,
// and that library still reads, replaces and misses what the store leaves:
// the item keeps one form (label, attributes, collection) whoever wrote it.
void SecureStoreTest::eitherPathReadsTheOthersKey_data() {
  QTest::addColumn<bool>("oldWritesFirst");
  QTest::newRow("stored by an earlier version") << true;
  QTest::newRow("stored by this one") << false;
}

void SecureStoreTest::eitherPathReadsTheOthersKey() {
  QFETCH(bool, oldWritesFirst);
  QTemporaryDir dir;
  Defaults defaults(dir.filePath(QStringLiteral("d.conf")));
  const QString svc = service() + QStringLiteral(".paths.") + QLatin1String(QTest::currentDataTag()).left(9);
  using Write = std::function<bool(const QString&)>;
  using Read = std::function<std::optional<QString>()>;
  const Write writeNew = [&](const QString& key) { return SecureStore(svc, defaults).setApiKey(key); };
  const Write writeOld = [&](const QString& key) { return oldWrite(svc, key); };
  const Read readNew = [&] { return std::optional<QString>(SecureStore(svc, defaults).apiKey()); };
  const Read readOld = [&] { return oldRead(svc); };
  const auto first = std::make_pair(oldWritesFirst ? writeOld : writeNew, oldWritesFirst ? readOld : readNew);
  const auto second =
      std::make_pair(oldWritesFirst ? writeNew : writeOld, oldWritesFirst ? readNew : readOld);

  QVERIFY(first.first(QStringLiteral("sk-first-ünïcode")));
  QCOMPARE(second.second(), std::optional<QString>(QStringLiteral("sk-first-ünïcode")));
  const ItemForm afterFirst = itemForm(svc);
  QVERIFY(second.first(QStringLiteral("sk-second")));
  QCOMPARE(first.second(), std::optional<QString>(QStringLiteral("sk-second")));
  const ItemForm afterSecond = itemForm(svc);

  QCOMPARE(afterFirst.count, 1);
  QCOMPARE(afterSecond.count, 1);  // replaced, not added beside
  QCOMPARE(afterSecond.label, afterFirst.label);
  QCOMPARE(afterSecond.attributes, afterFirst.attributes);
  QCOMPARE(afterSecond.collection, afterFirst.collection);
  QCOMPARE(afterFirst.label, svc);
  QCOMPARE(afterFirst.collection, QStringLiteral("/org/freedesktop/secrets/collection/login"));

  // Removed through either path, neither finds it.
  QVERIFY(second.first(QString()));
  QCOMPARE(itemForm(svc).count, 0);
  QCOMPARE(first.second(), std::optional<QString>(QString()));
}

// Each job opens an encrypted session of its own. One shared secret in 256
// starts with a zero byte, and one side dropping it would derive another key:
// over a couple of thousand sessions such a fault fails a round (all but
// surely), as the service either refuses the write or hands back a secret
// that does not decrypt.
void SecureStoreTest::everySessionRoundTrips() {
  QTemporaryDir dir;
  Defaults defaults(dir.filePath(QStringLiteral("d.conf")));
  SecureStore store(service() + QStringLiteral(".sessions"), defaults);
  QString key;
  for (int round = 0; round < 2000; ++round) {
    if (round % 8 == 0) {
      // Lengths around the cipher's block, so padding ends on and off it.
      key = QStringLiteral("sk-%1").arg(round, 10 + round % 24, 10, QLatin1Char('0'));
      QVERIFY2(store.setApiKey(key), qPrintable(QStringLiteral("write in round %1").arg(round)));
    }
    QVERIFY2(store.apiKey() == key, qPrintable(QStringLiteral("read in round %1").arg(round)));
  }
  QVERIFY(store.setApiKey(QString()));
}

// A read finds the item, locked or not, with one search.
void SecureStoreTest::readSearchesOnce_data() {
  QTest::addColumn<QString>("key");
  QTest::newRow("stored") << QStringLiteral("sk-searched-once");
  QTest::newRow("none stored") << QString();
}

void SecureStoreTest::readSearchesOnce() {
  QFETCH(QString, key);
  QTemporaryDir dir;
  Defaults defaults(dir.filePath(QStringLiteral("d.conf")));
  SecureStore store(service() + QStringLiteral(".searches"), defaults);
  QVERIFY(store.setApiKey(key));
  BusCalls calls;
  QVERIFY(calls.since());
  QCOMPARE(store.apiKey(), key);
  const std::optional<QStringList> made = calls.since();
  QVERIFY2(made, "the bus monitor saw nothing");
  QCOMPARE(made->count(QStringLiteral("SearchItems")), 1);
  QVERIFY(store.setApiKey(QString()));
}

// A secret handed back for another session is not taken for ours, though it
// would decrypt.
void SecureStoreTest::secretOfAnotherSessionIsRefused() {
  SecretSession session(callSecrets);
  QCOMPARE(session.open([](const QDBusMessage& reply) { return reply.errorMessage(); }), QString());
  SecretValue secret = session.encrypt("sk-for-this-session", QStringLiteral("text/plain"));
  QCOMPARE(session.decrypt(secret), std::optional<QByteArray>("sk-for-this-session"));
  secret.session = QDBusObjectPath(session.path().path() + QStringLiteral("0"));
  QCOMPARE(session.decrypt(secret), std::nullopt);
}

// Without a digest the session has no key of its own: the job ends with an
// error, and no key crosses the bus under a key of zeros.
void SecureStoreTest::failingDigestEndsTheJob() {
  QTemporaryDir dir;
  Defaults defaults(dir.filePath(QStringLiteral("d.conf")));
  const QString svc = service() + QStringLiteral(".digest");
  SecureStore store(svc, defaults);
  QObject context;
  BusCalls calls;
  QVERIFY(calls.since());
  g_digestFails = true;
  std::optional<std::pair<bool, QString>> written;
  store.writeApiKey(QStringLiteral("sk-never-sent"), &context,
                    [&](bool stored, const QString& problem) { written.emplace(stored, problem); });
  QTRY_VERIFY_WITH_TIMEOUT(written.has_value(), 20000);
  const std::optional<QStringList> made = calls.since();
  g_digestFails = false;
  QCOMPARE(written->first, false);
  QCOMPARE(written->second, QStringLiteral("the session key could not be derived"));
  QVERIFY2(made, "the bus monitor saw nothing");
  QVERIFY2(!made->contains(QStringLiteral("CreateItem")), qPrintable(made->join(' ')));
  QCOMPARE(itemForm(svc).count, 0);
}

QTEST_GUILESS_MAIN(SecureStoreTest)
#include "tst_securestore.moc"
