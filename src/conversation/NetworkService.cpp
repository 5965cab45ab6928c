/*
 * Runs every HTTP request of the conversation engine on one shared network thread and turns
 * replies into payloads for decoding. Each endpoint pairs a request, which carries the transfer
 * timeout, with a date strategy. `perform` adds the JSON and User-Agent headers, adds the API key
 * only for Nivolt addresses, then queues the send to the HttpLayer, whose reply handler classifies
 * the outcome with HttpOutcome. The layer, its thread and its cookie jar are created on first use,
 * and the thread is stopped when the application shuts down.
 */
#include "conversation/NetworkService.h"

#include <sys/utsname.h>

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QThread>

#include "conversation/HttpOutcome.h"
#include "conversation/PersistentCookieJar.h"
#include "conversation/ServiceAddresses.h"
#include "conversation/ZorbelSession.h"
#include "platform/Bundle.h"
#include "platform/Diagnostics.h"

namespace {

// The shared HTTP session: one access manager with the persistent cookie
// jar, living on its own thread.
class HttpLayer : public QObject {
 public:
  using Sink = Request<std::optional<QByteArray>>::Sink;

  // Runs on the network thread, invoked from layer(), so the manager and the jar are created with
  // that thread's affinity.
  void setUp() {
    m_nam = new QNetworkAccessManager(this);
    m_jar = new PersistentCookieJar(PersistentCookieJar::defaultFileName());
    m_nam->setCookieJar(m_jar);
  }

  void run(const PreparedRequest& r, const Sink& sink) {
    // A GET with no body uses get(); everything else, including a POST with an empty body, goes
    // through sendCustomRequest with the method verb.
    QNetworkReply* reply = r.method == "GET" && !r.body
                               ? m_nam->get(r.request)
                               : m_nam->sendCustomRequest(r.request, r.method, r.body.value_or(QByteArray()));
    connect(reply, &QNetworkReply::finished, this, [reply, sink] {
      // A reply that is no longer open has nothing to read, so the body is empty.
      const QByteArray body = reply->isOpen() ? reply->readAll() : QByteArray();
      // Deferred deletion keeps the reply alive for the outcome check right below.
      reply->deleteLater();
      // Plain-request settings: 429 is not singled out, and failures carry the body.
      if (auto failure = HttpOutcome{false, true}.failure(reply, body))
        sink(*failure);
      else
        sink(std::optional<QByteArray>(body));
    });
  }

  PersistentCookieJar* jar() const { return m_jar; }

 private:
  QNetworkAccessManager* m_nam = nullptr;
  PersistentCookieJar* m_jar = nullptr;
};

QThread* g_thread = nullptr;

void stopHttpThread() {
  if (!g_thread) return;
  g_thread->quit();
  g_thread->wait();
}

HttpLayer& layer() {
  // A function-local static makes this setup run once, even when several threads call in first at
  // the same time.
  static HttpLayer* instance = [] {
    g_thread = new QThread();
    g_thread->setObjectName(QStringLiteral("http"));
    g_thread->start();
    auto* l = new HttpLayer();
    l->moveToThread(g_thread);
    QMetaObject::invokeMethod(
        l, [l] { l->setUp(); }, Qt::BlockingQueuedConnection);
    // Quits and joins the network thread at application shutdown.
    qAddPostRoutine(stopHttpThread);
    return l;
  }();
  return *instance;
}

QString unameField(const char* field) {
  // utsname fields are NUL-padded; trim control characters at both ends.
  QString text = QString::fromLatin1(field);
  while (!text.isEmpty() && text.front().category() == QChar::Other_Control) text.remove(0, 1);
  while (!text.isEmpty() && text.back().category() == QChar::Other_Control) text.chop(1);
  return text;
}

QString hardwareModel() {
  QFile file(QStringLiteral("/sys/class/dmi/id/product_name"));
  if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("unknown");
  QByteArray bytes = file.readAll();
  // The file may hold a NUL and a trailing newline; truncating and trimming leave the product
  // name, and an unreadable or blank file gives "unknown".
  const int nul = bytes.indexOf('\0');
  if (nul >= 0) bytes.truncate(nul);
  const QString text = QString::fromUtf8(bytes).trimmed();
  return text.isEmpty() ? QStringLiteral("unknown") : text;
}

}  // namespace

QNetworkRequest NetworkService::requestTo(const QUrl& base, const QString& pathAndQuery) {
  QNetworkRequest request(ServiceAddresses::join(base, pathAndQuery));
  request.setTransferTimeout(timeoutMs);
  return request;
}

Request<QList<std::shared_ptr<LLMModel>>> NetworkService::getModels() {
  return endpoint<QList<std::shared_ptr<LLMModel>>>(
      {requestTo(ServiceAddresses::hubBase(), QStringLiteral("/chat/api/models")), "GET", std::nullopt},
      JsonDecoder::iso8601());
}

Request<std::shared_ptr<Assistant>> NetworkService::getAssistant(const QString& id) {
  return endpoint<std::shared_ptr<Assistant>>(
      {requestTo(ServiceAddresses::hubBase(), QStringLiteral("/chat/api/assistant/") + id), "GET",
       std::nullopt},
      JsonDecoder::custom(iso8601DateDecoding));
}

Request<ZorbelUser> NetworkService::getCurrentUser() {
  // Without a session cookie the request is never sent and fails with missingFennickToken.
  if (!ZorbelSession::sessionCookie()) return Request<ZorbelUser>::fail(FennickError::missingFennickToken());
  return endpoint<ZorbelUser>(
      {requestTo(ServiceAddresses::hubBase(), QStringLiteral("/chat/api/user")), "GET", std::nullopt},
      JsonDecoder::standard());
}

Request<std::shared_ptr<LoginChat>> NetworkService::login() {
  const QUrl hub = ServiceAddresses::hubBase();
  // The callback URL is percent-encoded as the value of a single query parameter.
  QNetworkRequest request =
      requestTo(hub, QStringLiteral("/chat/login?callback=zorbel%3A%2F%2Flogin%2Fcallback"));
  request.setRawHeader("Content-Type", "application/x-www-form-urlencoded");
  request.setRawHeader("Accept", "*/*");
  request.setRawHeader("Referer", ServiceAddresses::join(hub, QStringLiteral("/chat/login")).toEncoded());
  // An empty but present body makes run() send this as a POST through sendCustomRequest.
  return endpoint<std::shared_ptr<LoginChat>>({request, "POST", QByteArray()}, JsonDecoder::standard());
}

Request<QList<std::shared_ptr<NivoltModel>>> NetworkService::getNivoltModels() {
  return endpoint<QList<std::shared_ptr<NivoltModel>>>(
      {requestTo(ServiceAddresses::nivoltBase(), QStringLiteral("/v1/models?llm=1")), "GET", std::nullopt},
      JsonDecoder::iso8601());
}

Request<std::optional<QByteArray>> NetworkService::perform(const PreparedRequest& prepared) {
  using Result = Request<std::optional<QByteArray>>;
  // Nothing is sent until the Request runs with a sink; each run works on its own copy of the
  // prepared request, so the headers are set on that copy.
  return Result([prepared](const Result::Sink& sink) {
    PreparedRequest r = prepared;
    r.request.setRawHeader("Content-Type", "application/json");
    r.request.setRawHeader("Accept", "application/json");
    r.request.setRawHeader("User-Agent", UserAgentBuilder::userAgent().toUtf8());
    HttpLayer& l = layer();
    // The key goes to the Nivolt API only: same scheme, host and port.
    if (ServiceAddresses::isNivolt(r.request.url())) {
      // The key is read later; the send then runs on the layer's thread through
      // authorizeForNivolt's callback, and a keyring failure reaches the sink without any request
      // being made.
      authorizeForNivolt(
          r.request, &l,
          [&l, r, sink](const QNetworkRequest& authorized) {
            PreparedRequest withKey = r;
            withKey.request = authorized;
            l.run(withKey, sink);
          },
          [sink](const FennickError& error) { sink(error); });
      // Returning here keeps the request from also being queued below without its key.
      return;
    }
    QMetaObject::invokeMethod(
        &l, [&l, r, sink] { l.run(r, sink); }, Qt::QueuedConnection);
  });
}

QJsonValue NetworkService::payloadOf(const std::optional<QByteArray>& body) {
  // Thrown rather than returned: a missing body and a parse failure both reach the caller as
  // exceptions.
  if (!body) throw FennickError::unknown();
  QJsonParseError parseError{};
  const QJsonDocument document = QJsonDocument::fromJson(*body, &parseError);
  if (document.isNull()) throw FennickError::decodeError(FennickError::underlying(parseError.errorString()));
  // A top-level array is the payload as it stands; an object is unwrapped from its "data" member
  // when that member is an object or array, so {"data":[…]} yields the array and {"id":1} yields
  // itself.
  if (document.isArray()) return document.array();
  const QJsonObject object = document.object();
  const QJsonValue data = object.value(QStringLiteral("data"));
  if (data.isObject() || data.isArray()) return data;
  printLine(QStringLiteral("无法将字典转换为Data"));
  return object;
}

PersistentCookieJar& NetworkService::cookieJar() { return *layer().jar(); }

// Calling layer() first makes sure the thread exists before it is returned.
QThread* NetworkService::httpThread() {
  layer();
  return g_thread;
}

QString UserAgentBuilder::compose(const QString& bundlePart, const QString& machine, const QString& model,
                                  const QString& qtVersion, const QString& release) {
  // Example: the parts "A/1-(2)", "m", "h", "q" and "r" give "A/1-(2) m h QtNetwork/q Linux/r".
  return bundlePart + QLatin1Char(' ') + machine + QLatin1Char(' ') + model + QStringLiteral(" QtNetwork/") +
         qtVersion + QStringLiteral(" Linux/") + release;
}

QString UserAgentBuilder::userAgent() {
  // Built once and reused; the names struct starts zeroed, so any field that uname leaves unset
  // reads as empty.
  static const QString text = [] {
    const Bundle& bundle = Bundle::main();
    struct utsname names {};
    uname(&names);
    return compose(bundle.bundleName() + QLatin1Char('/') + bundle.shortVersion() + QStringLiteral("-(") +
                       bundle.buildVersion() + QLatin1Char(')'),
                   unameField(names.machine), hardwareModel(), QString::fromLatin1(qVersion()),
                   unameField(names.release));
  }();
  return text;
}

QDateTime iso8601DateDecoding(const QJsonValue& value) {
  const QString text = json::asString(value, QStringLiteral("date"));
  // The fraction is required here, unlike with JsonDecoder::iso8601, so a whole-second date fails
  // and its text appears in the message.
  if (auto date = parseIso8601(text, true)) return *date;
  throw DecodingError(DecodingError::Reason::dataCorrupted,
                      QStringLiteral("Cannot decode date string ") + text);
}
