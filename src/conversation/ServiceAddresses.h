#pragma once

#include <QUrl>

// Base addresses of the two services. Each is a configuration constant that
// the environment may override (tests point them at servers on 127.0.0.1).
namespace ServiceAddresses {
// The Nivolt API; CHATNIVOLT_NIVOLT_BASE_URL overrides it.
QUrl nivoltBase();
// The Zorbel chat web service, which is also the model hub;
// CHATNIVOLT_HUB_BASE_URL overrides it.
QUrl hubBase();
// Base address followed by a path (and query) as written.
QUrl join(const QUrl& base, const QString& pathAndQuery);
// True when the address has the scheme, host and port of the Nivolt API.
bool isNivolt(const QUrl& url);
}  // namespace ServiceAddresses
