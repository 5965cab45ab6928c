#pragma once

#include "conversation/FennickError.h"

#include <QByteArray>
#include <optional>

class QNetworkReply;

// How a finished exchange ended, as a failure or nothing for success. The
// streaming client singles out 429 and attaches no bodies; plain requests
// attach the body to every failure that has one.
struct HttpOutcome {
  bool tooManyRequestsCase = false;
  bool attachBody = true;

  std::optional<FennickError> failure(QNetworkReply* reply, const QByteArray& body) const;
};

// The API key for the Nivolt API's "Authorization" header; never logged.
QByteArray nivoltAuthorization();
