// The conversation engine against llama-server serving a tiny generated
// model: streamed answers equal the same request answered at once.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "ConversationTestSupport.h"
#include "TestSupport.h"
#include "conversation/ConversationViewModel.h"
#include "conversation/DataService.h"
#include "conversation/NetworkService.h"
#include "conversation/PostStream.h"
#include "conversation/SseReader.h"

class ConversationE2eTest : public QObject {
  Q_OBJECT

  QTemporaryDir m_dir;
  // llama-server started once for the whole class on a model generated in m_dir.
  TestSupport::LlamaServer m_server;
  QNetworkAccessManager m_nam;

  // The answer to the same messages, not streamed, sampled greedily.
  QString answerAtOnce(const QJsonArray& messages) {
    // Asks the same server for a non-streamed, greedily sampled answer, the reference that
    // streamed text is compared against.
    QNetworkRequest request(m_server.url().resolved(QUrl(QStringLiteral("/v1/chat/completions"))));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    // temperature 0, top_k 1 and a fixed seed match the server's own flags, so both paths produce
    // the same deterministic text.
    const QJsonObject body{{QStringLiteral("model"), QStringLiteral("tiny")},
                           {QStringLiteral("stream"), false},
                           {QStringLiteral("temperature"), 0},
                           {QStringLiteral("top_k"), 1},
                           {QStringLiteral("seed"), 1},
                           {QStringLiteral("messages"), messages}};
    QNetworkReply* reply = m_nam.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    QSignalSpy done(reply, &QNetworkReply::finished);
    // On a timeout the marker text cannot equal a real answer, so the comparison that follows
    // fails and prints it.
    if (!done.wait(60000)) return QStringLiteral("<no answer>");
    // deleteLater only frees the reply once control returns to the event loop, so reading it in
    // the next line stays valid.
    reply->deleteLater();
    const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
    // Walks choices[0].message.content; any missing step yields an empty string, which the callers
    // reject or which fails their comparison.
    return answer.value(QStringLiteral("choices"))
        .toArray()
        .first()
        .toObject()
        .value(QStringLiteral("message"))
        .toObject()
        .value(QStringLiteral("content"))
        .toString();
  }

 private slots:
  void initTestCase() {
    const QString model = TestSupport::makeTinyGguf(m_dir.path());
    QVERIFY(!model.isEmpty());
    // -n 24 caps each answer at 24 tokens, keeping runs short; on failure the server log becomes
    // the message.
    QVERIFY2(m_server.start(model, {QStringLiteral("--temp"), QStringLiteral("0"), QStringLiteral("--top-k"),
                                    QStringLiteral("1"), QStringLiteral("--seed"), QStringLiteral("1"),
                                    QStringLiteral("-n"), QStringLiteral("24")}),
             qPrintable(m_server.log()));
    // The engine reads its Nivolt base URL from the environment, so setting it here sends every
    // conversation request to llama-server.
    qputenv("CHATNIVOLT_NIVOLT_BASE_URL", m_server.url().toEncoded());
    // A free port with nothing listening, so any hub request fails at once instead of reaching an
    // outside service.
    qputenv("CHATNIVOLT_HUB_BASE_URL", "http://127.0.0.1:" + QByteArray::number(TestSupport::freePort()));
    // The active model is named "tiny", matching the name answerAtOnce sends.
    DataService::saveActiveNivoltModel(ActiveNivoltModel(QStringLiteral("tiny"), false));
  }
  // Clears the stored messages before each test so no history leaks between tests and changes the
  // request body.
  void init() { DataService::removeNivoltMessages(); }

  void modelListDecodes() {
    const auto result = awaitResult(NetworkService::getNivoltModels());
    QVERIFY(result && result->hasValue());
    QVERIFY(!result->value().isEmpty());
    // Only the first model's fields are checked, since the server lists whatever model it loaded.
    QVERIFY(!result->value().first()->id.isEmpty());
    QCOMPARE(result->value().first()->object, QStringLiteral("model"));
  }

  void streamedEqualsAtOnce() {
    PostStream stream;
    SseReader reader;
    QString streamed;
    int tokens = 0;
    bool finished = false;
    std::optional<FennickError> failure;
    // One reader is kept for the whole stream because an event can be split across chunks.
    connect(&stream, &PostStream::received, this, [&](const QByteArray& chunk) {
      for (const QByteArray& data : reader.feed(chunk))
        if (auto r = PostStream::decodeEvent(data); r && r->kind == StreamResult::Kind::token) {
          streamed += r->text;
          ++tokens;
        }
    });
    connect(&stream, &PostStream::finished, this, [&] { finished = true; });
    connect(&stream, &PostStream::failed, this, [&](const FennickError& e) { failure = e; });
    stream.postNivoltPrompt({QStringLiteral("tiny"), QStringLiteral("hello"), QString()});
    stream.start();
    // Waits up to 60 s for either end, so a failure is reported with its description instead of as
    // a timeout.
    QTRY_VERIFY_WITH_TIMEOUT(finished || failure, 60000);
    QVERIFY2(!failure, qPrintable(failure ? failure->description() : QString()));
    // More than one token shows the answer really came in pieces, not as one block.
    QVERIFY(tokens > 1);
    const QString atOnce =
        answerAtOnce(QJsonArray{QJsonObject{{QStringLiteral("role"), QStringLiteral("user")},
                                            {QStringLiteral("content"), QStringLiteral("hello")}}});
    QVERIFY(!atOnce.isEmpty());
    // Greedy sampling with the same seed makes the streamed text equal the one-shot text exactly.
    QCOMPARE(streamed, atOnce);
  }

  // The view model's road: generating, then loaded with the whole answer; the
  // second prompt goes out with the history, so its answer is the one for
  // the whole history.
  void viewModelConversation() {
    ConversationViewModel vm;
    QList<ConversationState> states;
    connect(&vm, &ConversationViewModel::stateChanged, this, [&] { states << vm.state(); });
    vm.sendPrompt(QStringLiteral("hello"));
    QTRY_COMPARE_WITH_TIMEOUT(vm.state(), ConversationState::loaded, 60000);
    // Exactly two state changes, in this order: no extra intermediate state and no error.
    QCOMPARE(states, (QList<ConversationState>{ConversationState::generating, ConversationState::loaded}));
    const QString first = vm.answerText();
    QVERIFY(!first.isEmpty());
    const auto user = [](const QString& text) {
      return QJsonObject{{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), text}};
    };
    QCOMPARE(first, answerAtOnce(QJsonArray{user(QStringLiteral("hello"))}));
    QCOMPARE(vm.assistantContent(), first);

    vm.sendPrompt(QStringLiteral("and again"));
    QTRY_COMPARE_WITH_TIMEOUT(vm.state(), ConversationState::loaded, 60000);
    // The test expects three stored entries at this point.
    QCOMPARE(DataService::loadNivoltMessages().size(), 3);
    // The reference for the second answer is the whole history: the first prompt, the first answer
    // as assistant, and the new prompt.
    const QString expected =
        answerAtOnce(QJsonArray{user(QStringLiteral("hello")),
                                QJsonObject{{QStringLiteral("role"), QStringLiteral("assistant")},
                                            {QStringLiteral("content"), first}},
                                user(QStringLiteral("and again"))});
    QCOMPARE(vm.answerText(), expected);
  }
};

QTEST_MAIN(ConversationE2eTest)
#include "tst_conversation_e2e.moc"
