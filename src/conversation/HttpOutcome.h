#pragma once

#include <QByteArray>
#include <functional>
#include <optional>

#include "conversation/FennickError.h"

class QNetworkReply;
class QObject;
class QNetworkRequest;

// How a finished exchange ended, as a failure or nothing for success. The
// streaming client singles out 429 and attaches no bodies; plain requests
// attach the body to every failure that has one.
struct HttpOutcome {
  bool tooManyRequestsCase = false;
  bool attachBody = true;

  std::optional<FennickError> failure(QNetworkReply* reply, const QByteArray& body) const;
};

// Why a redirect was not followed, in the words of the failures above; for a
// client that follows redirects itself.
FennickError redirectLoopFailure(int maxRedirects);
FennickError redirectElsewhereFailure();

// Puts the API key, as the secure store holds it now, on a request to the
// Nivolt API ("apiKey is null" when there is none) and hands the request to
// `send` on `context`'s thread in a later turn; the calling thread never
// waits for the store. When the keyring cannot be read and no key is left in
// its place, `fail` hears why instead. Redirects are followed within the same
// origin only, so the key never travels to another host. Never logged.
void authorizeForNivolt(const QNetworkRequest& request, QObject* context,
                        std::function<void(const QNetworkRequest&)> send,
                        std::function<void(const FennickError&)> fail);
