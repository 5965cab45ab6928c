/*
 * Builds FennickError values through named factories, each of which sets the kind and only the
 * fields that case uses, and turns them into text. `description` switches on the kind. It prefixes
 * the underlying error's message or the HTTP status, and appends a response body that decodes as
 * UTF-8 through `bodySuffix`. `localizedDescription` gives a fixed message that carries only the
 * kind's ordinal. `underlying` wraps one error inside another and keeps both its generic message
 * and a shared copy of the error.
 */
#include "conversation/FennickError.h"

#include <QStringDecoder>

namespace {
// " with content:\n" and the body, when there is a body and it is UTF-8.
QString bodySuffix(const std::optional<QByteArray>& body) {
  if (!body) return {};
  // Stateless decoding with an error check means a body that is not valid UTF-8 adds nothing,
  // rather than text with replacement characters; an empty body still passes and yields the prefix
  // followed by no text.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = decoder.decode(*body);
  if (decoder.hasError()) return {};
  return QStringLiteral(" with content:\n") + text;
}
}  // namespace

FennickError FennickError::withUnderlying(Kind kind, Underlying e) {
  FennickError error(kind);
  error.m_underlying = std::move(e);
  return error;
}

FennickError FennickError::httpError(int status, std::optional<QByteArray> body) {
  FennickError error(Kind::httpError);
  error.m_status = status;
  error.m_body = std::move(body);
  return error;
}

FennickError FennickError::verbose(QString text) {
  FennickError error(Kind::verbose);
  error.m_text = std::move(text);
  return error;
}

FennickError FennickError::notHTTPResponse(QString responseDescription, std::optional<QByteArray> body) {
  FennickError error(Kind::notHTTPResponse);
  error.m_text = std::move(responseDescription);
  error.m_body = std::move(body);
  return error;
}

FennickError::Underlying FennickError::underlying(const FennickError& e) {
  // The message kept is the generic localizedDescription, so decodeError wrapping unknown reads
  // "decodeError The operation couldn't be completed. (ChatNivolt.FennickError error 7.)" and not
  // the inner description.
  return {e.localizedDescription(), std::make_shared<const FennickError>(e)};
}

QString FennickError::description() const {
  switch (m_kind) {
    case Kind::genericError:
      return QStringLiteral("Generic error ") + m_underlying.localizedDescription;
    case Kind::networkError:
      return QStringLiteral("Network error: ") + m_underlying.localizedDescription;
    case Kind::httpError:
      return QStringLiteral("httpError code ") + QString::number(m_status) + bodySuffix(m_body);
    case Kind::verbose:
      return m_text;
    case Kind::notHTTPResponse:
      return QStringLiteral("notHTTPResponse response ") + m_text + bodySuffix(m_body);
    case Kind::decodeError:
      return QStringLiteral("decodeError ") + m_underlying.localizedDescription;
    case Kind::encodeError:
      return QStringLiteral("encodeError ") + m_underlying.localizedDescription;
    case Kind::unknown:
      return QStringLiteral("Unknown");
    case Kind::modelNotFound:
      return QStringLiteral("Model Not Found");
    case Kind::httpTooManyRequest:
      return QStringLiteral("Too Many Requests. Please try logging in.");
    case Kind::missingFennickToken:
      return QStringLiteral("Missing Fennick Token");
    case Kind::httpUnauthorized:
      return QStringLiteral("Unauthorized");
    case Kind::noResponse:
      return QStringLiteral("No Response");
  }
  // Reached only if m_kind holds a value outside the enumeration; every declared kind returns
  // inside the switch.
  return {};
}

QString FennickError::localizedDescription() const {
  // The number is the kind's position in the declaration, so reordering Kind changes these
  // messages; httpError reads error 2 whatever its status.
  return QStringLiteral("The operation couldn't be completed. (ChatNivolt.FennickError error %1.)")
      .arg(int(m_kind));
}
