#pragma once

#include <QJsonObject>
#include <QString>
#include <memory>
#include <optional>

#include "conversation/ChatServiceRecords.h"

// One entry of the Nivolt API's model list.
class NivoltModel : public ModelObject {
 public:
  NivoltModel(QString id, QString object) : id(std::move(id)), object(std::move(object)) {}
  const QString id;
  const QString object;

  static std::shared_ptr<NivoltModel> decode(const QJsonValue& v, const JsonDecoder& decoder);
  QJsonObject encode() const;
};

// The Nivolt model chosen in the settings.
class ActiveNivoltModel {
 public:
  ActiveNivoltModel(QString id, bool isAssistant) : id(std::move(id)), isAssistant(isAssistant) {}
  QString id;
  bool isAssistant;

  static std::shared_ptr<ActiveNivoltModel> decode(const QJsonValue& v, const JsonDecoder& decoder);
  QJsonObject encode() const;
};

// The active chat-service model or assistant.
class ActiveModel {
 public:
  ActiveModel(QString id, bool isAssistant) : id(std::move(id)), isAssistant(isAssistant) {}
  QString id;
  bool isAssistant;
};

// One message of the stored chat history and of the request's "messages".
struct StreamNivoltMessage {
  std::optional<QString> role;
  std::optional<QString> content;

  static StreamNivoltMessage decode(const QJsonValue& v, const JsonDecoder& decoder);
  QJsonObject encode() const;
  bool operator==(const StreamNivoltMessage& o) const { return role == o.role && content == o.content; }
};
