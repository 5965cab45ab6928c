#pragma once

#include <QMutex>
#include <QNetworkCookieJar>
#include <QString>

// The cookie store of the plain requests: kept in a file of the data folder
// so that a signed-in session survives a restart. Safe to use from any thread.
class PersistentCookieJar : public QNetworkCookieJar {
 public:
  explicit PersistentCookieJar(QString fileName, QObject* parent = nullptr);

  static QString defaultFileName();

  QList<QNetworkCookie> cookiesForUrl(const QUrl& url) const override;
  bool setCookiesFromUrl(const QList<QNetworkCookie>& cookieList, const QUrl& url) override;
  bool insertCookie(const QNetworkCookie& cookie) override;
  bool updateCookie(const QNetworkCookie& cookie) override;
  bool deleteCookie(const QNetworkCookie& cookie) override;
  void clear();

 private:
  // Runs a change under the lock and writes the file when it changed anything.
  template <typename F>
  bool saved(F&& change);
  void load();
  void save() const;

  mutable QRecursiveMutex m_mutex;
  QString m_fileName;
};
