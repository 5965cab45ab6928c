#include "conversation/PostStream.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>

#include "conversation/DataService.h"
#include "conversation/HttpOutcome.h"
#include "conversation/ServiceAddresses.h"

namespace {
constexpr qsizetype kKeptBody = 64 * 1024;
constexpr qsizetype kMessageLength = 300;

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

std::optional<QString> PostStream::errorOfEvent(const QByteArray& data) {
  const QJsonDocument doc = QJsonDocument::fromJson(data);
  if (!doc.isObject()) return std::nullopt;
  const QJsonValue error = doc.object().value(QStringLiteral("error"));
  if (error.isString()) return error.toString();
  if (!error.isObject()) return std::nullopt;
  const QJsonValue message = error.toObject().value(QStringLiteral("message"));
  if (message.isString()) return message.toString();
  return QString::fromUtf8(QJsonDocument(error.toObject()).toJson(QJsonDocument::Compact));
}

QString PostStream::serverMessage(const QByteArray& body) {
  QString text;
  const QJsonDocument doc = QJsonDocument::fromJson(body);
  if (doc.isObject()) {
    const QJsonObject object = doc.object();
    if (const auto error = errorOfEvent(body))
      text = *error;
    else if (object.value(QStringLiteral("message")).isString())
      text = object.value(QStringLiteral("message")).toString();
    else if (object.value(QStringLiteral("detail")).isString())
      text = object.value(QStringLiteral("detail")).toString();
    else
      text = QString::fromUtf8(body);
  } else {
    text = QString::fromUtf8(body);
    if (text.contains(QLatin1Char('<'))) {
      static const QRegularExpression title(
          QStringLiteral("<title[^>]*>(.*?)</title>"),
          QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
      static const QRegularExpression hidden(
          QStringLiteral("<(script|style|head)[^>]*>.*?</\\1>"),
          QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
      static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
      const QRegularExpressionMatch match = title.match(text);
      if (match.hasMatch() && !match.captured(1).trimmed().isEmpty())
        text = match.captured(1);
      else
        text = text.remove(hidden).remove(tag);
    }
  }
  text = text.simplified();
  if (text.size() > kMessageLength) text = text.left(kMessageLength - 1) + QChar(0x2026);
  return text;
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
  authorizeForNivolt(
      m_request, this,
      [this](const QNetworkRequest& authorized) {
        m_awaitingKey = false;
        if (!m_cancelled) post(authorized);
      },
      [this](const FennickError& error) {
        m_awaitingKey = false;
        if (!m_cancelled) emit failed(error);
      });
}

void PostStream::post(QNetworkRequest request) {
  if (!m_session) m_session = new QNetworkAccessManager(this);
  request.setTransferTimeout(m_timeoutMs);
  m_reply = m_session->post(request, m_body);
  connect(m_reply, &QNetworkReply::readyRead, this, [this] { take(m_reply->readAll()); });
  connect(m_reply, &QNetworkReply::finished, this, &PostStream::onFinished);
}

void PostStream::take(const QByteArray& chunk) {
  if (chunk.isEmpty()) return;
  if (!m_eventStream) {
    // Decided once, at the first bytes: by the content type when the server
    // names one, else by the first character of the body.
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    m_contentType = m_reply->header(QNetworkRequest::ContentTypeHeader).toByteArray().trimmed();
    const QByteArray type = m_contentType.left(m_contentType.indexOf(';')).trimmed().toLower();
    const QByteArray start = chunk.trimmed().left(1);
    if (status < 200 || status > 299)
      m_eventStream = true;  // a failure status speaks for itself
    else if (!type.isEmpty())
      m_eventStream = type == "text/event-stream";
    else
      m_eventStream = start != "<" && start != "{" && start != "[";
  }
  if (*m_eventStream) {
    emit received(chunk);
    return;
  }
  if (m_otherBody.size() < kKeptBody) m_otherBody.append(chunk.left(kKeptBody - m_otherBody.size()));
}

void PostStream::onFinished() {
  QNetworkReply* reply = m_reply;
  const QByteArray rest = reply->isOpen() ? reply->readAll() : QByteArray();
  reply->deleteLater();
  if (m_cancelled) {
    m_reply = nullptr;
    return;
  }
  take(rest);
  m_reply = nullptr;
  if (auto failure = HttpOutcome{true, false}.failure(reply, {})) {
    emit failed(*failure);
  } else if (m_eventStream && !*m_eventStream) {
    // A page or a plain answer in place of the stream: no answer came, and
    // the user is told what the server said instead.
    const QString type =
        m_contentType.isEmpty() ? QStringLiteral("no event stream") : QString::fromLatin1(m_contentType);
    const QString message = serverMessage(m_otherBody);
    emit failed(
        FennickError::verbose(QStringLiteral("The server did not send an answer stream (%1)").arg(type) +
                              (message.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + message)));
  } else {
    emit finished();
  }
}

void PostStream::cancel() {
  if (m_cancelled) return;
  m_cancelled = true;
  if (m_reply) m_reply->abort();
}

bool PostStream::isRunning() const { return m_reply != nullptr || (m_awaitingKey && !m_cancelled); }
