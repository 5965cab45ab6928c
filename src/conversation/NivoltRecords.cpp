/*
 * Reads and writes the JSON forms of the Nivolt records. Each decode checks that the value is an
 * object and takes its fields by name, and each encode writes back the same field names that
 * decode reads.
 */
#include "conversation/NivoltRecords.h"

using namespace json;

std::shared_ptr<NivoltModel> NivoltModel::decode(const QJsonValue& v, const JsonDecoder&) {
  const QJsonObject o = asObject(v, QStringLiteral("NivoltModel"));
  QString id = requiredString(o, QStringLiteral("id"));
  // The id is read into a local first because C++ leaves the evaluation order of function
  // arguments unspecified, so this fixes the order in which the two fields are read.
  return std::make_shared<NivoltModel>(std::move(id), requiredString(o, QStringLiteral("object")));
}

QJsonObject NivoltModel::encode() const {
  return {{QStringLiteral("id"), id}, {QStringLiteral("object"), object}};
}

std::shared_ptr<ActiveNivoltModel> ActiveNivoltModel::decode(const QJsonValue& v, const JsonDecoder&) {
  const QJsonObject o = asObject(v, QStringLiteral("ActiveNivoltModel"));
  QString id = requiredString(o, QStringLiteral("id"));
  return std::make_shared<ActiveNivoltModel>(std::move(id), requiredBool(o, QStringLiteral("isAssistant")));
}

QJsonObject ActiveNivoltModel::encode() const {
  return {{QStringLiteral("id"), id}, {QStringLiteral("isAssistant"), isAssistant}};
}

StreamNivoltMessage StreamNivoltMessage::decode(const QJsonValue& v, const JsonDecoder&) {
  const QJsonObject o = asObject(v, QStringLiteral("StreamNivoltMessage"));
  StreamNivoltMessage m;
  // Role is read as required and content as optional, so a decoded message always carries a role,
  // while its content may be absent.
  m.role = requiredString(o, QStringLiteral("role"));
  m.content = optionalString(o, QStringLiteral("content"));
  return m;
}

QJsonObject StreamNivoltMessage::encode() const {
  QJsonObject o;
  // Absent fields are left out of the object rather than written as null.
  if (role) o.insert(QStringLiteral("role"), *role);
  if (content) o.insert(QStringLiteral("content"), *content);
  return o;
}
