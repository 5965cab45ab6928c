/*
 * Declares the chat service's records, the model hierarchy the conversation uses for its active
 * model, and JsonCodec, which routes decoding and encoding to each record's own static decode and
 * encode members, through shared pointers and lists alike. Records with an encode method can be
 * stored or sent as well as read; the others are only read.
 */
#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <memory>
#include <optional>

#include "conversation/JsonDecoding.h"

// Any model object the conversation can stand on: a chat-service model or
// assistant, or a Nivolt model.
class ModelObject {
 public:
  // The virtual destructor lets the model kinds be held and released through ModelObject pointers,
  // as the active model is.
  virtual ~ModelObject() = default;
};

struct PromptExample {
  QString title;
  QString prompt;

  static PromptExample decode(const QJsonValue& v, const JsonDecoder& decoder);
  QJsonObject encode() const;
  bool operator==(const PromptExample& o) const { return title == o.title && prompt == o.prompt; }
};

// Lets a chat-service model or an assistant stand as the active model.
class BaseConversation : public ModelObject {
 public:
  // Assistant answers with its name and LLMModel with its displayName; both hand back their
  // promptExamples list unchanged.
  virtual QString conversationTitle() const = 0;
  virtual QList<PromptExample> examplePrompts() const = 0;
};

class LLMModel : public BaseConversation {
 public:
  QString id;
  QString name;
  QString displayName;
  QUrl websiteUrl;
  QUrl modelUrl;
  QList<PromptExample> promptExamples;
  bool multimodal = false;
  bool unlisted = false;
  QString description;
  // DataService::refresh carries a stored preprompt over a freshly fetched one with the same id,
  // so this value survives model list refreshes.
  QString preprompt;

  static std::shared_ptr<LLMModel> decode(const QJsonValue& v, const JsonDecoder& decoder);
  QJsonObject encode() const;
  QString conversationTitle() const override { return displayName; }
  QList<PromptExample> examplePrompts() const override { return promptExamples; }
};

class Assistant : public BaseConversation {
 public:
  QString id;
  std::optional<QString> creatorID;
  std::optional<bool> createdByMe;
  QString creatorName;
  QString name;
  QString modelID;
  QString preprompt;
  QString description;
  QList<PromptExample> promptExamples;
  std::optional<QString> avatarID;
  QDateTime createdAt;
  QDateTime updatedAt;
  qint64 userCount = 0;
  bool featured = false;
  QStringList searchTokens;

  static std::shared_ptr<Assistant> decode(const QJsonValue& v, const JsonDecoder& decoder);
  QString conversationTitle() const override { return name; }
  QList<PromptExample> examplePrompts() const override { return promptExamples; }
};

// Message::decode maps the service's "from" text to these values and defaults to assistant.
enum class Author { user, assistant, system };

struct WebSearchSource {
  QUrl link;
  QString title;
  QString hostname;

  static WebSearchSource decode(const QJsonValue& v, const JsonDecoder& decoder);
};

struct MessageWebSearch {
  QString prompt;
  QList<WebSearchSource> contextSources;

  static MessageWebSearch decode(const QJsonValue& v, const JsonDecoder& decoder);
};

class Message {
 public:
  // Not read from JSON; each decoded message starts at 50.
  double contentHeight = 50;
  QString id;
  QString content;
  Author author = Author::assistant;
  QDateTime createdAt;
  QDateTime updatedAt;
  std::optional<MessageWebSearch> webSearch;

  static std::shared_ptr<Message> decode(const QJsonValue& v, const JsonDecoder& decoder);
};

class Conversation {
 public:
  QString id;
  QString title;
  QString modelId;
  QDateTime updatedAt;
  QList<std::shared_ptr<Message>> messages;
  // False when the messages key was missing or did not decode, in which case messages is empty.
  bool areMessagesLoaded = false;
  std::optional<QString> assistantId;

  static std::shared_ptr<Conversation> decode(const QJsonValue& v, const JsonDecoder& decoder);
};

struct ZorbelUser {
  QString id;
  QString username;
  QString email;
  QUrl avatarUrl;
  QString fennickUserId;

  // Shown when the service gives no usable avatar.
  static QUrl placeholderAvatarUrl();
  static ZorbelUser decode(const QJsonValue& v, const JsonDecoder& decoder);
  // Compares every field, avatar address included, so a change from the placeholder to a real
  // avatar counts as a different user.
  bool operator==(const ZorbelUser& o) const {
    return id == o.id && username == o.username && email == o.email && avatarUrl == o.avatarUrl &&
           fennickUserId == o.fennickUserId;
  }
  bool operator!=(const ZorbelUser& o) const { return !(*this == o); }
};

class LoginChat {
 public:
  QString type;
  QString location;
  qint64 status = 0;

  static std::shared_ptr<LoginChat> decode(const QJsonValue& v, const JsonDecoder& decoder);
  QJsonObject encode() const;
};

class NewConversationFromModelRequestBody {
 public:
  QString model;
  QString preprompt;

  static std::shared_ptr<NewConversationFromModelRequestBody> decode(const QJsonValue& v,
                                                                     const JsonDecoder& decoder);
  QJsonObject encode() const;
};

class NewConversationFromAssistantRequestBody {
 public:
  QString model;
  QString assistantId;

  static std::shared_ptr<NewConversationFromAssistantRequestBody> decode(const QJsonValue& v,
                                                                         const JsonDecoder& decoder);
  QJsonObject encode() const;
};

// Decoding and encoding of records and lists of records, for the generic
// request decoder and the store.
template <typename T>
struct JsonCodec {
  // The primary case uses the record's own static decode and its encode member.
  static T decode(const QJsonValue& v, const JsonDecoder& d) { return T::decode(v, d); }
  static QJsonValue encode(const T& value) { return value.encode(); }
};

template <typename T>
struct JsonCodec<std::shared_ptr<T>> {
  // A shared pointer decodes to whatever T::decode returns and encodes through the object it
  // points to.
  static std::shared_ptr<T> decode(const QJsonValue& v, const JsonDecoder& d) { return T::decode(v, d); }
  static QJsonValue encode(const std::shared_ptr<T>& value) { return value->encode(); }
};

template <typename T>
struct JsonCodec<QList<T>> {
  // Elements are decoded in array order; the first element that throws ends the decode of the
  // whole list.
  static QList<T> decode(const QJsonValue& v, const JsonDecoder& d) {
    QList<T> list;
    for (const QJsonValue& item : json::asArray(v, QStringLiteral("list")))
      list << JsonCodec<T>::decode(item, d);
    return list;
  }
  // Each element is encoded in order into a JSON array, so a stored list reads back in the same
  // order.
  static QJsonValue encode(const QList<T>& list) {
    QJsonArray array;
    for (const T& item : list) array.append(JsonCodec<T>::encode(item));
    return array;
  }
};
