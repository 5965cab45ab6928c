#include "platform/SecureStore.h"

#include "platform/Bundle.h"
#include "platform/Defaults.h"

#include <QEventLoop>
#include <QLoggingCategory>
#include <qt6keychain/keychain.h>

Q_LOGGING_CATEGORY(lcSecureStore, "chatnivolt.securestore")

namespace {
const QString kItemKey = QStringLiteral("apiKey");

// Runs a keychain job to its end on the calling thread.
void runJob(QKeychain::Job& job) {
  job.setAutoDelete(false);
  QEventLoop loop;
  QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
  job.start();
  loop.exec(QEventLoop::ExcludeUserInputEvents);
}
}  // namespace

SecureStore& SecureStore::shared() {
  static SecureStore* instance = new SecureStore(Bundle::main().bundleIdentifier(), Defaults::standard());
  return *instance;
}

SecureStore::SecureStore(QString service, Defaults& defaults)
    : m_service(std::move(service)), m_defaults(defaults) {}

std::optional<QString> SecureStore::readItem() {
  QKeychain::ReadPasswordJob job(m_service);
  job.setKey(kItemKey);
  runJob(job);
  if (job.error() == QKeychain::NoError) return job.textData();
  if (job.error() != QKeychain::EntryNotFound)
    qCWarning(lcSecureStore) << "could not read the API key item:" << job.errorString();
  return std::nullopt;
}

bool SecureStore::writeItem(const QString& key) {
  if (key.isEmpty()) {
    QKeychain::DeletePasswordJob job(m_service);
    job.setKey(kItemKey);
    runJob(job);
    return job.error() == QKeychain::NoError || job.error() == QKeychain::EntryNotFound;
  }
  QKeychain::WritePasswordJob job(m_service);
  job.setKey(kItemKey);
  job.setTextData(key);
  runJob(job);
  if (job.error() != QKeychain::NoError) {
    qCWarning(lcSecureStore) << "could not store the API key item:" << job.errorString();
    return false;
  }
  return true;
}

QString SecureStore::apiKey() {
  QMutexLocker lock(&m_mutex);
  if (!m_cached) m_cached = readItem().value_or(QString());
  if (!m_cached->isEmpty()) return *m_cached;
  return m_defaults.string(defaultsKey()).value_or(QString());
}

bool SecureStore::setApiKey(const QString& key) {
  QMutexLocker lock(&m_mutex);
  m_cached = key;
  return writeItem(key);
}

void SecureStore::invalidate() {
  QMutexLocker lock(&m_mutex);
  m_cached.reset();
}
