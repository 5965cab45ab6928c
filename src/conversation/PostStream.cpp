#include "conversation/PostStream.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include "conversation/DataService.h"
#include "conversation/HttpOutcome.h"
#include "conversation/ServiceAddresses.h"

namespace {
// A text as a JSON string literal, escaped as RFC 8259 requires.
QByteArray jsonString(const QString& text) {
  const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
  return array.mid(1, array.size() - 2);
}
}  // namespace

PostStream::PostStream(QObject* parent) : QObject(parent), BASE_URL(ServiceAddresses::hubBase().toString()) {}

PostStream::~PostStream() { cancel(); }

QByteArray PostStream::requestBody(const NivoltPromptRequest& request) {
  // The form follows the stored history, which holds the prompt by now: a
  // request that failed before its first chunk leaves no previous answer,
  // yet the conversation before it must still reach the model.
  const DataService::History stored = DataService::loadNivoltHistory();
  QByteArray messages;
  if (stored.messages.size() <= 1) {
    messages =
        "[{\"role\": \"user\", \"content\": " + jsonString(request.prompt.value_or(QStringLiteral("hello"))) +
        "}]";
  } else {
    messages = stored.json;
  }
  // One allocation: the history may be megabytes.
  const QByteArray head = "{\n  \"stream\": true,\n  \"model\": " +
                          jsonString(request.model.value_or(QStringLiteral("gpt-4o-mini-2024-07-18"))) +
                          ",\n  \"messages\": ";
  QByteArray body;
  body.reserve(head.size() + messages.size() + 2);
  body.append(head).append(messages).append("\n}");
  return body;
}

std::optional<StreamResult> PostStream::decodeEvent(const QByteArray& data) {
  const QJsonDocument doc = QJsonDocument::fromJson(data);
  if (!doc.isObject()) return std::nullopt;
  const QJsonValue choices = doc.object().value(QStringLiteral("choices"));
  if (!choices.isArray()) return std::nullopt;
  // Every choice must be well formed, though only the first one counts.
  std::optional<StreamResult> first;
  bool isFirst = true;
  for (const QJsonValue& choice : choices.toArray()) {
    if (!choice.isObject()) return std::nullopt;
    const QJsonValue delta = choice.toObject().value(QStringLiteral("delta"));
    std::optional<StreamResult> result;
    if (delta.isObject()) {
      const QJsonValue content = delta.toObject().value(QStringLiteral("content"));
      if (content.isString() && !content.toString().isEmpty())
        result = StreamResult{StreamResult::Kind::token, content.toString()};
      else if (content.isString() || content.isNull() || content.isUndefined())
        result = StreamResult{StreamResult::Kind::skip, {}};
      else
        return std::nullopt;
    } else if (!delta.isNull() && !delta.isUndefined()) {
      return std::nullopt;
    }
    if (isFirst) first = result;
    isFirst = false;
  }
  return first;
}

void PostStream::postNivoltPrompt(const NivoltPromptRequest& request) {
  m_request = QNetworkRequest(
      ServiceAddresses::join(ServiceAddresses::nivoltBase(), QStringLiteral("/v1/chat/completions")));
  m_request.setRawHeader("Content-Type", "application/json");
  m_request.setRawHeader("Accept", "application/json");
  m_request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  m_body = requestBody(request);
  m_built = true;
}

void PostStream::start() {
  if (!m_built || m_started || m_cancelled) return;
  m_started = true;
  m_awaitingKey = true;
  // The key as stored now; the transfer starts once the store has answered.
  authorizeForNivolt(m_request, this, [this](const QNetworkRequest& authorized) {
    m_awaitingKey = false;
    if (!m_cancelled) post(authorized);
  });
}

void PostStream::post(QNetworkRequest request) {
  if (!m_session) m_session = new QNetworkAccessManager(this);
  request.setTransferTimeout(m_timeoutMs);
  m_reply = m_session->post(request, m_body);
  connect(m_reply, &QNetworkReply::readyRead, this, [this] {
    const QByteArray chunk = m_reply->readAll();
    if (!chunk.isEmpty()) emit received(chunk);
  });
  connect(m_reply, &QNetworkReply::finished, this, &PostStream::onFinished);
}

void PostStream::onFinished() {
  QNetworkReply* reply = m_reply;
  const QByteArray rest = reply->isOpen() ? reply->readAll() : QByteArray();
  reply->deleteLater();
  m_reply = nullptr;
  if (m_cancelled) return;
  if (!rest.isEmpty()) emit received(rest);
  if (auto failure = HttpOutcome{true, false}.failure(reply, {}))
    emit failed(*failure);
  else
    emit finished();
}

void PostStream::cancel() {
  if (m_cancelled) return;
  m_cancelled = true;
  if (m_reply) m_reply->abort();
}

bool PostStream::isRunning() const { return m_reply != nullptr || (m_awaitingKey && !m_cancelled); }
