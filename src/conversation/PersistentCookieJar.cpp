/*
 * Keeps the plain requests' cookies in a JSON file. The constructor loads the file, and each
 * change made through the overridden setters rewrites the whole file while the mutex is held.
 * Lookups take the same mutex, so one thread never sees another thread's change half done. The
 * file is an array of objects, each with a base64 name and value, domain, path, two flags and an
 * optional UTC expiry.
 */
#include "conversation/PersistentCookieJar.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkCookie>
#include <QSaveFile>
#include <QStandardPaths>

PersistentCookieJar::PersistentCookieJar(QString fileName, QObject* parent)
    : QNetworkCookieJar(parent), m_fileName(std::move(fileName)) {
  load();
}

QString PersistentCookieJar::defaultFileName() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
         QStringLiteral("/ChatNivolt/cookies.json");
}

template <typename F>
bool PersistentCookieJar::saved(F&& change) {
  // The lock covers both the change and the write, so changes from two threads reach the file in
  // the order they were made.
  QMutexLocker lock(&m_mutex);
  const bool changed = change();
  if (changed) save();
  return changed;
}

QList<QNetworkCookie> PersistentCookieJar::cookiesForUrl(const QUrl& url) const {
  QMutexLocker lock(&m_mutex);
  return QNetworkCookieJar::cookiesForUrl(url);
}

bool PersistentCookieJar::setCookiesFromUrl(const QList<QNetworkCookie>& cookieList, const QUrl& url) {
  return saved([&] { return QNetworkCookieJar::setCookiesFromUrl(cookieList, url); });
}

bool PersistentCookieJar::insertCookie(const QNetworkCookie& cookie) {
  return saved([&] { return QNetworkCookieJar::insertCookie(cookie); });
}

bool PersistentCookieJar::updateCookie(const QNetworkCookie& cookie) {
  return saved([&] { return QNetworkCookieJar::updateCookie(cookie); });
}

bool PersistentCookieJar::deleteCookie(const QNetworkCookie& cookie) {
  return saved([&] { return QNetworkCookieJar::deleteCookie(cookie); });
}

void PersistentCookieJar::clear() {
  QMutexLocker lock(&m_mutex);
  // The file is rewritten even when the jar was already empty, so it ends up holding an empty
  // array.
  setAllCookies({});
  save();
}

// Fields are stored one by one: the raw cookie text would turn a host-only
// cookie into a domain cookie when read back.
void PersistentCookieJar::load() {
  QFile file(m_fileName);
  // A missing or unreadable file leaves the jar empty, as on a first run.
  if (!file.open(QIODevice::ReadOnly)) return;
  const QDateTime now = QDateTime::currentDateTimeUtc();
  QList<QNetworkCookie> cookies;
  for (const QJsonValue& v : QJsonDocument::fromJson(file.readAll()).array()) {
    const QJsonObject o = v.toObject();
    QNetworkCookie c(QByteArray::fromBase64(o.value(QStringLiteral("name")).toString().toLatin1()),
                     QByteArray::fromBase64(o.value(QStringLiteral("value")).toString().toLatin1()));
    c.setDomain(o.value(QStringLiteral("domain")).toString());
    c.setPath(o.value(QStringLiteral("path")).toString());
    c.setSecure(o.value(QStringLiteral("secure")).toBool());
    c.setHttpOnly(o.value(QStringLiteral("httpOnly")).toBool());
    const QString expiry = o.value(QStringLiteral("expires")).toString();
    if (!expiry.isEmpty()) {
      c.setExpirationDate(QDateTime::fromString(expiry, Qt::ISODate));
      // Cookies that expired while the program was not running are dropped here. A cookie with no
      // stored expiry is kept as a session cookie.
      if (c.expirationDate() < now) continue;
    }
    cookies << c;
  }
  setAllCookies(cookies);
}

void PersistentCookieJar::save() const {
  QJsonArray array;
  for (const QNetworkCookie& c : allCookies()) {
    QJsonObject o{{QStringLiteral("name"), QString::fromLatin1(c.name().toBase64())},
                  {QStringLiteral("value"), QString::fromLatin1(c.value().toBase64())},
                  {QStringLiteral("domain"), c.domain()},
                  {QStringLiteral("path"), c.path()},
                  {QStringLiteral("secure"), c.isSecure()},
                  {QStringLiteral("httpOnly"), c.isHttpOnly()}};
    // Session cookies are written too, only without an expiry, so they outlive a restart.
    if (!c.isSessionCookie())
      o.insert(QStringLiteral("expires"), c.expirationDate().toUTC().toString(Qt::ISODate));
    array.append(o);
  }
  QDir().mkpath(QFileInfo(m_fileName).absolutePath());
  // QSaveFile replaces the target only on commit, so a write that fails part-way leaves the
  // previous file in place.
  QSaveFile file(m_fileName);
  // If the file cannot be opened, the change stays in memory only.
  if (!file.open(QIODevice::WriteOnly)) return;
  // The cookies carry the signed-in session, so only the owner may read or write the file.
  file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
  file.write(QJsonDocument(array).toJson(QJsonDocument::Compact));
  file.commit();
}
