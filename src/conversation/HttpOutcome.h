#pragma once

#include <QByteArray>
#include <optional>

#include "conversation/FennickError.h"

class QNetworkReply;
class QNetworkRequest;

// How a finished exchange ended, as a failure or nothing for success. The
// streaming client singles out 429 and attaches no bodies; plain requests
// attach the body to every failure that has one.
struct HttpOutcome {
  bool tooManyRequestsCase = false;
  bool attachBody = true;

  std::optional<FennickError> failure(QNetworkReply* reply, const QByteArray& body) const;
};

// Puts the API key on a request to the Nivolt API, read now from the secure
// store ("apiKey is null" when there is none). Redirects are followed within
// the same origin only, so the key never travels to another host. Never logged.
void authorizeForNivolt(QNetworkRequest& request);
