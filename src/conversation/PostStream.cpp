#include "conversation/PostStream.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QRegularExpression>
#include <atomic>
#include <memory>

#include "conversation/DataService.h"
#include "conversation/HttpOutcome.h"
#include "conversation/NetworkService.h"
#include "conversation/ServiceAddresses.h"

namespace {
constexpr qsizetype kKeptBody = 64 * 1024;
constexpr qsizetype kMessageLength = 300;

// A text as a JSON string literal, escaped as RFC 8259 requires.
QByteArray jsonString(const QString& text) {
  const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
  return array.mid(1, array.size() - 2);
}
// An event's JSON. Bytes that are not UTF-8 become replacement characters
// rather than costing the whole event, and with it that piece of the answer.
QJsonDocument eventJson(const QByteArray& data) {
  if (QByteArrayView(data).isValidUtf8()) return QJsonDocument::fromJson(data);
  return QJsonDocument::fromJson(QString::fromUtf8(data).toUtf8());
}
}  // namespace

// What the transfer has sent to the GUI thread and `received` has not yet
// delivered, and whether the transfer waits for that to shrink.
struct PostStream::Backlog {
  std::atomic<qint64> bytes{0};
  std::atomic<bool> paused{false};
};

PostStream::PostStream(QObject* parent)
    : QObject(parent),
      BASE_URL(ServiceAddresses::hubBase().toString()),
      m_backlog(std::make_shared<Backlog>()) {}

qint64 PostStream::backlog() const { return m_backlog->bytes; }

PostStream::~PostStream() { cancel(); }

QByteArrayList PostStream::requestBodyPieces(const NivoltPromptRequest& request) {
  // The form follows the stored history, which holds the prompt by now: a
  // request that failed before its first chunk leaves no previous answer,
  // yet the conversation before it must still reach the model.
  const DataService::History stored = DataService::loadNivoltHistory();
  QByteArrayList body{"{\n  \"stream\": true,\n  \"model\": " +
                      jsonString(request.model.value_or(NivoltPromptRequest::defaultModel)) +
                      ",\n  \"messages\": "};
  if (stored.messages.size() <= 1)
    body << "[{\"role\": \"user\", \"content\": " +
                jsonString(request.prompt.value_or(QStringLiteral("hello"))) + "}]";
  else
    body << stored.jsonPieces();  // shared, not copied: the history may be megabytes
  body << QByteArrayLiteral("\n}");
  return body;
}

QByteArray PostStream::requestBody(const NivoltPromptRequest& request) {
  return requestBodyPieces(request).join();
}

std::optional<StreamResult> PostStream::decodeEvent(const QByteArray& data) {
  const QJsonDocument doc = eventJson(data);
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
  const QJsonDocument doc = eventJson(data);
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

// One transfer, on the network thread. Qt feeds an upload to its HTTP
// thread piece by piece from the access manager's thread, so neither that
// nor putting the body together costs the GUI thread anything. What the
// transfer learns goes to its stream on the GUI thread, in order.
class StreamTransfer : public QObject {
 public:
  explicit StreamTransfer(PostStream* owner) : m_owner(owner), m_backlog(owner->m_backlog) {}

  void post(QNetworkRequest request, const QByteArrayList& body) {
    m_session = new QNetworkAccessManager(this);
    // Redirects are followed here rather than by Qt, which sends a POST
    // redirected by 307 or 308 twice and then fails it as "Unknown error".
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    m_request = request;
    m_body = body.join();
    send(request);
  }

  void abort() {
    m_cancelled = true;
    // Letting go of the reply stops its request. abort() would do so too, but
    // Qt warns when the request's own failure was already on its way.
    if (!m_reply) return;
    m_reply->disconnect(this);
    m_reply->deleteLater();
    m_reply = nullptr;
  }

 private:
  template <typename F>
  void tell(F f) {
    QMetaObject::invokeMethod(
        qApp,
        [owner = m_owner, f = std::move(f)] {
          if (owner && !owner->m_cancelled) f(*owner);
        },
        Qt::QueuedConnection);
  }

  void send(const QNetworkRequest& request) {
    m_reply = m_post ? m_session->post(request, m_body) : m_session->get(request);
    // While the reply holds this much, Qt leaves the rest in the socket. Set
    // once the reply has handed the request to Qt's HTTP thread, which it
    // does in a later turn: a size set before that never reaches it.
    QMetaObject::invokeMethod(
        m_reply, [reply = m_reply] { reply->setReadBufferSize(kReadBuffer); }, Qt::QueuedConnection);
    connect(m_reply, &QNetworkReply::readyRead, this, &StreamTransfer::pull);
    connect(m_reply, &QNetworkReply::finished, this, &StreamTransfer::onFinished);
  }

  // Takes what the reply holds, unless the GUI thread has too much still to
  // handle: then the data waits, and with it the server, until the GUI
  // thread has caught up and calls again.
  void pull() {
    if (!m_reply || m_cancelled) return;
    m_backlog->paused = true;
    if (m_backlog->bytes >= kBacklog) return;
    m_backlog->paused = false;
    take(m_reply->readAll());
  }

  void take(const QByteArray& chunk);
  void onFinished();
  // Follows the redirect that the reply ended in, within the same origin
  // only; the failure when it may not be followed.
  std::optional<FennickError> follow(QNetworkReply* reply, const QUrl& target);

  static constexpr qsizetype kReadBuffer = 256 * 1024;
  static constexpr qint64 kBacklog = 1024 * 1024;

  const QPointer<PostStream> m_owner;
  const std::shared_ptr<PostStream::Backlog> m_backlog;
  QNetworkAccessManager* m_session = nullptr;
  QPointer<QNetworkReply> m_reply;
  QNetworkRequest m_request;
  QByteArray m_body;
  bool m_post = true;
  int m_redirects = 0;
  bool m_cancelled = false;
  // A successful answer that is not an event stream (an HTML page, a plain
  // JSON answer) is kept, up to a bound, for the failure it ends in.
  std::optional<bool> m_eventStream;
  QByteArray m_contentType;
  QByteArray m_otherBody;
};

void PostStream::postNivoltPrompt(const NivoltPromptRequest& request) {
  m_request = QNetworkRequest(
      ServiceAddresses::join(ServiceAddresses::nivoltBase(), QStringLiteral("/v1/chat/completions")));
  m_request.setRawHeader("Content-Type", "application/json");
  m_request.setRawHeader("Accept", "application/json");
  m_request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  m_body = requestBodyPieces(request);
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
  request.setTransferTimeout(m_timeoutMs);
  m_transfer = new StreamTransfer(this);
  m_transfer->moveToThread(NetworkService::httpThread());
  QMetaObject::invokeMethod(
      m_transfer,
      [transfer = m_transfer, request, body = std::exchange(m_body, {})] { transfer->post(request, body); },
      Qt::QueuedConnection);
}

void PostStream::endTransfer() {
  // Only the stream deletes its transfer: a call queued to it never finds it gone.
  if (!m_transfer) return;
  StreamTransfer* transfer = std::exchange(m_transfer, nullptr);
  QMetaObject::invokeMethod(
      transfer,
      [transfer] {
        transfer->abort();
        transfer->deleteLater();
      },
      Qt::QueuedConnection);
}

namespace {
// Where a reply that redirects points, or nothing.
std::optional<QUrl> redirectTarget(QNetworkReply* reply) {
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308) return std::nullopt;
  const QUrl location = QUrl::fromEncoded(reply->rawHeader("Location"));
  if (!location.isValid() || location.isEmpty()) return std::nullopt;
  return reply->url().resolved(location);
}

bool sameOrigin(const QUrl& a, const QUrl& b) {
  const auto port = [](const QUrl& u) { return u.port(u.scheme() == QLatin1String("https") ? 443 : 80); };
  return a.scheme() == b.scheme() && a.host() == b.host() && port(a) == port(b);
}
}  // namespace

std::optional<FennickError> StreamTransfer::follow(QNetworkReply* reply, const QUrl& target) {
  if (!sameOrigin(reply->url(), target)) return redirectElsewhereFailure();
  if (m_redirects >= m_request.maximumRedirectsAllowed())
    return redirectLoopFailure(m_request.maximumRedirectsAllowed());
  ++m_redirects;
  // As the HTTP layer does: only 307 and 308 repeat the POST with its body.
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  m_post = m_post && (status == 307 || status == 308);
  QNetworkRequest next = m_request;
  next.setUrl(target);
  send(next);
  return std::nullopt;
}

void StreamTransfer::take(const QByteArray& chunk) {
  if (chunk.isEmpty() || m_cancelled) return;
  if (!m_eventStream) {
    if (redirectTarget(m_reply)) return;  // the redirect's own page is no answer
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
    m_backlog->bytes += chunk.size();
    tell([chunk, backlog = m_backlog](PostStream& stream) {
      emit stream.received(chunk);
      // The transfer may be waiting for this thread to catch up.
      if ((backlog->bytes -= chunk.size()) < kBacklog && backlog->paused.exchange(false) && stream.m_transfer)
        QMetaObject::invokeMethod(
            stream.m_transfer, [transfer = stream.m_transfer] { transfer->pull(); }, Qt::QueuedConnection);
    });
    return;
  }
  if (m_otherBody.size() < kKeptBody) m_otherBody.append(chunk.left(kKeptBody - m_otherBody.size()));
}

void StreamTransfer::onFinished() {
  QNetworkReply* reply = m_reply;
  const QByteArray rest = reply->isOpen() ? reply->readAll() : QByteArray();
  reply->deleteLater();
  if (m_cancelled) {
    m_reply = nullptr;
    return;
  }
  std::optional<FennickError> failure;
  if (reply->error() == QNetworkReply::NoError) {
    if (const std::optional<QUrl> target = redirectTarget(reply)) {
      failure = follow(reply, *target);
      if (!failure) return;  // the next request runs
    }
  }
  take(rest);
  m_reply = nullptr;
  if (!failure) failure = HttpOutcome{true, false}.failure(reply, {});
  if (!failure && m_eventStream && !*m_eventStream) {
    // A page or a plain answer in place of the stream: no answer came, and
    // the user is told what the server said instead.
    const QString type =
        m_contentType.isEmpty() ? QStringLiteral("no event stream") : QString::fromLatin1(m_contentType);
    const QString message = PostStream::serverMessage(m_otherBody);
    failure =
        FennickError::verbose(QStringLiteral("The server did not send an answer stream (%1)").arg(type) +
                              (message.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + message));
  }
  tell([failure](PostStream& stream) {
    stream.endTransfer();
    if (failure)
      emit stream.failed(*failure);
    else
      emit stream.finished();
  });
}

void PostStream::cancel() {
  if (m_cancelled) return;
  m_cancelled = true;
  endTransfer();
}

bool PostStream::isRunning() const { return !m_cancelled && (m_transfer != nullptr || m_awaitingKey); }
