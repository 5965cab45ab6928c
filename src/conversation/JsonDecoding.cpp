/*
 * Implements the typed JSON field readers. Each reader checks presence and type, and throws a
 * DecodingError whose message names the expected type, the key and what was found. Dates go
 * through the decoder's strategy: seconds from 2001-01-01 UTC, a strict ISO 8601 string parsed by
 * parseIso8601, or a reader the caller supplies. `parseIso8601` matches the whole string against
 * one pattern, validates the date, time and zone, and returns the instant in UTC.
 */
#include "conversation/JsonDecoding.h"

#include <QRegularExpression>
#include <QTimeZone>
#include <cmath>

namespace {
QString typeName(const QJsonValue& v) {
  switch (v.type()) {
    case QJsonValue::Null:
      return QStringLiteral("null");
    case QJsonValue::Bool:
      return QStringLiteral("a boolean");
    case QJsonValue::Double:
      return QStringLiteral("a number");
    case QJsonValue::String:
      return QStringLiteral("a string");
    case QJsonValue::Array:
      return QStringLiteral("an array");
    case QJsonValue::Object:
      return QStringLiteral("an object");
    case QJsonValue::Undefined:
      break;
  }
  // Undefined, the value a lookup gives for a missing key, reads as "nothing".
  return QStringLiteral("nothing");
}

[[noreturn]] void mismatch(const QJsonValue& v, const QString& expected, const QString& what) {
  throw DecodingError(DecodingError::Reason::typeMismatch,
                      QStringLiteral("The data couldn't be read because it isn't in the correct format. "
                                     "Expected %1 for \"%2\" but found %3.")
                          .arg(expected, what, typeName(v)));
}

[[noreturn]] void corrupted(const QString& message) {
  throw DecodingError(DecodingError::Reason::dataCorrupted, message);
}

const QDateTime& referenceDate() {
  // The zero point of secondsSinceReferenceDate, built once.
  static const QDateTime date(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
  return date;
}
}  // namespace

std::optional<QDateTime> parseIso8601(const QString& text, bool fractional) {
  static const QRegularExpression re(
      QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(\.(\d+))?(Z|[+-]\d{2}:?\d{2})$)"));
  const QRegularExpressionMatch m = re.match(text);
  // The fraction must be present exactly when `fractional` asks for it, so "…:05.5Z" fails in the
  // plain mode and "…:05Z" fails in the fractional one.
  if (!m.hasMatch() || m.hasCaptured(7) != fractional) return std::nullopt;
  const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
  const int msec =
      fractional ? int(std::lround(QStringLiteral("0.%1").arg(m.captured(8)).toDouble() * 1000)) : 0;
  QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
  // Out-of-range fields such as month 13, hour 24 or second 60 give nothing rather than a shifted
  // date.
  if (!date.isValid() || !time.isValid()) return std::nullopt;
  QDateTime result(date, time, Qt::UTC);
  // Added after validation, so a fraction such as .9996, which rounds to 1000 ms, carries into the
  // next second instead of making the time invalid.
  result = result.addMSecs(msec);
  const QString zone = m.captured(9);
  if (zone != QLatin1String("Z")) {
    QString digits = zone.mid(1);
    digits.remove(QLatin1Char(':'));
    const int hours = digits.left(2).toInt(), minutes = digits.mid(2).toInt();
    // Zone hours above 23 or minutes above 59 refuse the whole string.
    if (hours > 23 || minutes > 59) return std::nullopt;
    // For example, "+05:30" gives 19800 s, and subtracting it turns 12:00+05:30 into 06:30 UTC.
    const int offset = (hours * 3600 + minutes * 60) * (zone.startsWith(QLatin1Char('-')) ? -1 : 1);
    result = result.addSecs(-offset);
  }
  return result;
}

namespace json {

QJsonValue required(const QJsonObject& o, const QString& key) {
  const auto it = o.constFind(key);
  if (it == o.constEnd())
    throw DecodingError(DecodingError::Reason::keyNotFound,
                        QStringLiteral("The data couldn't be read because it is missing. No value "
                                       "associated with key \"%1\".")
                            .arg(key));
  return *it;
}

QString asString(const QJsonValue& v, const QString& what) {
  if (!v.isString()) mismatch(v, QStringLiteral("a string"), what);
  return v.toString();
}

bool asBool(const QJsonValue& v, const QString& what) {
  if (!v.isBool()) mismatch(v, QStringLiteral("a boolean"), what);
  return v.toBool();
}

QJsonObject asObject(const QJsonValue& v, const QString& what) {
  if (!v.isObject()) mismatch(v, QStringLiteral("an object"), what);
  return v.toObject();
}

QJsonArray asArray(const QJsonValue& v, const QString& what) {
  if (!v.isArray()) mismatch(v, QStringLiteral("an array"), what);
  return v.toArray();
}

QUrl asUrl(const QJsonValue& v, const QString& what) {
  const QString text = asString(v, what);
  const QUrl url(text, QUrl::StrictMode);
  // Both an empty string and one that StrictMode rejects fail as corrupted data, not as a type
  // mismatch.
  if (text.isEmpty() || !url.isValid()) corrupted(QStringLiteral("Invalid URL string \"%1\".").arg(text));
  return url;
}

QDateTime asDate(const QJsonValue& v, const QString& what, const JsonDecoder& decoder) {
  switch (decoder.dateStrategy) {
    case JsonDecoder::DateStrategy::secondsSinceReferenceDate: {
      if (!v.isDouble()) mismatch(v, QStringLiteral("a number"), what);
      // Seconds may be fractional: 1.5 becomes 1500 ms after the reference date, rounded to the
      // millisecond.
      return referenceDate().addMSecs(qint64(std::llround(v.toDouble() * 1000)));
    }
    case JsonDecoder::DateStrategy::iso8601: {
      const QString text = asString(v, what);
      if (auto date = parseIso8601(text, false)) return *date;
      // Fractional seconds make this fail; only whole-second strings pass with this strategy.
      corrupted(QStringLiteral("Expected date string to be ISO8601-formatted."));
    }
    case JsonDecoder::DateStrategy::custom:
      // The custom reader does its own type checks and throws on its own terms.
      return decoder.customDate(v);
  }
  // Reached only for a strategy value outside the enumeration.
  corrupted(QStringLiteral("Unknown date strategy."));
}

QString requiredString(const QJsonObject& o, const QString& key) { return asString(required(o, key), key); }
bool requiredBool(const QJsonObject& o, const QString& key) { return asBool(required(o, key), key); }
QJsonArray requiredArray(const QJsonObject& o, const QString& key) { return asArray(required(o, key), key); }
QJsonObject requiredObject(const QJsonObject& o, const QString& key) {
  return asObject(required(o, key), key);
}
QUrl requiredUrl(const QJsonObject& o, const QString& key) { return asUrl(required(o, key), key); }

qint64 requiredInt(const QJsonObject& o, const QString& key) {
  const QJsonValue v = required(o, key);
  const double d = v.toDouble();
  if (!v.isDouble() || d != std::floor(d) || std::fabs(d) > 9.007199254740992e15)
    mismatch(v, QStringLiteral("an integer"), key);
  return qint64(d);
}

QDateTime requiredDate(const QJsonObject& o, const QString& key, const JsonDecoder& decoder) {
  return asDate(required(o, key), key, decoder);
}

QStringList requiredStringList(const QJsonObject& o, const QString& key) {
  QStringList list;
  // Every element must be a string; the error names the list's key, not the element's index.
  for (const QJsonValue& v : requiredArray(o, key)) list << asString(v, key);
  return list;
}

std::optional<QString> optionalString(const QJsonObject& o, const QString& key) {
  const QJsonValue v = o.value(key);
  // Missing and null both mean absent; any other value that is not a string still throws.
  if (v.isUndefined() || v.isNull()) return std::nullopt;
  return asString(v, key);
}

}  // namespace json
