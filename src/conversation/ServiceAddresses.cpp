/*
 * Reads the two service base addresses from environment variables, with built-in fallbacks, and
 * compares an address with the API base by scheme, host and port.
 */
#include "conversation/ServiceAddresses.h"

#include <QtGlobal>

namespace {
// An unset or empty variable uses the fallback. Trailing slashes are cut, so "x//" becomes "x" and
// join can append a path that starts with '/'.
QUrl fromEnvironment(const char* name, const char* fallback) {
  QString text = qEnvironmentVariable(name);
  if (text.isEmpty()) text = QString::fromLatin1(fallback);
  while (text.endsWith(QLatin1Char('/'))) text.chop(1);
  return QUrl(text);
}

// A port not written counts as the scheme's default, so https with an explicit 443 matches https
// without a port; other schemes get -1.
int effectivePort(const QUrl& url) {
  return url.port(url.scheme() == QLatin1String("https")  ? 443
                  : url.scheme() == QLatin1String("http") ? 80
                                                          : -1);
}
}  // namespace

namespace ServiceAddresses {

QUrl nivoltBase() { return fromEnvironment("CHATNIVOLT_NIVOLT_BASE_URL", "https://api.nivolt.ai"); }

QUrl hubBase() { return fromEnvironment("CHATNIVOLT_HUB_BASE_URL", "https://zorbel.co"); }

// Plain text concatenation, with no URL resolution, so the path and query are kept exactly as
// written.
QUrl join(const QUrl& base, const QString& pathAndQuery) { return QUrl(base.toString() + pathAndQuery); }

// The path is ignored: only the origin is compared, case-insensitively for scheme and host.
bool isNivolt(const QUrl& url) {
  const QUrl base = nivoltBase();
  return url.scheme().compare(base.scheme(), Qt::CaseInsensitive) == 0 &&
         url.host().compare(base.host(), Qt::CaseInsensitive) == 0 &&
         effectivePort(url) == effectivePort(base);
}

}  // namespace ServiceAddresses
