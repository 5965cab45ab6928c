#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <memory>
#include <optional>

// The one error type of every network request and of the conversation view
// model. Cases keep their declared order; `kind()` tells them apart.
class FennickError {
 public:
  enum class Kind {
    genericError,
    networkError,
    httpError,
    verbose,
    notHTTPResponse,
    decodeError,
    encodeError,
    unknown,
    modelNotFound,
    httpTooManyRequest,
    missingFennickToken,
    httpUnauthorized,
    noResponse,
  };

  // An underlying error: its readable message, and the error itself when it
  // is one of ours (an assistant without creator fails with decodeError(unknown)).
  struct Underlying {
    QString localizedDescription;
    std::shared_ptr<const FennickError> fennick;
  };

  static FennickError genericError(Underlying e) { return withUnderlying(Kind::genericError, std::move(e)); }
  static FennickError networkError(Underlying e) { return withUnderlying(Kind::networkError, std::move(e)); }
  static FennickError httpError(int status, std::optional<QByteArray> body);
  static FennickError verbose(QString text);
  static FennickError notHTTPResponse(QString responseDescription, std::optional<QByteArray> body);
  static FennickError decodeError(Underlying e) { return withUnderlying(Kind::decodeError, std::move(e)); }
  static FennickError encodeError(Underlying e) { return withUnderlying(Kind::encodeError, std::move(e)); }
  static FennickError unknown() { return FennickError(Kind::unknown); }
  static FennickError modelNotFound() { return FennickError(Kind::modelNotFound); }
  static FennickError httpTooManyRequest() { return FennickError(Kind::httpTooManyRequest); }
  static FennickError missingFennickToken() { return FennickError(Kind::missingFennickToken); }
  static FennickError httpUnauthorized() { return FennickError(Kind::httpUnauthorized); }
  static FennickError noResponse() { return FennickError(Kind::noResponse); }

  FennickError() : m_kind(Kind::unknown) {}

  // Wraps one of our own errors as the underlying error of another.
  static Underlying underlying(const FennickError& e);
  static Underlying underlying(const QString& message) { return {message, nullptr}; }

  Kind kind() const { return m_kind; }
  QString description() const;
  // The generic platform-style message of the error value (not `description`).
  QString localizedDescription() const;

  const Underlying& underlyingError() const { return m_underlying; }
  int statusCode() const { return m_status; }
  const std::optional<QByteArray>& body() const { return m_body; }
  const QString& text() const { return m_text; }

 private:
  explicit FennickError(Kind kind) : m_kind(kind) {}
  static FennickError withUnderlying(Kind kind, Underlying e);

  Kind m_kind;
  Underlying m_underlying;
  int m_status = 0;
  std::optional<QByteArray> m_body;
  QString m_text;  // verbose text, or the response's description
};

Q_DECLARE_METATYPE(FennickError)
