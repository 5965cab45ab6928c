/*
 * Turns the chat service's JSON objects into records and, for the records the app stores or sends,
 * back into JSON. Each decode reads its object through the json helpers: a required key that is
 * missing or of the wrong type throws, while a key wrapped in attempt falls back to a default
 * instead. Nested lists go through JsonCodec, where one bad element fails the whole list. Models,
 * assistants, messages, conversations, logins and request bodies come back in shared pointers;
 * examples, search sources and users come back by value.
 */
#include "conversation/ChatServiceRecords.h"

#include "conversation/FennickError.h"
#include "conversation/ServiceAddresses.h"

namespace {
using namespace json;

QString withoutLeadingWww(QString text) {
  if (text.startsWith(QLatin1String("www."))) text.remove(0, 4);
  return text;
}

// The model hub's page of a model, for models that name no address.
QUrl hubPage(const QString& name) {
  // The path part is "/" followed by the name exactly as given.
  return ServiceAddresses::join(ServiceAddresses::hubBase(), QLatin1Char('/') + name);
}

// Falls back to the hub page when the key is absent or its value does not read as an address, so
// neither address key can fail the decode.
QUrl urlOrHubPage(const QJsonObject& o, const QString& key, const QString& name) {
  return attempt([&] { return requiredUrl(o, key); }).value_or(hubPage(name));
}
}  // namespace

PromptExample PromptExample::decode(const QJsonValue& v, const JsonDecoder&) {
  const QJsonObject o = asObject(v, QStringLiteral("PromptExample"));
  return {requiredString(o, QStringLiteral("title")), requiredString(o, QStringLiteral("prompt"))};
}

QJsonObject PromptExample::encode() const {
  return {{QStringLiteral("title"), title}, {QStringLiteral("prompt"), prompt}};
}

// Only id, name, displayName, multimodal, unlisted and preprompt are required; addresses, examples
// and description fall back. The name is read before the addresses because their fallback is built
// from it.
std::shared_ptr<LLMModel> LLMModel::decode(const QJsonValue& v, const JsonDecoder& decoder) {
  const QJsonObject o = asObject(v, QStringLiteral("LLMModel"));
  auto m = std::make_shared<LLMModel>();
  m->id = requiredString(o, QStringLiteral("id"));
  m->name = requiredString(o, QStringLiteral("name"));
  m->displayName = requiredString(o, QStringLiteral("displayName"));
  m->websiteUrl = urlOrHubPage(o, QStringLiteral("websiteUrl"), m->name);
  m->modelUrl = urlOrHubPage(o, QStringLiteral("modelUrl"), m->name);
  // One undecodable example empties the whole list: the list codec throws on its first bad
  // element, and the attempt then yields no value.
  m->promptExamples = attempt([&] {
                        return JsonCodec<QList<PromptExample>>::decode(
                            required(o, QStringLiteral("promptExamples")), decoder);
                      }).value_or(QList<PromptExample>());
  m->multimodal = requiredBool(o, QStringLiteral("multimodal"));
  m->unlisted = requiredBool(o, QStringLiteral("unlisted"));
  m->description =
      attempt([&] { return requiredString(o, QStringLiteral("description")); }).value_or(QString());
  m->preprompt = requiredString(o, QStringLiteral("preprompt"));
  return m;
}

QJsonObject LLMModel::encode() const {
  return {{QStringLiteral("id"), id},
          {QStringLiteral("name"), name},
          {QStringLiteral("displayName"), displayName},
          // Percent-encoded as received: a decoded blank would not read back as an address.
          {QStringLiteral("websiteUrl"), websiteUrl.toString(QUrl::FullyEncoded)},
          {QStringLiteral("modelUrl"), modelUrl.toString(QUrl::FullyEncoded)},
          {QStringLiteral("promptExamples"), JsonCodec<QList<PromptExample>>::encode(promptExamples)},
          {QStringLiteral("multimodal"), multimodal},
          {QStringLiteral("unlisted"), unlisted},
          {QStringLiteral("description"), description},
          {QStringLiteral("preprompt"), preprompt}};
}

// The creator comes in one of two forms. When createdById is present, its value is kept and
// createdByMe stays unset; otherwise createdByMe must be a bool. When neither reads, the record
// fails with a decode error, so exactly one of the two optionals is filled.
std::shared_ptr<Assistant> Assistant::decode(const QJsonValue& v, const JsonDecoder& decoder) {
  const QJsonObject o = asObject(v, QStringLiteral("Assistant"));
  auto a = std::make_shared<Assistant>();
  a->id = requiredString(o, QStringLiteral("_id"));
  if (auto creator = attempt([&] { return requiredString(o, QStringLiteral("createdById")); })) {
    a->creatorID = *creator;
  } else if (auto mine = attempt([&] { return requiredBool(o, QStringLiteral("createdByMe")); })) {
    a->createdByMe = *mine;
  } else {
    throw FennickError::decodeError(FennickError::underlying(FennickError::unknown()));
  }
  a->creatorName = requiredString(o, QStringLiteral("createdByName"));
  a->name = requiredString(o, QStringLiteral("name"));
  a->modelID = requiredString(o, QStringLiteral("modelId"));
  a->avatarID = optionalString(o, QStringLiteral("avatar"));
  a->preprompt = requiredString(o, QStringLiteral("preprompt"));
  a->description = requiredString(o, QStringLiteral("description"));
  // Assistants carry bare example strings, and each one becomes an example whose title and prompt
  // are the same text; "Hi" gives {"Hi", "Hi"}. A missing list gives no examples.
  const QStringList inputs =
      attempt([&] { return requiredStringList(o, QStringLiteral("exampleInputs")); }).value_or(QStringList());
  for (const QString& text : inputs) a->promptExamples << PromptExample{text, text};
  a->createdAt = requiredDate(o, QStringLiteral("createdAt"), decoder);
  a->updatedAt = requiredDate(o, QStringLiteral("updatedAt"), decoder);
  a->userCount = requiredInt(o, QStringLiteral("userCount"));
  a->featured = requiredBool(o, QStringLiteral("featured"));
  a->searchTokens = requiredStringList(o, QStringLiteral("searchTokens"));
  return a;
}

WebSearchSource WebSearchSource::decode(const QJsonValue& v, const JsonDecoder&) {
  const QJsonObject o = asObject(v, QStringLiteral("WebSearchSource"));
  WebSearchSource s;
  s.link = requiredUrl(o, QStringLiteral("link"));
  s.title = requiredString(o, QStringLiteral("title"));
  if (auto host = attempt([&] { return requiredString(o, QStringLiteral("hostname")); }))
    s.hostname = withoutLeadingWww(*host);
  else if (!s.link.host().isEmpty())
    s.hostname = withoutLeadingWww(s.link.host());
  else
    s.hostname = withoutLeadingWww(s.link.toString());
  return s;
}

MessageWebSearch MessageWebSearch::decode(const QJsonValue& v, const JsonDecoder& decoder) {
  const QJsonObject o = asObject(v, QStringLiteral("MessageWebSearch"));
  // Both keys are required; a bad entry in contextSources fails this record and, through
  // Message::decode, the message too.
  return {requiredString(o, QStringLiteral("prompt")),
          JsonCodec<QList<WebSearchSource>>::decode(required(o, QStringLiteral("contextSources")), decoder)};
}

std::shared_ptr<Message> Message::decode(const QJsonValue& v, const JsonDecoder& decoder) {
  const QJsonObject o = asObject(v, QStringLiteral("Message"));
  auto m = std::make_shared<Message>();
  m->id = requiredString(o, QStringLiteral("id"));
  m->content = requiredString(o, QStringLiteral("content"));
  // Only "user" and "system" are recognised; a missing, unknown or differently cased value makes
  // the message the assistant's.
  const QString from = attempt([&] { return requiredString(o, QStringLiteral("from")); }).value_or(QString());
  m->author = from == QLatin1String("user")     ? Author::user
              : from == QLatin1String("system") ? Author::system
                                                : Author::assistant;
  // The dates fall back in a chain: no updatedAt gives the current UTC time, and no createdAt
  // copies updatedAt, so a message with neither gets the same time for both.
  m->updatedAt = attempt([&] {
                   return requiredDate(o, QStringLiteral("updatedAt"), decoder);
                 }).value_or(QDateTime::currentDateTimeUtc());
  m->createdAt =
      attempt([&] { return requiredDate(o, QStringLiteral("createdAt"), decoder); }).value_or(m->updatedAt);
  // An absent or null webSearch leaves the optional empty; any other value must decode fully or
  // the whole message fails.
  const QJsonValue search = o.value(QStringLiteral("webSearch"));
  if (!search.isUndefined() && !search.isNull()) m->webSearch = MessageWebSearch::decode(search, decoder);
  return m;
}

std::shared_ptr<Conversation> Conversation::decode(const QJsonValue& v, const JsonDecoder& decoder) {
  const QJsonObject o = asObject(v, QStringLiteral("Conversation"));
  auto c = std::make_shared<Conversation>();
  c->id = requiredString(o, QStringLiteral("id"));
  c->title = requiredString(o, QStringLiteral("title"));
  c->modelId = requiredString(o, QStringLiteral("modelId"));
  c->updatedAt = requiredDate(o, QStringLiteral("updatedAt"), decoder);
  // When the list is left out, or any message in it fails to decode, messages is empty and
  // areMessagesLoaded is false, which tells loaded-and-empty apart from not loaded.
  auto messages = attempt([&] {
    return JsonCodec<QList<std::shared_ptr<Message>>>::decode(required(o, QStringLiteral("messages")),
                                                              decoder);
  });
  c->areMessagesLoaded = messages.has_value();
  c->messages = messages.value_or(QList<std::shared_ptr<Message>>());
  c->assistantId = optionalString(o, QStringLiteral("assistantId"));
  return c;
}

QUrl ZorbelUser::placeholderAvatarUrl() {
  return QUrl(QStringLiteral("https://www.gravatar.com/avatar/?d=mp"));
}

ZorbelUser ZorbelUser::decode(const QJsonValue& v, const JsonDecoder&) {
  const QJsonObject o = asObject(v, QStringLiteral("ZorbelUser"));
  ZorbelUser u;
  u.id = requiredString(o, QStringLiteral("id"));
  u.username = requiredString(o, QStringLiteral("username"));
  // A missing email reads as empty, and a missing or unreadable avatarUrl falls back to the
  // placeholder address.
  u.email = attempt([&] { return requiredString(o, QStringLiteral("email")); }).value_or(QString());
  u.avatarUrl =
      attempt([&] { return requiredUrl(o, QStringLiteral("avatarUrl")); }).value_or(placeholderAvatarUrl());
  u.fennickUserId = requiredString(o, QStringLiteral("fennickUserId"));
  return u;
}

std::shared_ptr<LoginChat> LoginChat::decode(const QJsonValue& v, const JsonDecoder&) {
  const QJsonObject o = asObject(v, QStringLiteral("LoginChat"));
  auto l = std::make_shared<LoginChat>();
  l->type = requiredString(o, QStringLiteral("type"));
  l->location = requiredString(o, QStringLiteral("location"));
  l->status = requiredInt(o, QStringLiteral("status"));
  return l;
}

// Writes the same three keys decode reads, so an encoded login decodes back to equal fields.
QJsonObject LoginChat::encode() const {
  return {{QStringLiteral("type"), type},
          {QStringLiteral("location"), location},
          {QStringLiteral("status"), status}};
}

// Each key is required, and encode writes the same keys, so these request bodies round-trip.
std::shared_ptr<NewConversationFromModelRequestBody> NewConversationFromModelRequestBody::decode(
    const QJsonValue& v, const JsonDecoder&) {
  const QJsonObject o = asObject(v, QStringLiteral("NewConversationFromModelRequestBody"));
  auto b = std::make_shared<NewConversationFromModelRequestBody>();
  b->model = requiredString(o, QStringLiteral("model"));
  b->preprompt = requiredString(o, QStringLiteral("preprompt"));
  return b;
}

QJsonObject NewConversationFromModelRequestBody::encode() const {
  return {{QStringLiteral("model"), model}, {QStringLiteral("preprompt"), preprompt}};
}

std::shared_ptr<NewConversationFromAssistantRequestBody> NewConversationFromAssistantRequestBody::decode(
    const QJsonValue& v, const JsonDecoder&) {
  const QJsonObject o = asObject(v, QStringLiteral("NewConversationFromAssistantRequestBody"));
  auto b = std::make_shared<NewConversationFromAssistantRequestBody>();
  b->model = requiredString(o, QStringLiteral("model"));
  b->assistantId = requiredString(o, QStringLiteral("assistantId"));
  return b;
}

QJsonObject NewConversationFromAssistantRequestBody::encode() const {
  return {{QStringLiteral("model"), model}, {QStringLiteral("assistantId"), assistantId}};
}
