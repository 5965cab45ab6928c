/*
 * Turns a finished QNetworkReply into either nothing, for success, or a FennickError, and puts the
 * stored API key on Nivolt requests. `failure` checks in this order: transport errors, replies
 * with no HTTP status, the optional 429 case, then any status outside 200–299. The redirect
 * helpers share their wording with `transportFailure`, so a client that follows redirects itself
 * reports them the same way. `authorizeForNivolt` reads the key asynchronously from the secure
 * store and builds the request only inside that callback.
 */
#include "conversation/HttpOutcome.h"

#include <QNetworkReply>

#include "platform/SecureStore.h"

namespace {
QString redirectLoopText(int maxRedirects) {
  return QStringLiteral("The server redirected the request in a loop (more than %1 redirects).")
      .arg(maxRedirects);
}

QString redirectElsewhereText() {
  return QStringLiteral("The server redirected the request to an address that is not followed.");
}

// What went wrong on the way, in words a person can act on: Qt names a
// time-out "Operation canceled" and a redirect loop "Unknown error".
QString transportFailure(QNetworkReply* reply) {
  switch (reply->error()) {
    case QNetworkReply::OperationCanceledError: {
      // A transfer timeout aborts the reply as a cancel; with no timeout set, the cancel came from
      // elsewhere and the break leads to Qt's own error text.
      const int ms = reply->request().transferTimeout();
      if (ms <= 0) break;
      return QStringLiteral("The server did not answer in time (nothing arrived for %1 seconds).")
          .arg(ms / 1000.0);
    }
    case QNetworkReply::TooManyRedirectsError:
      return redirectLoopText(reply->request().maximumRedirectsAllowed());
    case QNetworkReply::InsecureRedirectError:
      return redirectElsewhereText();
    default:
      break;
  }
  return reply->errorString();
}
}  // namespace

std::optional<FennickError> HttpOutcome::failure(QNetworkReply* reply, const QByteArray& body) const {
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  const QNetworkReply::NetworkError error = reply->error();
  // Qt reports HTTP error statuses as errors too (codes 200 and up); below
  // 200 the transport itself failed: refused, cut, timed out, TLS.
  if (error != QNetworkReply::NoError && (int(error) < 200 || !status.isValid()))
    return FennickError::networkError(FennickError::underlying(transportFailure(reply)));
  // Built after the transport check, so a transport failure never carries a body; with attachBody
  // false, every failure below leaves the body out.
  const std::optional<QByteArray> attached = attachBody ? std::optional<QByteArray>(body) : std::nullopt;
  if (!status.isValid()) {
    const QString scheme = reply->url().scheme();
    // An http or https reply without a status got no response at all; any other scheme is reported
    // with the reply's class name and URL.
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
      return FennickError::noResponse();
    return FennickError::notHTTPResponse(
        QStringLiteral("<%1> { URL: %2 }")
            .arg(QString::fromLatin1(reply->metaObject()->className()), reply->url().toString()),
        attached);
  }
  const int code = status.toInt();
  // 429 is singled out only when asked; otherwise it falls into the generic httpError below, with
  // its code and body.
  if (tooManyRequestsCase && code == 429) return FennickError::httpTooManyRequest();
  // Any status outside 200–299, including a 1xx or an unfollowed 3xx, becomes httpError.
  if (code < 200 || code > 299) return FennickError::httpError(code, attached);
  return std::nullopt;
}

FennickError redirectLoopFailure(int maxRedirects) {
  return FennickError::networkError(FennickError::underlying(redirectLoopText(maxRedirects)));
}

FennickError redirectElsewhereFailure() {
  return FennickError::networkError(FennickError::underlying(redirectElsewhereText()));
}

void authorizeForNivolt(const QNetworkRequest& request, QObject* context,
                        std::function<void(const QNetworkRequest&)> send,
                        std::function<void(const FennickError&)> fail) {
  SecureStore::shared().readApiKey(context, [request, send = std::move(send), fail = std::move(fail)](
                                                const QString& stored, const QString& problem) {
    // A failed read counts only when no key came back; a key that arrives together with a problem
    // report is still used.
    if (stored.isEmpty() && !problem.isEmpty())
      return fail(FennickError::verbose(QStringLiteral("The API key could not be read from the keyring: ") +
                                        problem));
    // With no key stored and no problem reported, the request still goes out, with the literal
    // placeholder as its bearer token.
    const QString key = stored.isEmpty() ? QStringLiteral("apiKey is null") : stored;
    QNetworkRequest authorized = request;
    authorized.setRawHeader("Authorization", "Bearer " + key.toUtf8());
    authorized.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                            QNetworkRequest::SameOriginRedirectPolicy);
    send(authorized);
  });
}
