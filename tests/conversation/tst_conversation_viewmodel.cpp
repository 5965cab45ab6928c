// The prompt handler and the conversation view model against a scripted
// chat-completions server.
#include <QDesktopServices>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QMutex>
#include <QPalette>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include "ConversationTestSupport.h"
#include "ScriptedHttpServer.h"
#include "conversation/ConversationViewModel.h"
#include "conversation/DataService.h"
#include "conversation/SendNivoltPromptHandler.h"
#include "conversation/ZorbelSession.h"
#include "platform/Defaults.h"
#include "platform/NamedColors.h"
#include "rendering/AttributedString.h"

Q_DECLARE_METATYPE(ScriptedResponse)

namespace {
QByteArray eventOf(const QByteArray& content) {
  return "data: {\"choices\":[{\"delta\":{\"content\":\"" + content + "\"}}]}\n\n";
}

ScriptedResponse answer(const QList<QByteArray>& pieces, int delayMs = 0) {
  QList<QByteArray> parts;
  for (const QByteArray& p : pieces) parts << eventOf(p);
  parts << "data: [DONE]\n\n";
  return ScriptedResponse::events(parts, delayMs);
}

QList<StreamNivoltMessage> history(std::initializer_list<std::pair<const char*, const char*>> entries) {
  QList<StreamNivoltMessage> list;
  for (const auto& [role, content] : entries)
    list << StreamNivoltMessage{QString::fromUtf8(role), QString::fromUtf8(content)};
  return list;
}

bool isFirstPromptForm(const QByteArray& body, const QByteArray& prompt) {
  return body.contains("\"messages\": [{\"role\": \"user\", \"content\": \"" + prompt + "\"}]");
}
}  // namespace

// Stands in for the browser.
class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  QStringList urls;
 public slots:
  void open(const QUrl& url) { urls << url.toString(); }
};

class ConversationViewModelTest : public QObject {
  Q_OBJECT

  std::unique_ptr<ScriptedHttpServer> m_server;
  QMutex m_mutex;
  QList<ScriptedResponse> m_answers;  // one per completions request, in order

  void script(QList<ScriptedResponse> answers) {
    QMutexLocker lock(&m_mutex);
    m_answers = std::move(answers);
  }
  QList<RecordedRequest> completions() const {
    QList<RecordedRequest> out;
    for (const RecordedRequest& r : m_server->requests())
      if (r.path() == "/v1/chat/completions") out << r;
    return out;
  }

 private slots:
  void init() {
    m_server = std::make_unique<ScriptedHttpServer>();
    m_server->setHandler([this](const RecordedRequest& r) {
      if (r.path() == "/chat/api/models") return ScriptedResponse::json("[]");
      QMutexLocker lock(&m_mutex);
      return m_answers.isEmpty() ? ScriptedResponse::text("unscripted", 500) : m_answers.takeFirst();
    });
    qputenv("CHATNIVOLT_NIVOLT_BASE_URL", m_server->url().toEncoded());
    qputenv("CHATNIVOLT_HUB_BASE_URL", m_server->url().toEncoded());
    DataService::removeNivoltMessages();
    DataService::saveActiveNivoltModel(ActiveNivoltModel(QStringLiteral("tiny"), false));
  }
  void cleanup() { m_server.reset(); }

  // First prompt in the first-prompt form; the second records the answer
  // and sends the whole history.
  void promptsAndHistory() {
    script({answer({"Hello", " world"}), answer({"Second"})});
    ConversationViewModel vm;
    QSignalSpy states(&vm, &ConversationViewModel::stateChanged);
    StdoutCapture out;
    vm.sendPrompt(QStringLiteral("one"));
    const ConversationState first = vm.state();
    QDeadlineTimer deadline(15000);
    while (vm.state() != ConversationState::loaded && !deadline.hasExpired())
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    out.restore();
    QCOMPARE(first, ConversationState::generating);
    QCOMPARE(vm.state(), ConversationState::loaded);
    QVERIFY(out.lines().contains(QStringLiteral("ConversationViewModel.Message Reception Completed")));
    QCOMPARE(vm.answerText(), QStringLiteral("Hello world"));
    QVERIFY(vm.message()->contentType.isAttributed());
    QVERIFY(!vm.message()->contentType.attributedOutput().results.isEmpty());
    QCOMPARE(vm.assistantContent(), QStringLiteral("Hello world"));
    QVERIFY(isFirstPromptForm(completions().at(0).body, "one"));
    QVERIFY(completions().at(0).body.contains("\"model\": \"tiny\""));

    vm.sendPrompt(QStringLiteral("two"));
    QCOMPARE(vm.assistantContent(), QString());
    QTRY_COMPARE(vm.state(), ConversationState::loaded);
    QCOMPARE(vm.answerText(), QStringLiteral("Second"));
    const auto expected = history({{"user", "one"}, {"assistant", "Hello world"}, {"user", "two"}});
    QCOMPARE(DataService::loadNivoltMessages(), expected);
    QJsonArray sent = QJsonDocument::fromJson(completions().at(1).body)
                          .object()
                          .value(QStringLiteral("messages"))
                          .toArray();
    QCOMPARE(sent.size(), 3);
    QCOMPARE(sent.at(1).toObject().value(QStringLiteral("content")).toString(),
             QStringLiteral("Hello world"));
    QVERIFY(!vm.isInteracting());
    QVERIFY(!vm.hasError());
  }

  // Hostile answers through the real client: each either fails with words
  // that say what happened, or shows all the text that came, within its time.
  // A failure keeps the prompt: it stays in the history, and the error state
  // is what brings it back into the panel's field.
  void hostileAnswers_data() {
    QTest::addColumn<ScriptedResponse>("response");
    QTest::addColumn<int>("repeat");             // completions requests it answers
    QTest::addColumn<int>("transferTimeoutMs");  // 0: the client's own
    QTest::addColumn<int>("timeLimitMs");
    QTest::addColumn<QString>("errorText");  // prefix; null: a normal end
    QTest::addColumn<QString>("answer");     // the text shown
    QTest::addColumn<QString>("printed");    // prefix of the last printed line
    const QString failed = QStringLiteral("The operation couldn't be completed.");
    ScriptedResponse dropped = answer({"partial"});
    dropped.chunks.removeLast();
    dropped.framing = ScriptedResponse::Framing::ContentLength;
    dropped.cut = true;
    QTest::newRow("429") << ScriptedResponse::json(R"({"error":"slow down"})", 429) << 1 << 0 << 20000
                         << "You've sent too many requests. Please try logging in before sending a message."
                         << ""
                         << "Too Many Requests";
    QTest::newRow("dropped") << dropped << 1 << 0 << 20000 << "Network error: "
                             << "partial" << failed;
    // How servers report "context length exceeded": an error object in the stream.
    ScriptedResponse inStream = ScriptedResponse::events(
        {eventOf("Par"),
         "data: {\"error\":{\"message\":\"This model's maximum context length is 8192 tokens.\","
         "\"type\":\"invalid_request_error\",\"code\":\"context_length_exceeded\"}}\n\n",
         eventOf("never shown"), "data: [DONE]\n\n"});
    QTest::newRow("error in the stream")
        << inStream << 1 << 0 << 20000
        << "The server reported an error: This model's maximum context length is 8192 tokens."
        << "Par" << failed;
    ScriptedResponse page = ScriptedResponse::text("<html><title>Sign in to the proxy</title></html>");
    page.headers = {{"Content-Type", "text/html"}};
    QTest::newRow("page in place of the stream")
        << page << 1 << 0 << 20000
        << "The server did not send an answer stream (text/html): Sign in to the proxy"
        << "" << failed;
    QTest::newRow("stall")
        << ScriptedResponse::events({eventOf("A"), eventOf("late")}, 3000) << 1 << 500 << 20000
        << "Network error: The server did not answer in time (nothing arrived for 0.5 seconds)."
        << "A" << failed;
    const QString noAnswer = QStringLiteral("The server sent no answer: the stream ended without any text.");
    QTest::newRow("[DONE] only") << ScriptedResponse::events({"data: [DONE]\n\n"}) << 1 << 0 << 20000
                                 << noAnswer << "" << failed;
    QTest::newRow("no text, only empty deltas")
        << ScriptedResponse::events({"data: {\"choices\":[{\"delta\":{\"role\":\"assistant\"}}]}\n\n",
                                     eventOf(""), "data: [DONE]\n\n"})
        << 1 << 0 << 20000 << noAnswer << "" << failed;
    // A line far past the bound, sent as many parts that share one buffer.
    const QByteArray filler(64 * 1024, 'x');
    const int fillers = int(3 * SseReader::defaultLimit / filler.size());
    const QString tooLong =
        QStringLiteral("The server sent an event longer than 4 MB; the answer was stopped there.");
    ScriptedResponse endless =
        ScriptedResponse::events({eventOf("Start"), "data: {\"choices\":[{\"delta\":{\"content\":\""});
    for (int i = 0; i < fillers; ++i) endless.chunks << filler, endless.delaysMs << 0;
    endless.chunks << "never sent";
    endless.delaysMs << 600000;  // and the line never ends
    QTest::newRow("endless line") << endless << 1 << 5000 << 30000 << tooLong << "Start" << failed;
    ScriptedResponse tooLongLine =
        ScriptedResponse::events({"data: {\"choices\":[{\"delta\":{\"content\":\""});
    for (int i = 0; i < fillers; ++i) tooLongLine.chunks << filler, tooLongLine.delaysMs << 0;
    tooLongLine.chunks << "\"}}]}\n\n" << eventOf("after") << "data: [DONE]\n\n";
    tooLongLine.delaysMs << 0 << 0 << 0;
    QTest::newRow("too long line, then a clean end")
        << tooLongLine << 1 << 0 << 30000 << tooLong << "" << failed;
    QTest::newRow("bad UTF-8 in an event")
        << ScriptedResponse::events({"data: {\"choices\":[{\"delta\":{\"content\":\"caf\xc3\"}}]}\n\n",
                                     eventOf(" ok"), "data: [DONE]\n\n"})
        << 1 << 0 << 20000 << QString() << QStringLiteral("caf\uFFFD ok")
        << "ConversationViewModel.Message Reception Completed";
    ScriptedResponse loop = ScriptedResponse::text("", 307);
    loop.headers << qMakePair(QByteArray("Location"), QByteArray("/v1/chat/completions"));
    QTest::newRow("redirect loop on the same origin")
        << loop << 60 << 0 << 20000
        << "Network error: The server redirected the request in a loop (more than 50 redirects)."
        << "" << failed;
  }
  void hostileAnswers() {
    QFETCH(ScriptedResponse, response);
    QFETCH(int, repeat);
    QFETCH(int, transferTimeoutMs);
    QFETCH(int, timeLimitMs);
    QFETCH(QString, errorText);
    QFETCH(QString, answer);
    QFETCH(QString, printed);
    script(QList<ScriptedResponse>(repeat, response));
    ConversationViewModel vm;
    StdoutCapture out;
    vm.sendPrompt(QStringLiteral("hi"));
    // Before the key is read and the request goes out.
    SendNivoltPromptHandler* handler = vm.sendNivoltPromptHandler();
    if (transferTimeoutMs > 0) handler->postPrompt->setTimeoutInterval(transferTimeoutMs);
    qsizetype mostBuffered = 0;
    connect(handler->postPrompt, &PostStream::received, handler,
            [&] { mostBuffered = std::max(mostBuffered, handler->reader().bufferedSize()); });
    QDeadlineTimer deadline(timeLimitMs);
    while (vm.state() == ConversationState::generating && !deadline.hasExpired())
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    out.restore();
    QVERIFY2(vm.state() != ConversationState::generating, "no end within the time limit");
    QCOMPARE(vm.answerText(), answer);
    QVERIFY2(mostBuffered <= SseReader::defaultLimit, qPrintable(QString::number(mostBuffered)));
    QVERIFY(!out.lines().isEmpty());
    QVERIFY2(out.lines().last().startsWith(printed), qPrintable(out.lines().last()));
    QCOMPARE(DataService::loadNivoltMessages(), history({{"user", "hi"}}));
    if (errorText.isNull()) {
      QCOMPARE(vm.state(), ConversationState::loaded);
      QVERIFY(!vm.hasError());
      return;
    }
    QCOMPARE(vm.state(), ConversationState::error);
    QVERIFY2(vm.errorText().startsWith(errorText), qPrintable(vm.errorText()));
    QVERIFY2(out.lines().first().startsWith(QStringLiteral("error ")), qPrintable(out.lines().join("|")));
  }

  // The previous answer enters the history once, even when the next request
  // fails before its first chunk; the prompt after that failure still sends
  // the whole conversation, so the model does not forget it.
  void answerRecordedOnce() {
    script({answer({"A1"}), ScriptedResponse::json("", 500), answer({"A3"})});
    ConversationViewModel vm;
    vm.sendPrompt(QStringLiteral("p1"));
    QTRY_COMPARE(vm.state(), ConversationState::loaded);
    vm.sendPrompt(QStringLiteral("p2"));
    QTRY_COMPARE(vm.state(), ConversationState::error);
    vm.sendPrompt(QStringLiteral("p3"));
    QTRY_COMPARE(vm.state(), ConversationState::loaded);
    QCOMPARE(DataService::loadNivoltMessages(),
             history({{"user", "p1"}, {"assistant", "A1"}, {"user", "p2"}, {"user", "p3"}}));
    const QJsonArray sent = QJsonDocument::fromJson(completions().last().body)
                                .object()
                                .value(QStringLiteral("messages"))
                                .toArray();
    QCOMPARE(sent.size(), 4);
    QCOMPARE(sent.at(1).toObject().value(QStringLiteral("content")).toString(), QStringLiteral("A1"));
    // A normal end does not clear the earlier failure.
    QVERIFY(vm.hasError());
    QVERIFY(vm.errorText().startsWith(QStringLiteral("httpError code 500")));
  }

  // A new conversation stops the old answer: nothing of it reaches the new
  // history, and the next prompt goes out in the first-prompt form.
  void newConversationStartsEmpty() {
    script({answer({"old-1", "old-2", "old-3", "old-4"}, 150), answer({"fresh"})});
    ConversationViewModel vm;
    vm.sendPrompt(QStringLiteral("first"));
    QTRY_VERIFY(vm.assistantContent().startsWith(QStringLiteral("old-1")));
    vm.newConversation();
    vm.clearMessage();
    QCOMPARE(vm.state(), ConversationState::empty);
    QCOMPARE(vm.assistantContent(), QString());
    QVERIFY(DataService::loadNivoltMessages().isEmpty());
    spin(800);  // the old stream would have ended by now
    QCOMPARE(vm.assistantContent(), QString());
    QVERIFY(!vm.message());
    // The active-model request it started was cancelled at once: the empty
    // model list would have failed it.
    QCOMPARE(vm.state(), ConversationState::empty);
    QVERIFY(!vm.hasError());
    QVERIFY(!vm.model());

    vm.sendPrompt(QStringLiteral("second"));
    QTRY_COMPARE(vm.state(), ConversationState::loaded);
    QVERIFY(isFirstPromptForm(completions().last().body, "second"));
    QCOMPARE(DataService::loadNivoltMessages(), history({{"user", "second"}}));
    QCOMPARE(vm.answerText(), QStringLiteral("fresh"));
  }

  // A new prompt lets go of the previous handler at once: the old answer,
  // still streaming, reaches neither the row nor the previous answer.
  void promptWhileStreaming() {
    script({answer({"old-1", "old-2", "old-3", "old-4"}, 150), answer({"new"})});
    ConversationViewModel vm;
    vm.sendPrompt(QStringLiteral("p1"));
    QTRY_VERIFY(vm.assistantContent().startsWith(QStringLiteral("old-1")));
    const QString previous = vm.assistantContent();
    QVERIFY(!previous.contains(QStringLiteral("old-4")));
    vm.sendPrompt(QStringLiteral("p2"));
    QTRY_COMPARE(vm.state(), ConversationState::loaded);
    spin(800);
    QCOMPARE(vm.answerText(), QStringLiteral("new"));
    QCOMPARE(vm.assistantContent(), QStringLiteral("new"));
    QCOMPARE(DataService::loadNivoltMessages(),
             (QList<StreamNivoltMessage>{{QStringLiteral("user"), QStringLiteral("p1")},
                                         {QStringLiteral("assistant"), previous},
                                         {QStringLiteral("user"), QStringLiteral("p2")}}));
  }

  // A prompt sent in the same turn in which the previous answer ends (or
  // fails): that answer's pending row and end are dropped, so they neither
  // end the new prompt's generating state nor set an error over it.
  void promptAsPreviousEnds_data() {
    QTest::addColumn<ScriptedResponse>("first");
    QTest::newRow("finished") << answer({"A"});
    QTest::newRow("failed") << ScriptedResponse::text("down", 500);
  }
  void promptAsPreviousEnds() {
    QFETCH(ScriptedResponse, first);
    script({first, answer({"B1", "B2", "B3"}, 100)});
    ConversationViewModel vm;
    vm.sendPrompt(QStringLiteral("p1"));
    SendNivoltPromptHandler* previous = vm.sendNivoltPromptHandler();
    QStringList changes;  // every state change after the second prompt, with the answer shown
    const auto next = [&] {
      vm.sendPrompt(QStringLiteral("p2"));
      connect(&vm, &ConversationViewModel::stateChanged, &vm, [&] {
        changes << QString::fromLatin1(QMetaEnum::fromType<ConversationState>().valueToKey(int(vm.state()))) +
                       QLatin1Char(' ') + vm.answerText();
      });
    };
    connect(previous, &SendNivoltPromptHandler::privateNivoltFinished, &vm, next);
    connect(previous, &SendNivoltPromptHandler::privateNivoltFailed, &vm, next);
    StdoutCapture out;
    QTRY_VERIFY(vm.answerText() == QStringLiteral("B1B2B3") && vm.state() != ConversationState::generating);
    out.restore();
    QCOMPARE(changes, QStringList{QStringLiteral("loaded B1B2B3")});
    QVERIFY(!vm.hasError());
    QCOMPARE(out.lines().count(QStringLiteral("ConversationViewModel.Message Reception Completed")), 1);
  }

  // Stopping ends the display at once; the transfer runs on and its whole
  // answer becomes the previous answer.
  void stopKeepsTransfer() {
    script({answer({"a", "b", "c"}, 200), answer({"next"})});
    ConversationViewModel vm;
    vm.sendPrompt(QStringLiteral("go"));
    QTRY_VERIFY(vm.message() && vm.answerText().startsWith(QStringLiteral("a")));
    const QString shown = vm.answerText();
    QVERIFY(shown != QStringLiteral("abc"));
    vm.stopGenerating();
    QCOMPARE(vm.state(), ConversationState::loaded);
    QTRY_COMPARE(vm.assistantContent(), QStringLiteral("abc"));
    spin(100);
    QCOMPARE(vm.answerText(), shown);
    QCOMPARE(vm.state(), ConversationState::loaded);

    vm.sendPrompt(QStringLiteral("more"));
    QTRY_COMPARE(vm.state(), ConversationState::loaded);
    QCOMPARE(DataService::loadNivoltMessages(),
             history({{"user", "go"}, {"assistant", "abc"}, {"user", "more"}}));
  }

  // The handler's row: a blank before the first piece, skip events change
  // nothing, web-search updates, and a row handed out earlier keeps its
  // segments when the next piece arrives.
  void handlerRow() {
    SendNivoltPromptHandler handler(QStringLiteral("1"));
    QCOMPARE(handler.messageRow->contentType.text(), QStringLiteral(" "));
    QVERIFY(!handler.messageRow->contentType.isAttributed());
    QVERIFY(!handler.update(StreamNivoltMessageType::skip()));

    StreamWebSearch sources;
    sources.kind = StreamWebSearch::Kind::sources;
    sources.sources = {WebSearchSource{QUrl(QStringLiteral("https://a.test")), QStringLiteral("A"),
                                       QStringLiteral("a.test")}};
    auto row = handler.update(StreamNivoltMessageType::search(sources));
    QVERIFY(row->webSearch);
    QCOMPARE(row->webSearch->message, QString());
    QCOMPARE(row->webSearch->sources.size(), 1);

    row = handler.update(StreamNivoltMessageType::token(QStringLiteral("Hi **there**")));
    QCOMPARE(row->webSearch->message, QStringLiteral("Completed"));
    QVERIFY(row->contentType.isAttributed());
    const AttributedOutput before = row->contentType.attributedOutput();
    QCOMPARE(before.string, QStringLiteral("Hi **there**"));
    QVERIFY(!before.results.isEmpty());
    QCOMPARE(before.results.last().attributedString->string(), QStringLiteral("Hi there"));

    row = handler.update(StreamNivoltMessageType::token(QStringLiteral("!")));
    QCOMPARE(row->contentType.text(), QStringLiteral("Hi **there**!"));
    QVERIFY(row->contentType.attributedOutput().results.last().id != before.results.last().id);
    QCOMPARE(row->contentType.attributedOutput().results.last().attributedString->string(),
             QStringLiteral("Hi there!"));
    QCOMPARE(before.results.last().attributedString->string(), QStringLiteral("Hi there"));
  }

  // Tokens only append: no row's segments are rendered until read, and the
  // last row's are then those of the whole answer.
  void tokensOnlyAppendAndSegmentsWaitForAReader() {
    SendNivoltPromptHandler handler(QStringLiteral("1"));
    QList<MessageRowType> contents;
    QString answer;
    for (int i = 0; i < 300; ++i) {
      const QString token = QStringLiteral("- item **%1**\n").arg(i);
      answer += token;
      contents << handler.update(StreamNivoltMessageType::token(token))->contentType;
    }
    QCoreApplication::processEvents();
    QVERIFY(std::none_of(contents.begin(), contents.end(),
                         [](const MessageRowType& c) { return c.isRendered(); }));
    QCOMPARE(contents.last().text(), answer);
    SendNivoltPromptHandler fresh(QStringLiteral("2"));
    const AttributedOutput want =
        fresh.update(StreamNivoltMessageType::token(answer))->contentType.attributedOutput();
    const AttributedOutput got = contents.last().attributedOutput();
    QVERIFY(contents.last().isRendered());
    QCOMPARE(got.results.size(), want.results.size());
    for (qsizetype i = 0; i < got.results.size(); ++i)
      QVERIFY(*got.results[i].attributedString == *want.results[i].attributedString);
  }

  // A token appends to the answer in place: every row handed out keeps
  // reading its own text, and the answer's characters move to new storage
  // only as the answer doubles, not once a token (which made a 5 MB answer
  // copy itself for each of its tokens). The chunk's report shares it too.
  void tokensAppendInPlace() {
    SendNivoltPromptHandler handler(QStringLiteral("1"));
    QList<AnswerText> texts;
    QStringList wanted;
    QString whole;
    for (int i = 0; i < 3000; ++i) {
      const QString token = QStringLiteral("word%1 ").arg(i);
      whole += token;
      texts << handler.update(StreamNivoltMessageType::token(token))->contentType.answer();
      wanted << whole;
    }
    QSet<const QChar*> storages;
    for (qsizetype i = 0; i < texts.size(); ++i) {
      QVERIFY2(texts[i].view() == wanted[i], qPrintable(QString::number(i)));
      storages.insert(texts[i].view().data());
    }
    QVERIFY2(storages.size() <= 8, qPrintable(QString::number(storages.size())));
    QCOMPARE(handler.messageRow->contentType.text(), whole);

    // The answer so far, after each chunk, from the same storage.
    QList<QByteArray> pieces;
    QString streamed;
    for (int i = 0; i < 300; ++i) {
      pieces << QByteArray("piece") + QByteArray::number(i) + ' ';
      streamed += QString::fromLatin1(pieces.last());
    }
    script({answer(pieces, 1)});
    SendNivoltPromptHandler receiving(QStringLiteral("2"));
    QList<AnswerText> reports;
    receiving.assistanContentBlock = [&](const AnswerText& text) { reports << text; };
    QSignalSpy finished(&receiving, &SendNivoltPromptHandler::privateNivoltFinished);
    receiving.sendPrompt(QStringLiteral("q"));
    QTRY_COMPARE(finished.count(), 1);
    QVERIFY(!reports.isEmpty());
    QCOMPARE(reports.last().toString(), streamed);
    storages.clear();
    for (const AnswerText& report : reports) {
      QVERIFY(QStringView(streamed).startsWith(report.view()));
      storages.insert(report.view().data());
    }
    QVERIFY2(storages.size() <= 8, qPrintable(QString::number(storages.size())));
  }

  // An answer keeps the appearance it started in: a switch from light to
  // dark while it streams does not change its colours.
  void answerKeepsItsAppearance() {
    const QPalette original = QGuiApplication::palette();
    QPalette light;
    light.setColor(QPalette::Window, Qt::white);
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    QGuiApplication::setPalette(light);
    SendNivoltPromptHandler handler(QStringLiteral("1"));
    const auto colourOfLast = [](const std::shared_ptr<MessageRow>& row) {
      const AttributedString& s = *row->contentType.attributedOutput().results.last().attributedString;
      return s.attributesAt(s.string().size() - 1).foregroundColor;
    };
    QCOMPARE(colourOfLast(handler.update(StreamNivoltMessageType::token(QStringLiteral("word"))))
                 .value_or(QColor()),
             NamedColors::gray700());
    QGuiApplication::setPalette(dark);
    const auto after = colourOfLast(handler.update(StreamNivoltMessageType::token(QStringLiteral(" more"))));
    SendNivoltPromptHandler next(QStringLiteral("2"));
    const auto nextAnswer = colourOfLast(next.update(StreamNivoltMessageType::token(QStringLiteral("word"))));
    QGuiApplication::setPalette(original);
    QCOMPARE(after.value_or(QColor()), NamedColors::gray700());
    QCOMPARE(nextAnswer.value_or(QColor()), NamedColors::gray300());  // a new answer takes the new one
  }

  // The browser login opens the address the service names, with the login
  // prompt added; an answer that names no valid address opens nothing.
  void browserLogin_data() {
    QTest::addColumn<QByteArray>("location");
    QTest::addColumn<QStringList>("opened");
    QTest::newRow("valid") << QByteArray("https://auth.test/oauth/authorize?a=1")
                           << QStringList{"https://auth.test/oauth/authorize?a=1&prompt=login"};
    QTest::newRow("no address") << QByteArray("https://[bad") << QStringList();
    QTest::newRow("local file") << QByteArray("file:///tmp/run.desktop") << QStringList();
    QTest::newRow("other scheme") << QByteArray("zorbel://login/callback") << QStringList();
  }
  void browserLogin() {
    QFETCH(QByteArray, location);
    QFETCH(QStringList, opened);
    script(
        {ScriptedResponse::json("{\"type\":\"redirect\",\"status\":200,\"location\":\"" + location + "\"}")});
    UrlCatcher catcher;
    const QStringList schemes = {"https", "file", "zorbel"};
    for (const QString& scheme : schemes) QDesktopServices::setUrlHandler(scheme, &catcher, "open");
    CoordinatorModel coordinator;
    coordinator.login();
    QVERIFY(m_server->waitForRequests(1));
    spin(300);
    for (const QString& scheme : schemes) QDesktopServices::unsetUrlHandler(scheme);
    QCOMPARE(catcher.urls, opened);
  }

  // A chunk without events still reports the unchanged answer so far.
  void chunkWithoutEventsReportsAnswer() {
    ScriptedResponse r =
        ScriptedResponse::events({eventOf("x"), ": comment only\n\n", "data: [DONE]\n\n"}, 50);
    script({r});
    SendNivoltPromptHandler handler(QStringLiteral("1"));
    QStringList reports;
    handler.assistanContentBlock = [&](const AnswerText& text) { reports << text.toString(); };
    QSignalSpy finished(&handler, &SendNivoltPromptHandler::privateNivoltFinished);
    QSignalSpy chunks(handler.postPrompt.data(), &PostStream::received);
    handler.sendPrompt(QStringLiteral("q"));
    QTRY_COMPARE(finished.count(), 1);
    // One report per chunk however the chunks arrived (usually three).
    QCOMPARE(reports.size(), chunks.count());
    QCOMPARE(reports.count(QStringLiteral("x")), reports.size());
  }
};

QTEST_MAIN(ConversationViewModelTest)
#include "tst_conversation_viewmodel.moc"
