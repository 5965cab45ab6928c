// The plain requests, the cookie store and the streaming client against a
// scripted server on 127.0.0.1.
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkCookie>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include "ConversationTestSupport.h"
#include "ScriptedHttpServer.h"
#include "TestSupport.h"
#include "conversation/DataService.h"
#include "conversation/NetworkService.h"
#include "conversation/PersistentCookieJar.h"
#include "conversation/PostStream.h"
#include "conversation/SseReader.h"
#include "conversation/ZorbelSession.h"
#include "platform/Defaults.h"

// Registers the types so QFETCH and the data rows can carry them.
Q_DECLARE_METATYPE(ScriptedResponse)
Q_DECLARE_METATYPE(NivoltPromptRequest)

namespace {
// Two hub models with distinct ids; m1 comes first and becomes the active model in
// activeModelFromCacheOrNetwork.
const QByteArray kModelsBody =
    R"({"data":[{"id":"m1","name":"owner/one","displayName":"One","multimodal":false,"unlisted":false,"preprompt":"p1"},)"
    R"({"id":"m2","name":"owner/two","displayName":"Two","multimodal":true,"unlisted":false,"preprompt":"p2"}]})";

QByteArray eventOf(const QByteArray& content) {
  // The content is spliced into the JSON raw, so callers pass only text that needs no escaping.
  return "data: {\"choices\":[{\"delta\":{\"content\":\"" + content + "\"}}]}\n\n";
}

// What one streaming request delivered.
struct StreamRun {
  // Raw chunks as delivered; tokens() decodes them afterwards through one reader.
  QList<QByteArray> chunks;
  std::optional<FennickError> failure;
  bool finished = false;
  // Set if any received chunk came on a thread other than the application's main thread.
  bool offGuiThread = false;
  QStringList tokens() const { return tokensOf(chunks); }
};

// A server given lets its held parts go once the first chunk has arrived.
StreamRun runStream(const NivoltPromptRequest& request, int timeoutMs = 60000,
                    ScriptedHttpServer* server = nullptr) {
  // The handlers have no context object, so they run on whichever thread emits; that is what lets
  // offGuiThread detect an off-thread delivery.
  StreamRun run;
  PostStream stream;
  // timeoutMs sets the stream's own no-data limit; the 30 s deadline below bounds the whole wait
  // independently.
  stream.setTimeoutInterval(timeoutMs);
  QObject::connect(&stream, &PostStream::received, [&](const QByteArray& c) {
    run.chunks << c;
    run.offGuiThread |= QThread::currentThread() != qApp->thread();
    // Releases the server's held parts only after the client has its first chunk, which the cut
    // case needs.
    if (server) server->release();
  });
  QObject::connect(&stream, &PostStream::finished, [&] { run.finished = true; });
  QObject::connect(&stream, &PostStream::failed, [&](const FennickError& e) { run.failure = e; });
  stream.postNivoltPrompt(request);
  stream.start();
  stream.start();  // a second demand changes nothing
  QDeadlineTimer deadline(30000);
  // Returns as soon as either outcome is recorded; if neither comes in 30 s the run has both
  // unset, which the callers' checks catch.
  while (!run.finished && !run.failure && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return run;
}
}  // namespace

class ConversationNetworkTest : public QObject {
  Q_OBJECT

  std::unique_ptr<ScriptedHttpServer> m_nivolt;
  std::unique_ptr<ScriptedHttpServer> m_hub;

 private slots:
  void init() {
    // New servers on new ports for each test, so recorded requests and handlers never carry over
    // between tests.
    m_nivolt = std::make_unique<ScriptedHttpServer>();
    m_hub = std::make_unique<ScriptedHttpServer>();
    qputenv("CHATNIVOLT_NIVOLT_BASE_URL", m_nivolt->url().toEncoded());
    qputenv("CHATNIVOLT_HUB_BASE_URL", m_hub->url().toEncoded());
    // The key, the model cache and the history are removed and the cookie jar emptied, so each
    // test starts signed out with an empty store.
    Defaults::standard().remove(QStringLiteral("apiKey"));
    Defaults::standard().remove(QStringLiteral("models"));
    Defaults::standard().remove(QStringLiteral("stream_nivolt_message"));
    NetworkService::cookieJar().clear();
  }
  void cleanup() {
    m_nivolt.reset();
    m_hub.reset();
  }

  // Shared headers, the key as bearer, the "data" unwrapping.
  void nivoltModelList() {
    // The query llm=1 is part of the matched path, so a request without it would get no scripted
    // answer.
    m_nivolt->on("GET", "/v1/models?llm=1",
                 ScriptedResponse::json(R"({"data":[{"id":"m","object":"model","owned_by":"x"}]})"));
    auto result = awaitResult(NetworkService::getNivoltModels());
    QVERIFY(result && result->hasValue());
    QCOMPARE(result->value().size(), 1);
    QCOMPARE(result->value().first()->id, QStringLiteral("m"));
    QCOMPARE(result->value().first()->object, QStringLiteral("model"));
    RecordedRequest r = m_nivolt->requests().last();
    // With no key stored, the bearer value carries the literal text "apiKey is null".
    QCOMPARE(r.header("authorization"), QByteArray("Bearer apiKey is null"));
    QCOMPARE(r.header("content-type"), QByteArray("application/json"));
    QCOMPARE(r.header("accept"), QByteArray("application/json"));
    QCOMPARE(r.header("user-agent"), UserAgentBuilder::userAgent().toUtf8());

    Defaults::standard().setString(QStringLiteral("apiKey"), QStringLiteral("sk-test"));
    // A bare array with no "data" wrapper is accepted as well.
    m_nivolt->on("GET", "/v1/models?llm=1", ScriptedResponse::json(R"([{"id":"bare","object":"model"}])"));
    result = awaitResult(NetworkService::getNivoltModels());
    QVERIFY(result && result->hasValue());
    QCOMPARE(result->value().first()->id, QStringLiteral("bare"));
    QCOMPARE(m_nivolt->requests().last().header("authorization"), QByteArray("Bearer sk-test"));
  }

  // The key goes to the Nivolt API's scheme, host and port only, also when
  // another address merely begins with the same text.
  void keyStaysWithNivolt() {
    Defaults::standard().setString(QStringLiteral("apiKey"), QStringLiteral("sk-secret"));
    m_hub->on("GET", "/chat/api/models", ScriptedResponse::json(kModelsBody));
    const QByteArray hubPort = QByteArray::number(m_hub->port());
    qputenv("CHATNIVOLT_NIVOLT_BASE_URL", "http://127.0.0.1:" + hubPort.left(hubPort.size() - 1));
    QVERIFY(m_hub->url().toString().startsWith(qEnvironmentVariable("CHATNIVOLT_NIVOLT_BASE_URL")));
    auto result = awaitResult(NetworkService::getModels());
    QVERIFY(result && result->hasValue());
    QCOMPARE(result->value().size(), 2);
    QVERIFY(!m_hub->requests().last().headers.contains("authorization"));
    QCOMPARE(m_hub->requests().last().header("user-agent"), UserAgentBuilder::userAgent().toUtf8());
  }

  // A redirect away from the Nivolt API is not followed with the key.
  void keyNotRedirectedElsewhere() {
    Defaults::standard().setString(QStringLiteral("apiKey"), QStringLiteral("sk-secret"));
    // A 302 pointing at the hub with the same path and query.
    ScriptedResponse moved = ScriptedResponse::text("", 302);
    moved.headers << qMakePair(QByteArray("Location"), m_hub->url().toEncoded() + "/v1/models?llm=1");
    m_nivolt->on("GET", "/v1/models?llm=1", moved);
    m_hub->on("GET", "/v1/models?llm=1", ScriptedResponse::json("[]"));
    const auto result = awaitResult(NetworkService::getNivoltModels());
    // The request fails, and no request the hub saw carries the key.
    QVERIFY(result && !result->hasValue());
    for (const RecordedRequest& r : m_hub->requests()) QVERIFY(!r.headers.contains("authorization"));
  }

  void plainRequestFailures_data() {
    QTest::addColumn<ScriptedResponse>("response");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("description");
    // The body is cut off mid-array and the connection drops, which the rows expect to surface as
    // a networkError, not as a decode failure.
    ScriptedResponse cut = ScriptedResponse::json(R"({"data":[)");
    cut.cut = true;
    // Plain requests put the status code and the whole body in the description.
    QTest::newRow("404 with body") << ScriptedResponse::text("missing", 404)
                                   << int(FennickError::Kind::httpError)
                                   << "httpError code 404 with content:\nmissing";
    // For plain requests 429 is an ordinary httpError; streamCompletions expects its own kind for
    // the streaming request.
    QTest::newRow("429 is plain") << ScriptedResponse::json("{}", 429) << int(FennickError::Kind::httpError)
                                  << "httpError code 429 with content:\n{}";
    QTest::newRow("500") << ScriptedResponse::text("", 500) << int(FennickError::Kind::httpError)
                         << "httpError code 500 with content:\n";
    // A null description means the row checks only the kind.
    QTest::newRow("cut") << cut << int(FennickError::Kind::networkError) << QString();
    // "data" holds an object where a list is expected, so the answer fails to decode.
    QTest::newRow("wrong shape") << ScriptedResponse::json(R"({"data":{"id":1}})")
                                 << int(FennickError::Kind::decodeError) << QString();
  }
  void plainRequestFailures() {
    QFETCH(ScriptedResponse, response);
    QFETCH(int, kind);
    QFETCH(QString, description);
    m_hub->on("GET", "/chat/api/models", response);
    const auto result = awaitResult(NetworkService::getModels());
    QVERIFY(result && !result->hasValue());
    QCOMPARE(int(result->error().kind()), kind);
    if (!description.isNull()) QCOMPARE(result->error().description(), description);
  }

  void refusedConnection() {
    // Nothing listens on the free port, so the connection is refused.
    qputenv("CHATNIVOLT_HUB_BASE_URL", "http://127.0.0.1:" + QByteArray::number(TestSupport::freePort()));
    const auto result = awaitResult(NetworkService::getModels());
    QVERIFY(result && !result->hasValue());
    QCOMPARE(result->error().kind(), FennickError::Kind::networkError);
    QVERIFY(result->error().description().startsWith(QStringLiteral("Network error: ")));
  }

  // A request is cold: every attachment sends its own; results arrive on the
  // HTTP layer's thread.
  void everyAttachmentSends() {
    m_hub->on("GET", "/chat/api/models", ScriptedResponse::json(kModelsBody));
    // Making the request sends nothing: the server still has no requests after the event loop has
    // run.
    const auto request = NetworkService::getModels();
    spin(100);
    QCOMPARE(m_hub->requestCount(), 0);
    std::atomic<int> offGui{0};
    std::atomic<int> done{0};
    // No context object here, so this callback runs on the HTTP layer's thread; offGui counts
    // that, and b's callback is not counted.
    Cancellable a = request.attach([&](Expected<QList<std::shared_ptr<LLMModel>>>) {
      offGui += QThread::currentThread() != qApp->thread();
      ++done;
    });
    Cancellable b = request.attach([&](auto) { ++done; });
    QTRY_COMPARE(done.load(), 2);
    // Two attachments, two requests: each attachment sends its own.
    QCOMPARE(m_hub->requestCount(), 2);
    QCOMPARE(offGui.load(), 1);
  }

  // A consumer that is gone when the answer comes gets nothing; its
  // attachment is still live, so only the weak hold keeps it out.
  void goneConsumerGetsNothing() {
    ScriptedResponse slow = ScriptedResponse::json(kModelsBody);
    // The answer is held back 200 ms, long enough to delete the consumer first.
    slow.delaysMs = {200};
    m_hub->on("GET", "/chat/api/models", slow);
    auto* consumer = new QObject;
    int deliveries = 0;
    Cancellable handle = NetworkService::getModels().attach(
        consumer, [&](const QList<std::shared_ptr<LLMModel>>&) { ++deliveries; },
        [&](const FennickError&) { ++deliveries; });
    QVERIFY(m_hub->waitForRequests(1));
    // The request is already on the server before the consumer goes, so an answer does come back.
    delete consumer;
    spin(600);
    // The handle was never cancelled; only the deleted consumer keeps the callbacks from running.
    QVERIFY(handle.isActive());
    QCOMPARE(deliveries, 0);
  }

  void assistantOverTheWire() {
    m_hub->on(
        "GET", "/chat/api/assistant/abc",
        ScriptedResponse::json(
            R"({"data":{"_id":"abc","createdByMe":true,"createdByName":"c","name":"n","modelId":"m",)"
            R"("preprompt":"p","description":"d","createdAt":"2024-05-01T10:00:00.123Z",)"
            R"("updatedAt":"2024-05-01T10:00:00.123Z","userCount":1,"featured":true,"searchTokens":[]}})"));
    const auto result = awaitResult(NetworkService::getAssistant(QStringLiteral("abc")));
    QVERIFY(result && result->hasValue());
    QCOMPARE(result->value()->id, QStringLiteral("abc"));
    QCOMPARE(result->value()->createdByMe, std::optional<bool>(true));
  }

  // The login POST; its answer's cookie is stored and then signs the user
  // request in, and is kept in the data folder.
  void loginAndSessionCookie() {
    // The login answer carries both the redirect JSON and the session cookie.
    ScriptedResponse login =
        ScriptedResponse::json("{\"type\":\"redirect\",\"location\":\"https://auth.test/x\",\"status\":200}");
    login.headers << qMakePair(QByteArray("Set-Cookie"), QByteArray("fennick-chat=s3cr3t; Path=/; HttpOnly"));
    // The callback query is percent-encoded in the matched path.
    m_hub->on("POST", "/chat/login?callback=zorbel%3A%2F%2Flogin%2Fcallback", login);
    m_hub->on("GET", "/chat/api/user",
              ScriptedResponse::json(R"({"id":"1","username":"u","email":"e@x","fennickUserId":"f"})"));
    Defaults::standard().setString(QStringLiteral("apiKey"), QStringLiteral("sk-secret"));

    // Made before any cookie exists; used further down to show that such a request still fails.
    const auto before = NetworkService::getCurrentUser();
    QVERIFY(!ZorbelSession::sessionCookie());
    const auto loggedIn = awaitResult(NetworkService::login());
    QVERIFY(loggedIn && loggedIn->hasValue());
    QCOMPARE(loggedIn->value()->location, QStringLiteral("https://auth.test/x"));
    const RecordedRequest post = m_hub->requests().last();
    QCOMPARE(post.method, QByteArray("POST"));
    // An empty POST body, sent with length 0.
    QCOMPARE(post.header("content-length"), QByteArray("0"));
    QCOMPARE(post.header("content-type"), QByteArray("application/json"));
    QCOMPARE(post.header("accept"), QByteArray("application/json"));
    QCOMPARE(post.header("referer"), m_hub->url().toEncoded() + "/chat/login");
    // The API key is stored, but login must not carry it.
    QVERIFY(!post.headers.contains("authorization"));

    QCOMPARE(ZorbelSession::sessionCookie(), std::optional<QString>(QStringLiteral("s3cr3t")));
    // The publisher made before the cookie existed still fails, without a request.
    const int sent = m_hub->requestCount();
    const auto early = awaitResult(before);
    QVERIFY(early && !early->hasValue());
    QCOMPARE(early->error().kind(), FennickError::Kind::missingFennickToken);
    QCOMPARE(m_hub->requestCount(), sent);

    const auto user = awaitResult(NetworkService::getCurrentUser());
    QVERIFY(user && user->hasValue());
    QCOMPARE(user->value().username, QStringLiteral("u"));
    QVERIFY(m_hub->requests().last().header("cookie").contains("fennick-chat=s3cr3t"));

    // A second jar read from the default file finds the cookie, so it was written to disk.
    PersistentCookieJar reread(PersistentCookieJar::defaultFileName());
    QCOMPARE(reread.cookiesForUrl(m_hub->url()).size(), 1);
  }

  // A "fennick-chat" cookie of another site is not the chat service's.
  void foreignCookieIgnored() {
    QNetworkCookie foreign("fennick-chat", "other");
    // Same cookie name, other domain: sessionCookie must not take it, and no user request may go
    // out.
    foreign.setDomain(QStringLiteral("elsewhere.test"));
    foreign.setPath(QStringLiteral("/"));
    QVERIFY(NetworkService::cookieJar().insertCookie(foreign));
    QVERIFY(!ZorbelSession::sessionCookie());
    const auto user = awaitResult(NetworkService::getCurrentUser());
    QVERIFY(user && !user->hasValue());
    QCOMPARE(user->error().kind(), FennickError::Kind::missingFennickToken);
    QCOMPARE(m_hub->requestCount(), 0);
  }

  void sessionRefreshesUser() {
    ZorbelSession session;
    QSignalSpy changed(&session, &ZorbelSession::currentUserChanged);
    // The first refresh has no cookie; its failure prints one line, captured here.
    StdoutCapture out;
    session.getUserInfo();
    QTRY_COMPARE(changed.count(), 1);
    out.restore();
    QCOMPARE(out.lines().size(), 1);
    QVERIFY(!session.currentUser());

    QNetworkCookie cookie("fennick-chat", "v");
    // A cookie for the hub's own host counts as the session.
    cookie.setDomain(m_hub->url().host());
    cookie.setPath(QStringLiteral("/"));
    NetworkService::cookieJar().insertCookie(cookie);
    m_hub->on("GET", "/chat/api/user",
              ScriptedResponse::json(R"({"id":"1","username":"u","fennickUserId":"f"})"));
    session.getUserInfo();
    QTRY_COMPARE(changed.count(), 2);
    QVERIFY(session.currentUser());
    QCOMPARE(session.currentUser()->username, QStringLiteral("u"));

    // A 500 afterwards clears the current user rather than keeping the old one.
    m_hub->on("GET", "/chat/api/user", ScriptedResponse::text("down", 500));
    session.getUserInfo();
    QTRY_COMPARE(changed.count(), 3);
    QVERIFY(!session.currentUser());
  }

  // The shared store refreshes the model cache when first made; the active
  // model comes from the cache when there is one.
  void activeModelFromCacheOrNetwork() {
    m_hub->on("GET", "/chat/api/models", ScriptedResponse::json(kModelsBody));
    // Getting the shared store starts a model fetch, which this waits for and then lets land in
    // the cache.
    DataService& store = DataService::shared();
    QVERIFY(m_hub->waitForRequests(1));
    QTRY_VERIFY(DataService::loadModels().has_value());
    // Removing the cache makes the next getActiveModel fetch: that is the second request.
    Defaults::standard().remove(QStringLiteral("models"));

    auto result = awaitResult(store.getActiveModel());
    QVERIFY(result && result->hasValue());
    QCOMPARE(std::dynamic_pointer_cast<LLMModel>(result->value())->id, QStringLiteral("m1"));
    QCOMPARE(m_hub->requestCount(), 2);
    QCOMPARE(DataService::loadModels()->size(), 2);

    // Now the cache is filled, so this call is served without a request and the count stays at 2.
    result = awaitResult(store.getActiveModel());
    QVERIFY(result && result->hasValue());
    QCOMPARE(m_hub->requestCount(), 2);

    Defaults::standard().remove(QStringLiteral("models"));
    // With no cache and an empty model list there is no active model, reported as an unknown
    // error.
    m_hub->on("GET", "/chat/api/models", ScriptedResponse::json("[]"));
    result = awaitResult(store.getActiveModel());
    QVERIFY(result && !result->hasValue());
    QCOMPARE(result->error().kind(), FennickError::Kind::unknown);
  }

  // The streaming request, both body forms byte for byte. The stored history
  // (which holds the prompt by the time the request is built) chooses the
  // form, not the previous answer: after a request that failed before its
  // first chunk there is none, yet the conversation must go out whole.
  void streamBodies_data() {
    QTest::addColumn<NivoltPromptRequest>("request");
    // 0, 1 or 2 entries of the history in streamBodies are put in the store before the request.
    QTest::addColumn<int>("storedEntries");  // of the two-entry history below
    QTest::addColumn<QByteArray>("body");
    // The prompt holds quotes, a backslash, a newline, a tab and a non-ASCII character, all of
    // which the body must encode correctly.
    const QString tricky = QStringLiteral("say \"hi\" \\ back\nnow\t😀");
    // The form without history: indented outer object, one user message built from the prompt,
    // role before content.
    const QByteArray firstForm(
        "{\n  \"stream\": true,\n  \"model\": \"m-1\",\n  \"messages\": "
        "[{\"role\": \"user\", \"content\": \"say \\\"hi\\\" \\\\ "
        "back\\nnow\\t\xF0\x9F\x98\x80\"}]\n}");
    // The history form: the stored messages as compact objects, content before role, taken from
    // the store and not from the prompt.
    const QByteArray historyForm(
        "{\n  \"stream\": true,\n  \"model\": \"m-1\",\n  \"messages\": "
        "[{\"content\":\"a\\\"b\",\"role\":\"user\"},{\"content\":\"x\\\\y\\nz\","
        "\"role\":\"assistant\"}]\n}");
    // One stored entry is only the user message, which still gives the form without history.
    QTest::newRow("first prompt") << NivoltPromptRequest{QStringLiteral("m-1"), tricky, QString()} << 1
                                  << firstForm;
    QTest::newRow("nothing stored") << NivoltPromptRequest{QStringLiteral("m-1"), tricky, QString()} << 0
                                    << firstForm;
    // With no model and no prompt, the default model and the prompt "hello" are used.
    QTest::newRow("defaults")
        << NivoltPromptRequest{std::nullopt, std::nullopt, QString()} << 0
        << QByteArray(
               "{\n  \"stream\": true,\n  \"model\": \"gpt-4o-mini-2024-07-18\",\n  \"messages\": "
               "[{\"role\": \"user\", \"content\": \"hello\"}]\n}");
    QTest::newRow("history") << NivoltPromptRequest{QStringLiteral("m-1"), tricky, QStringLiteral("before")}
                             << 2 << historyForm;
    // No previous answer is given, but two stored entries still choose the history form, as the
    // comment above requires.
    QTest::newRow("history, previous request failed")
        << NivoltPromptRequest{QStringLiteral("m-1"), tricky, QString()} << 2 << historyForm;
  }
  void streamBodies() {
    QFETCH(NivoltPromptRequest, request);
    QFETCH(int, storedEntries);
    QFETCH(QByteArray, body);
    const QList<StreamNivoltMessage> stored{
        StreamNivoltMessage{QStringLiteral("user"), QStringLiteral("a\"b")},
        StreamNivoltMessage{QStringLiteral("assistant"), QStringLiteral("x\\y\nz")}};
    DataService::removeNivoltMessages();
    // mid(0, n) stores the first n entries of the two-entry history.
    if (storedEntries > 0) DataService::appendNivoltMessages(stored.mid(0, storedEntries));
    Defaults::standard().setString(QStringLiteral("apiKey"), QStringLiteral("sk-stream"));
    m_nivolt->on("POST", "/v1/chat/completions", ScriptedResponse::events({eventOf("A")}));
    const StreamRun run = runStream(request);
    QVERIFY(run.finished);
    const RecordedRequest r = m_nivolt->requests().last();
    QCOMPARE(r.body, body);
    QVERIFY(!QJsonDocument::fromJson(r.body).isNull());
    QCOMPARE(r.header("authorization"), QByteArray("Bearer sk-stream"));
    QCOMPARE(r.header("content-type"), QByteArray("application/json"));
    QCOMPARE(r.header("accept"), QByteArray("application/json"));
    // The streaming request sends a user agent that differs from the one the plain requests send.
    QVERIFY(r.header("user-agent") != UserAgentBuilder::userAgent().toUtf8());
  }

  // A long history goes out whole and exactly as a fresh encoding of it,
  // whether it was built by appends or read back from the store.
  void longHistoryBody_data() {
    QTest::addColumn<bool>("readBack");
    QTest::newRow("appended") << false;
    QTest::newRow("read back") << true;
  }
  void longHistoryBody() {
    QFETCH(bool, readBack);
    QList<StreamNivoltMessage> history;
    QString answer;
    while (answer.size() < 50 * 1024) answer += QStringLiteral("An \"answer\" with a façade, \\ and 😀.\n");
    for (int i = 0; i < 40; ++i)
      history << StreamNivoltMessage{QStringLiteral("user"), QStringLiteral("Go on (%1).").arg(i)}
              << StreamNivoltMessage{QStringLiteral("assistant"), answer + QString::number(i)};
    history << StreamNivoltMessage{QStringLiteral("user"), QStringLiteral("And now?")};
    DataService::removeNivoltMessages();
    // Stored two at a time; the last step takes only the final user message.
    for (qsizetype i = 0; i < history.size(); i += 2) DataService::appendNivoltMessages(history.mid(i, 2));
    QJsonArray fresh;
    for (const StreamNivoltMessage& m : history) fresh.append(m.encode());
    const QByteArray freshJson = QJsonDocument(fresh).toJson(QJsonDocument::Compact);
    // Read back: the stored value is replaced by the fresh encoding, so the body must come from
    // what is read from the store.
    if (readBack)
      Defaults::standard().setData(QStringLiteral("stream_nivolt_message"),
                                   QByteArray(freshJson.constData()));
    m_nivolt->on("POST", "/v1/chat/completions", ScriptedResponse::events({eventOf("A")}));
    const StreamRun run = runStream({QStringLiteral("m-1"), QStringLiteral("And now?"), answer});
    QVERIFY(run.finished);
    // The expected body is the fixed outer text around the compact encoding of all 81 messages.
    QCOMPARE(m_nivolt->requests().last().body,
             "{\n  \"stream\": true,\n  \"model\": \"m-1\",\n  \"messages\": " + freshJson + "\n}");
  }

  void streamCompletions_data() {
    QTest::addColumn<ScriptedResponse>("response");
    QTest::addColumn<int>("timeoutMs");
    // -1 marks a row that must finish normally; any other value is the failure kind expected.
    QTest::addColumn<int>("kind");  // -1: normal finish
    QTest::addColumn<QString>("description");
    QTest::addColumn<QStringList>("tokens");
    // The second event is split mid-key across two chunks, so B appears only if the reader keeps
    // state between them.
    ScriptedResponse ok = ScriptedResponse::events(
        {eventOf("A") + "data: {\"choices\":[{\"del", "ta\":{\"content\":\"B\"}}]}\n\n", "data: [DONE]\n\n"});
    // Qt reports a normal end for a cut when it read the whole answer, close
    // included, in one pass begun before it had noted its request as sent
    // (it retries the request, then takes the closed socket for the end of
    // the body): the rest of the answer, and the cut, follow once the client
    // has the first part.
    ScriptedResponse cut = ScriptedResponse::events({eventOf("A"), eventOf("B")});
    // Parts from index 1 on are held until runStream releases them on the first chunk; then the
    // connection is cut.
    cut.heldFrom = 1;
    cut.cut = true;
    ScriptedResponse unauthorized = ScriptedResponse::json(R"({"error":"bad key"})", 401);
    // With a 500 ms limit only A arrives before the stream gives up.
    ScriptedResponse slow = ScriptedResponse::events({eventOf("A"), eventOf("late")}, 3000);
    QTest::newRow("finish") << ok << 60000 << -1 << QString() << QStringList{"A", "B"};
    QTest::newRow("cut mid-body") << cut << 60000 << int(FennickError::Kind::networkError) << QString()
                                  << QStringList{"A", "B"};
    QTest::newRow("401 with body") << unauthorized << 60000 << int(FennickError::Kind::httpError)
                                   << "httpError code 401" << QStringList();
    QTest::newRow("404") << ScriptedResponse::text("nope", 404) << 60000 << int(FennickError::Kind::httpError)
                         << "httpError code 404" << QStringList();
    // The streaming request gives 429 its own kind and a sign-in hint.
    QTest::newRow("429") << ScriptedResponse::json("{}", 429) << 60000
                         << int(FennickError::Kind::httpTooManyRequest)
                         << "Too Many Requests. Please try logging in." << QStringList();
    QTest::newRow("500") << ScriptedResponse::text("", 500) << 60000 << int(FennickError::Kind::httpError)
                         << "httpError code 500" << QStringList();
    // The 500 ms limit appears in the description as 0.5 seconds.
    QTest::newRow("time-out mid-answer")
        << slow << 500 << int(FennickError::Kind::networkError)
        << "Network error: The server did not answer in time (nothing arrived for 0.5 seconds)."
        << QStringList{"A"};
    // A 200 that is not an event stream is no answer: a failure with what the server said.
    ScriptedResponse page = ScriptedResponse::text(
        "<!DOCTYPE html><html><head><title>502 Bad Gateway</title><style>h1{}</style></head>"
        "<body><h1>Bad Gateway</h1></body></html>");
    // The 200 carries HTML, so the description quotes the content type and the page title.
    page.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    QTest::newRow("HTML page") << page << 60000 << int(FennickError::Kind::verbose)
                               << "The server did not send an answer stream (text/html; charset=utf-8): "
                                  "502 Bad Gateway"
                               << QStringList();
    QTest::newRow("plain JSON answer")
        << ScriptedResponse::json(R"({"choices":[{"message":{"role":"assistant","content":"hi"}}]})") << 60000
        << int(FennickError::Kind::verbose)
        << R"(The server did not send an answer stream (application/json): {"choices":[{"message":{"role":"assistant","content":"hi"}}]})"
        << QStringList();
    // Without a content type the description says "no event stream" and quotes the error message
    // from the JSON.
    ScriptedResponse untyped = ScriptedResponse::json(R"({"error":{"message":"model is loading"}})");
    untyped.headers.clear();
    QTest::newRow("JSON without a content type")
        << untyped << 60000 << int(FennickError::Kind::verbose)
        << "The server did not send an answer stream (no event stream): model is loading" << QStringList();
  }
  void streamCompletions() {
    QFETCH(ScriptedResponse, response);
    QFETCH(int, timeoutMs);
    QFETCH(int, kind);
    QFETCH(QString, description);
    QFETCH(QStringList, tokens);
    m_nivolt->on("POST", "/v1/chat/completions", response);
    const StreamRun run =
        runStream({QStringLiteral("m"), QStringLiteral("p"), QString()}, timeoutMs, m_nivolt.get());
    // Unlike the plain requests, the stream delivers each chunk on the main thread.
    QVERIFY(!run.offGuiThread);
    QCOMPARE(run.tokens(), tokens);
    if (kind < 0) {
      QVERIFY(run.finished);
      QVERIFY(!run.failure);
    } else {
      QVERIFY(!run.finished);
      QVERIFY(run.failure);
      QCOMPARE(int(run.failure->kind()), kind);
      if (!description.isNull()) QCOMPARE(run.failure->description(), description);
    }
  }

  // While this thread falls behind, the transfer stops reading: what waits
  // for it stays near a megabyte, the rest with the server; nothing is lost.
  void slowReaderHoldsTheServerBack() {
    // 512 parts of 64 KiB, 32 MiB in all.
    const QList<QByteArray> parts(512, QByteArray(64 * 1024, 'x'));
    m_nivolt->on("POST", "/v1/chat/completions", ScriptedResponse::events(parts));
    PostStream stream;
    qint64 received = 0;
    qint64 mostWaiting = 0;
    connect(&stream, &PostStream::received, this, [&](const QByteArray& chunk) {
      // A one-second stall on the first chunk; the server keeps sending meanwhile.
      if (received == 0) QThread::msleep(1000);  // busy; the network goes on meanwhile
      received += chunk.size();
      // backlog() is sampled on each chunk; its peak must stay within 2 MiB while all 32 MiB still
      // arrive.
      mostWaiting = std::max(mostWaiting, stream.backlog());
    });
    bool finished = false;
    connect(&stream, &PostStream::finished, this, [&] { finished = true; });
    stream.postNivoltPrompt({QStringLiteral("m"), QStringLiteral("p"), QString()});
    stream.start();
    QTRY_VERIFY_WITH_TIMEOUT(finished, 30000);
    QCOMPARE(received, qint64(parts.size()) * parts.first().size());
    QVERIFY2(mostWaiting <= 2 * 1024 * 1024, qPrintable(QString::number(mostWaiting)));
  }

  // A redirect loop fails with words that say so, on both kinds of request.
  void redirectLoop() {
    // Every request is redirected to its own path, so the chain never ends.
    const auto loop = [](const RecordedRequest& r) {
      ScriptedResponse again = ScriptedResponse::text("", 302);
      again.headers.append({"Location", r.path()});
      return again;
    };
    m_nivolt->setHandler(loop);
    m_hub->setHandler(loop);
    // Both the stream and the plain request must fail with this same text.
    const QString description = QStringLiteral(
        "Network error: The server redirected the request in a loop (more than 50 redirects).");
    const StreamRun run = runStream({QStringLiteral("m"), QStringLiteral("p"), QString()});
    QVERIFY(run.failure);
    QCOMPARE(run.failure->description(), description);
    const auto result = awaitResult(NetworkService::getModels());
    QVERIFY(result && !result->hasValue());
    QCOMPARE(result->error().description(), description);
  }

  // Redirects of the prompt are followed within the same origin: 307 and
  // 308 send the same POST once more, key and body and all, once per hop.
  // Another origin gets nothing.
  void streamRedirects_data() {
    QTest::addColumn<bool>("elsewhere");
    QTest::newRow("307, 308, 307, then the answer") << false;
    QTest::newRow("to another origin") << true;
  }
  void streamRedirects() {
    QFETCH(bool, elsewhere);
    Defaults::standard().setString(QStringLiteral("apiKey"), QStringLiteral("sk-secret"));
    const QByteArray hub = m_hub->url().toEncoded();
    m_nivolt->setHandler([elsewhere, hub](const RecordedRequest& r) {
      // "/v1/chat/completions" has 3 slashes, so it is hop 0; hop 1 answers 308, hops 0 and 2
      // answer 307, and hop 3, at /v1/chat/completions/x/x/x, answers with the events.
      const int hop = r.target.count('/') - 3;  // one more "/x" per hop
      if (hop == 3) return ScriptedResponse::events({eventOf("A"), "data: [DONE]\n\n"});
      ScriptedResponse moved = ScriptedResponse::text("moved", hop == 1 ? 308 : 307);
      // For the other-origin row the hub's URL is put in front, making the Location absolute to
      // another origin.
      moved.headers.append({"Location", (elsewhere ? hub : QByteArray()) + r.target + "/x"});
      return moved;
    });
    // The hub would answer B, so any request that reached it would show.
    m_hub->setHandler([](const RecordedRequest&) { return ScriptedResponse::events({eventOf("B")}); });
    const StreamRun run = runStream({QStringLiteral("m"), QStringLiteral("p"), QString()});
    QCOMPARE(m_hub->requestCount(), 0);
    if (elsewhere) {
      QVERIFY(run.failure);
      QCOMPARE(run.failure->description(),
               QStringLiteral(
                   "Network error: The server redirected the request to an address that is not followed."));
      // Only the first POST was sent; the redirect was refused, not followed.
      QCOMPARE(m_nivolt->requestCount(), 1);
      return;
    }
    QVERIFY(run.finished);
    QCOMPARE(run.tokens(), QStringList{"A"});
    const QList<RecordedRequest> requests = m_nivolt->requests();
    // The original POST plus three hops, each with the same body and the key.
    QCOMPARE(requests.size(), 4);
    for (const RecordedRequest& r : requests) {
      QCOMPARE(r.method, QByteArray("POST"));
      QCOMPARE(r.body, requests.first().body);
      QCOMPARE(r.header("authorization"), QByteArray("Bearer sk-secret"));
    }
    QCOMPARE(requests.last().target, QByteArray("/v1/chat/completions/x/x/x"));
  }

  // A server that takes the connection and never sends its headers.
  void silentServerTimesOut() {
    // Listens but never answers: the connection is made, yet no header ever arrives.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    qputenv("CHATNIVOLT_NIVOLT_BASE_URL", "http://127.0.0.1:" + QByteArray::number(silent.serverPort()));
    // A 400 ms limit, shown in the description as 0.4 seconds.
    const StreamRun run = runStream({QStringLiteral("m"), QStringLiteral("p"), QString()}, 400);
    QVERIFY(run.failure);
    QCOMPARE(run.failure->description(),
             QStringLiteral(
                 "Network error: The server did not answer in time (nothing arrived for 0.4 seconds)."));
  }
};

QTEST_GUILESS_MAIN(ConversationNetworkTest)
#include "tst_conversation_network.moc"
