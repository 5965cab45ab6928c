#pragma once

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>
#include <memory>
#include <optional>

#include "conversation/ChatServiceRecords.h"
#include "conversation/FennickError.h"
#include "conversation/JsonDecoding.h"
#include "conversation/NivoltRecords.h"
#include "conversation/Request.h"

class PersistentCookieJar;
class QThread;

// A request as an endpoint prepares it: address and headers, method, body
// (absent, or present and possibly empty).
struct PreparedRequest {
  QNetworkRequest request;
  QByteArray method = "GET";
  std::optional<QByteArray> body;
};

// Every plain (non-streaming) exchange: four endpoints of the Zorbel chat web
// service and the Nivolt model list. Results arrive on the HTTP layer's own
// thread; consumers that touch GUI state attach with a context object.
class NetworkService {
 public:
  static Request<QList<std::shared_ptr<LLMModel>>> getModels();
  static Request<std::shared_ptr<Assistant>> getAssistant(const QString& id);
  // Decides on the session cookie now, not when a consumer attaches.
  static Request<ZorbelUser> getCurrentUser();
  static Request<std::shared_ptr<LoginChat>> login();
  static Request<QList<std::shared_ptr<NivoltModel>>> getNivoltModels();

  // Adds the shared headers to a copy of the request and runs it.
  static Request<std::optional<QByteArray>> perform(const PreparedRequest& request);

  // Decodes an answer body, unwrapping a top-level "data" object or array.
  template <typename T>
  static T decode(const std::optional<QByteArray>& body, const JsonDecoder& decoder) {
    const QJsonValue payload = payloadOf(body);
    try {
      return JsonCodec<T>::decode(payload, decoder);
    } catch (const DecodingError& e) {
      throw FennickError::decodeError(FennickError::underlying(e.message()));
    }
  }

  // The one cookie store of the plain requests, persisted in the data folder.
  static PersistentCookieJar& cookieJar();
  // The thread on which plain requests run and deliver.
  static QThread* httpThread();

  static constexpr int timeoutMs = 60000;

 private:
  static QJsonValue payloadOf(const std::optional<QByteArray>& body);
  static QNetworkRequest requestTo(const QUrl& base, const QString& pathAndQuery);

  template <typename T>
  static Request<T> endpoint(const PreparedRequest& request, const JsonDecoder& decoder) {
    return perform(request).map(
        [decoder](const std::optional<QByteArray>& body) { return decode<T>(body, decoder); });
  }
};

// The User-Agent of the plain requests, composed once per process:
// name/version-(build) machine model QtNetwork/version Linux/release.
class UserAgentBuilder {
 public:
  static QString userAgent();
  static QString compose(const QString& bundlePart, const QString& machine, const QString& model,
                         const QString& qtVersion, const QString& release);
};

// A date read with a fixed format; no request uses it.
struct DateDecodingStrategy {
  static DateDecodingStrategy formatted(QString format) { return {std::move(format)}; }
  QString format;
};

// Assistant dates: ISO 8601 with fractional seconds, which are required.
QDateTime iso8601DateDecoding(const QJsonValue& value);
