#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>
#include <stdexcept>

// A record that does not match its JSON: a required key missing, a value of
// the wrong type, or a value that cannot be read (a bad date).
class DecodingError : public std::runtime_error {
 public:
  enum class Reason { keyNotFound, typeMismatch, dataCorrupted };
  DecodingError(Reason reason, const QString& message)
      : std::runtime_error(message.toStdString()), m_reason(reason), m_message(message) {}
  Reason reason() const { return m_reason; }
  const QString& message() const { return m_message; }

 private:
  Reason m_reason;
  QString m_message;
};

// How dates are read: seconds since 2001-01-01 (the default), ISO 8601 without
// fractional seconds, or a custom reader (assistants: fractional seconds).
struct JsonDecoder {
  enum class DateStrategy { secondsSinceReferenceDate, iso8601, custom };
  DateStrategy dateStrategy = DateStrategy::secondsSinceReferenceDate;
  std::function<QDateTime(const QJsonValue&)> customDate;

  static JsonDecoder standard() { return {}; }
  static JsonDecoder iso8601() { return {DateStrategy::iso8601, {}}; }
  static JsonDecoder custom(std::function<QDateTime(const QJsonValue&)> reader) {
    return {DateStrategy::custom, std::move(reader)};
  }
};

// ISO 8601 internet date-time; with `fractional` the fraction is required,
// without it the fraction is refused (as the platform's formatter does).
std::optional<QDateTime> parseIso8601(const QString& text, bool fractional);

// Field readers over one JSON object. Required readers throw DecodingError;
// `optional...` readers give nothing when the key is missing or null and
// throw on a value of the wrong type; `try...` readers never throw.
namespace json {
QJsonValue required(const QJsonObject& o, const QString& key);
QString requiredString(const QJsonObject& o, const QString& key);
bool requiredBool(const QJsonObject& o, const QString& key);
qint64 requiredInt(const QJsonObject& o, const QString& key);
QJsonArray requiredArray(const QJsonObject& o, const QString& key);
QJsonObject requiredObject(const QJsonObject& o, const QString& key);
QUrl requiredUrl(const QJsonObject& o, const QString& key);
QDateTime requiredDate(const QJsonObject& o, const QString& key, const JsonDecoder& decoder);
QStringList requiredStringList(const QJsonObject& o, const QString& key);
std::optional<QString> optionalString(const QJsonObject& o, const QString& key);

QString asString(const QJsonValue& v, const QString& what);
bool asBool(const QJsonValue& v, const QString& what);
QJsonObject asObject(const QJsonValue& v, const QString& what);
QJsonArray asArray(const QJsonValue& v, const QString& what);
QUrl asUrl(const QJsonValue& v, const QString& what);
QDateTime asDate(const QJsonValue& v, const QString& what, const JsonDecoder& decoder);

// Runs a reader and turns a DecodingError into nothing.
template <typename F>
auto attempt(F&& read) -> std::optional<decltype(read())> {
  try {
    return read();
  } catch (const DecodingError&) {
    return std::nullopt;
  }
}
}  // namespace json
