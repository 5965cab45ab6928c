// Records, errors, decoding rules and the stream reader, without a network.
#include <sys/utsname.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTest>

#include "ConversationTestSupport.h"
#include "conversation/ChatServiceRecords.h"
#include "conversation/DataService.h"
#include "conversation/FennickError.h"
#include "conversation/MessageRow.h"
#include "conversation/NetworkService.h"
#include "conversation/PostStream.h"
#include "conversation/SseReader.h"
#include "conversation/ZorbelSession.h"
#include "platform/Bundle.h"
#include "platform/Defaults.h"

// Registers the optional stream result and the nested message lists as metatypes so QTest data
// columns and QFETCH can carry them in eventDecoding and historyAppends.
Q_DECLARE_METATYPE(std::optional<StreamResult>)
Q_DECLARE_METATYPE(QList<QList<StreamNivoltMessage>>)

namespace {
// Keeps a top-level array as an array and turns anything else into an object; text that is not
// valid JSON becomes an empty object, so decoders see "{}" rather than a null value.
QJsonValue parse(const QByteArray& json) {
  const QJsonDocument doc = QJsonDocument::fromJson(json);
  return doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
}

// Builds one event in the chat-completion shape, with the text at choices[0].delta.content.
// Compact output keeps the JSON free of newlines, so it stays on a single data line. The line end
// is written twice, so "\r\n" gives "\r\n\r\n", the blank line that closes the event.
QByteArray event(const QString& content, const QByteArray& lineEnd = "\n") {
  const QByteArray json =
      QJsonDocument(
          QJsonObject{{QStringLiteral("choices"),
                       QJsonArray{QJsonObject{
                           {QStringLiteral("delta"), QJsonObject{{QStringLiteral("content"), content}}}}}}})
          .toJson(QJsonDocument::Compact);
  return "data: " + json + lineEnd + lineEnd;
}

// A recorded-style stream: LF and CRLF events, multi-byte characters,
// "data:" inside the content, comments, other fields, a skip event, [DONE].
QByteArray sampleStream(QStringList* tokens) {
  const QStringList pieces = {QStringLiteral("Hello"),
                              QStringLiteral(" wörld"),
                              QStringLiteral(" 😀 ok"),
                              QStringLiteral(" data: kept"),
                              QStringLiteral("\n```cpp\nint x;\n```"),
                              QStringLiteral(" 日本語"),
                              QStringLiteral(" end")};
  // Starts with a comment line and its blank line, which the reader must drop without producing an
  // event.
  QByteArray s = ": keep-alive\n\n";
  // Odd indices (1, 3, 5) end with CRLF and even ones with LF. Extra event and id fields come
  // before piece 2. After piece 3 comes a null-content event, which decodes to skip and adds no
  // token, so the expected tokens are exactly the pieces in order.
  for (int i = 0; i < pieces.size(); ++i) {
    if (i == 2) s += "event: message\nid: 7\n";
    s += event(pieces[i], i % 2 ? "\r\n" : "\n");
    if (i == 3) s += "data: {\"choices\":[{\"delta\":{\"content\":null}}]}\n\n";
  }
  // The terminator decodes to nothing, so it adds no token after " end".
  s += "data: [DONE]\n\n";
  *tokens = pieces;
  return s;
}
}  // namespace

// Data-driven checks of records, errors, decoders, the event reader and the stored history. kLimit
// is the buffer limit handed to SseReader in the limit checks; 64 bytes keeps the overflow rows
// short.
class ConversationRecordsTest : public QObject {
  Q_OBJECT

  static constexpr qsizetype kLimit = 64;

 private slots:
  // Pairs each error factory with its exact description. A present but empty HTTP body keeps the
  // "with content:" suffix, while an absent body or one that is not UTF-8 drops it entirely.
  void errorDescriptions_data() {
    QTest::addColumn<FennickError>("error");
    QTest::addColumn<QString>("text");
    // The length is given explicitly so both bytes are kept; neither forms valid UTF-8.
    const QByteArray invalidUtf8("\xff\xfe", 2);
    QTest::newRow("generic") << FennickError::genericError(FennickError::underlying(QStringLiteral("boom")))
                             << "Generic error boom";
    QTest::newRow("network") << FennickError::networkError(
                                    FennickError::underlying(QStringLiteral("refused")))
                             << "Network error: refused";
    QTest::newRow("http empty body") << FennickError::httpError(404, QByteArray())
                                     << "httpError code 404 with content:\n";
    QTest::newRow("http no body") << FennickError::httpError(404, std::nullopt) << "httpError code 404";
    QTest::newRow("http bad utf8") << FennickError::httpError(404, invalidUtf8) << "httpError code 404";
    QTest::newRow("http body") << FennickError::httpError(500, QByteArray("oops ü"))
                               << "httpError code 500 with content:\noops ü";
    QTest::newRow("verbose") << FennickError::verbose(QStringLiteral("said")) << "said";
    QTest::newRow("verbose empty") << FennickError::verbose(QString()) << "";
    QTest::newRow("not http") << FennickError::notHTTPResponse(QStringLiteral("<R>"), std::nullopt)
                              << "notHTTPResponse response <R>";
    QTest::newRow("not http body") << FennickError::notHTTPResponse(QStringLiteral("<R>"), QByteArray("b"))
                                   << "notHTTPResponse response <R> with content:\nb";
    QTest::newRow("decode") << FennickError::decodeError(FennickError::underlying(QStringLiteral("bad")))
                            << "decodeError bad";
    QTest::newRow("encode") << FennickError::encodeError(FennickError::underlying(QStringLiteral("bad")))
                            << "encodeError bad";
    QTest::newRow("unknown") << FennickError::unknown() << "Unknown";
    QTest::newRow("model") << FennickError::modelNotFound() << "Model Not Found";
    QTest::newRow("429") << FennickError::httpTooManyRequest() << "Too Many Requests. Please try logging in.";
    QTest::newRow("token") << FennickError::missingFennickToken() << "Missing Fennick Token";
    QTest::newRow("401") << FennickError::httpUnauthorized() << "Unauthorized";
    QTest::newRow("none") << FennickError::noResponse() << "No Response";
  }
  // Compares the whole description string, so any change to a prefix, spacing or the newline
  // before the content fails the row.
  void errorDescriptions() {
    QFETCH(FennickError, error);
    QFETCH(QString, text);
    QCOMPARE(error.description(), text);
  }

  // With only the fifth argument left empty, webSearch must still come out false. The same block
  // also checks the lowercase role names produced by toString.
  void messageRowStartsWithoutWebSearch() {
    MessageRow row(QStringLiteral("given-id"), MessageType::assistant, true,
                   MessageRowType::rawText(QStringLiteral(" ")), std::nullopt);
    QCOMPARE(row.id, QStringLiteral("given-id"));
    QVERIFY(!row.webSearch);
    QCOMPARE(row.contentType.text(), QStringLiteral(" "));
    QCOMPARE(toString(MessageType::user), QStringLiteral("user"));
    QCOMPARE(toString(MessageType::assistant), QStringLiteral("assistant"));
  }

  // Fallbacks and failures of the chat-service records.
  void llmModelDecoding() {
    qputenv("CHATNIVOLT_HUB_BASE_URL", "https://hub.test/");
    const auto m = LLMModel::decode(
        parse(R"({"id":"a","name":"owner/model","displayName":"A","multimodal":false,"unlisted":true,
                  "promptExamples":[{"title":"t","prompt":"p"},{"prompt":"no title"}],"preprompt":"pp"})"),
        JsonDecoder::iso8601());
    QCOMPARE(m->websiteUrl, QUrl(QStringLiteral("https://hub.test/owner/model")));
    QCOMPARE(m->modelUrl, m->websiteUrl);
    // Two prompt examples are given in the input, yet the decoded list is asserted empty. The
    // missing description decodes as a null QString.
    QVERIFY(m->promptExamples.isEmpty());
    QCOMPARE(m->description, QString());
    // Encoding keeps the filled-in addresses, so the stored list reads back the same.
    const auto again = LLMModel::decode(m->encode(), JsonDecoder::standard());
    QCOMPARE(again->websiteUrl, m->websiteUrl);
    QCOMPARE(again->preprompt, QStringLiteral("pp"));
    // An address with an encoded blank is stored as it came, not replaced on reading back.
    const auto spaced = LLMModel::decode(
        parse("{\"id\":\"b\",\"name\":\"o/m\",\"displayName\":\"B\",\"multimodal\":false,"
              "\"unlisted\":false,\"websiteUrl\":\"https://site.test/a%20b\",\"preprompt\":\"\"}"),
        JsonDecoder::iso8601());
    QCOMPARE(LLMModel::decode(spaced->encode(), JsonDecoder::standard())->websiteUrl,
             QUrl(QStringLiteral("https://site.test/a%20b")));
    // This body lacks preprompt. Calling LLMModel::decode directly surfaces DecodingError, while
    // the NetworkService::decode paths below report a FennickError.
    QVERIFY_THROWS_EXCEPTION(
        DecodingError,
        LLMModel::decode(
            parse(R"({"id":"a","name":"n","displayName":"A","multimodal":false,"unlisted":true})"),
            JsonDecoder::iso8601()));
    // Cleared so later checks that build addresses do not inherit the test hub base.
    qunsetenv("CHATNIVOLT_HUB_BASE_URL");
  }

  void assistantDecoding_data() {
    QTest::addColumn<QByteArray>("creator");
    QTest::addColumn<QString>("dates");
    QTest::addColumn<int>(
        "outcome");  // 0 text creator, 1 flag creator, 2 decodeError(unknown), 3 date failure
    // updatedAt carries ".5+02:00", which must equal 08:00:00.500 UTC; createdAt carries
    // milliseconds with Z.
    const QString ms =
        QStringLiteral(R"("createdAt":"2024-05-01T10:00:00.123Z","updatedAt":"2024-05-01T10:00:00.5+02:00")");
    // When both are given, only creatorID survives: outcome 0 asserts that createdByMe is empty.
    QTest::newRow("both creators") << QByteArray(R"("createdById":"u1","createdByMe":true,)") << ms << 0;
    // A null id with a flag keeps the flag (false) and leaves creatorID empty.
    QTest::newRow("null id, flag") << QByteArray(R"("createdById":null,"createdByMe":false,)") << ms << 1;
    // With neither creator field, decoding fails with decodeError wrapping an unknown
    // FennickError.
    QTest::newRow("no creator") << QByteArray() << ms << 2;
    // createdAt without a fractional part is rejected even though updatedAt has ".1Z". The error
    // text names the createdAt string.
    QTest::newRow("whole seconds")
        << QByteArray(R"("createdById":"u1",)")
        << QStringLiteral(R"("createdAt":"2024-05-01T10:00:00Z","updatedAt":"2024-05-01T10:00:00.1Z")") << 3;
  }
  void assistantDecoding() {
    QFETCH(QByteArray, creator);
    QFETCH(QString, dates);
    QFETCH(int, outcome);
    // Each creator fragment ends with a comma so it slots in before createdByName; an empty
    // fragment simply leaves both fields out.
    const QByteArray body = "{\"_id\":\"x\"," + creator +
                            R"("createdByName":"c","name":"n","modelId":"m","preprompt":"p","description":"d",
                            "exampleInputs":["one","two"],"userCount":3,"featured":false,"searchTokens":["s"],)" +
                            dates.toUtf8() + "}";
    try {
      const auto a =
          NetworkService::decode<std::shared_ptr<Assistant>>(body, JsonDecoder::custom(iso8601DateDecoding));
      // Only outcomes 0 and 1 may decode successfully; 2 and 3 must reach the catch.
      QVERIFY(outcome < 2);
      QCOMPARE(a->creatorID.has_value(), outcome == 0);
      QCOMPARE(a->createdByMe.has_value(), outcome == 1);
      if (outcome == 1) QCOMPARE(*a->createdByMe, false);
      // Each example input becomes a prompt example whose title and prompt are both the input, so
      // "two" appears in both fields.
      QCOMPARE(a->promptExamples.size(), 2);
      QCOMPARE(a->promptExamples[1].title, QStringLiteral("two"));
      QCOMPARE(a->promptExamples[1].prompt, QStringLiteral("two"));
      QCOMPARE(a->createdAt,
               QDateTime::fromString(QStringLiteral("2024-05-01T10:00:00.123Z"), Qt::ISODateWithMs));
      // 10:00:00.5 at +02:00 is 08:00:00.500 UTC; QDateTime compares instants, so the offset form
      // and the Z form are equal.
      QCOMPARE(a->updatedAt,
               QDateTime::fromString(QStringLiteral("2024-05-01T08:00:00.500Z"), Qt::ISODateWithMs));
    } catch (const FennickError& e) {
      QCOMPARE(e.kind(), FennickError::Kind::decodeError);
      if (outcome == 2) {
        QVERIFY(e.underlyingError().fennick);
        QCOMPARE(e.underlyingError().fennick->kind(), FennickError::Kind::unknown);
      } else {
        QCOMPARE(outcome, 3);
        QCOMPARE(e.description(),
                 QStringLiteral("decodeError Cannot decode date string 2024-05-01T10:00:00Z"));
      }
    }
  }

  // Missing dates are filled with the decode time; createdAt equals updatedAt, and the one-second
  // margin on the lower bound allows for the clock check being coarse. "robot" maps to assistant,
  // and contentHeight defaults to 50.
  void messageAndSourceDecoding() {
    const QDateTime before = QDateTime::currentDateTimeUtc();
    const auto m =
        Message::decode(parse(R"({"id":"1","content":"c","from":"robot"})"), JsonDecoder::iso8601());
    QCOMPARE(m->author, Author::assistant);
    QCOMPARE(m->contentHeight, 50.0);
    QCOMPARE(m->createdAt, m->updatedAt);
    QVERIFY(m->updatedAt >= before.addSecs(-1));
    QCOMPARE(
        Message::decode(parse(R"({"id":"1","content":"c","from":"system"})"), JsonDecoder::iso8601())->author,
        Author::system);

    const auto hostname = [](const QByteArray& json) {
      return WebSearchSource::decode(parse(json), JsonDecoder::standard()).hostname;
    };
    QCOMPARE(hostname("{\"link\":\"https://www.a.com/x\",\"title\":\"t\",\"hostname\":\"www.b.com\"}"),
             QStringLiteral("b.com"));
    QCOMPARE(hostname("{\"link\":\"https://www.a.com/x\",\"title\":\"t\"}"), QStringLiteral("a.com"));
    QCOMPARE(hostname("{\"link\":\"https://a.com/x\",\"title\":\"t\",\"hostname\":7}"),
             QStringLiteral("a.com"));
    QCOMPARE(hostname(R"({"link":"www.c.org/page","title":"t"})"), QStringLiteral("c.org/page"));
  }

  void userAndConversationDecoding() {
    const auto user = [](const QByteArray& json) {
      return ZorbelUser::decode(parse(json), JsonDecoder::standard());
    };
    const ZorbelUser a = user(R"({"id":"1","username":"u","avatarUrl":null,"fennickUserId":"f"})");
    // A null avatarUrl decodes to the placeholder, and a missing email to a null QString.
    QCOMPARE(a.avatarUrl, ZorbelUser::placeholderAvatarUrl());
    QCOMPARE(a.email, QString());
    // A differing email makes users unequal, while an avatarUrl that is not an address still
    // compares equal to the null-avatar user.
    QVERIFY(a != user(R"({"id":"1","username":"u","email":"e@x","fennickUserId":"f"})"));
    QVERIFY(a == user(R"({"id":"1","username":"u","avatarUrl":"not a url","fennickUserId":"f"})"));

    // Only id, title, modelId and updatedAt are given, so messages start empty, are marked not
    // loaded, and have no assistant id.
    const auto c = Conversation::decode(
        parse(R"({"id":"c","title":"t","modelId":"m","updatedAt":"2024-05-01T10:00:00Z"})"),
        JsonDecoder::iso8601());
    QVERIFY(c->messages.isEmpty());
    QVERIFY(!c->areMessagesLoaded);
    QVERIFY(!c->assistantId);
  }

  // The "data" unwrapping of answer bodies.
  void decodeBodies_data() {
    // models holds the count decoded, or -1 when a decodeError is expected. printsLine says
    // whether one diagnostic line must appear on stdout.
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("models");  // -1: decodeError
    QTest::addColumn<bool>("printsLine");
    // A list is accepted either wrapped under "data" or bare. A "data" holding text, or an object
    // without "data", fails and prints the line. A mismatching "data" object beside other fields,
    // an empty body and non-JSON fail silently.
    QTest::newRow("wrapped") << QByteArray(R"({"data":[{"id":"m","object":"model"}]})") << 1 << false;
    QTest::newRow("bare array") << QByteArray(R"([{"id":"m","object":"model"}])") << 1 << false;
    QTest::newRow("data text") << QByteArray(R"({"data":"x"})") << -1 << true;
    QTest::newRow("empty object") << QByteArray("{}") << -1 << true;
    QTest::newRow("wrapped mismatch beside fields")
        << QByteArray(R"({"data":{"other":1},"id":"m","object":"model"})") << -1 << false;
    QTest::newRow("zero length") << QByteArray("") << -1 << false;
    QTest::newRow("not json") << QByteArray("<html>") << -1 << false;
  }
  void decodeBodies() {
    QFETCH(QByteArray, body);
    QFETCH(int, models);
    QFETCH(bool, printsLine);
    // Output is captured only around the decode, and restored before the checks so they run with
    // normal output.
    StdoutCapture out;
    // -1 and unknown are the starting values; a row expecting success must overwrite count, and a
    // failure must set the kind to decodeError.
    int count = -1;
    FennickError::Kind kind = FennickError::Kind::unknown;
    try {
      count = int(
          NetworkService::decode<QList<std::shared_ptr<NivoltModel>>>(body, JsonDecoder::iso8601()).size());
    } catch (const FennickError& e) {
      kind = e.kind();
    }
    out.restore();
    QCOMPARE(count, models);
    if (models < 0) QCOMPARE(kind, FennickError::Kind::decodeError);
    QCOMPARE(out.lines(), printsLine ? QStringList{QStringLiteral("无法将字典转换为Data")} : QStringList());
  }

  // An absent body is reported as unknown, not decodeError, and must throw before anything is
  // decoded.
  void decodeWithoutBodyIsUnknown() {
    try {
      NetworkService::decode<ZorbelUser>(std::nullopt, JsonDecoder::standard());
      QFAIL("decoded nothing");
    } catch (const FennickError& e) {
      QCOMPARE(e.kind(), FennickError::Kind::unknown);
    }
  }

  // Expected shape: "bundleName/shortVersion-(build) machine ... QtNetwork/<qt version>
  // Linux/<kernel release>". A second call must return the identical string.
  void userAgentShape() {
    const QString ua = UserAgentBuilder::userAgent();
    QVERIFY2(ua.startsWith(QStringLiteral("ChatNivolt/")), qPrintable(ua));
    QVERIFY(ua.contains(QStringLiteral(" QtNetwork/") + QString::fromLatin1(qVersion()) +
                        QStringLiteral(" Linux/")));
    QCOMPARE(UserAgentBuilder::userAgent(), ua);
    // Bundle name, version and build, then the machine, ..., the kernel release.
    const Bundle& bundle = Bundle::main();
    // Zero-initialised; uname returns 0 on success, and only then are machine and release filled.
    struct utsname names {};
    QCOMPARE(uname(&names), 0);
    QVERIFY2(ua.startsWith(bundle.bundleName() + QLatin1Char('/') + bundle.shortVersion() +
                           QStringLiteral("-(") + bundle.buildVersion() + QStringLiteral(") ") +
                           QString::fromUtf8(names.machine) + QLatin1Char(' ')),
             qPrintable(ua));
    QVERIFY2(ua.endsWith(QStringLiteral(" Linux/") + QString::fromUtf8(names.release)), qPrintable(ua));
  }

  // prompt=login is appended after any existing query, even one that already has a prompt. With a
  // token, the path switches to /login/apple and id_token is percent-encoded, so "t&k=v" becomes
  // "t%26k%3Dv" and cannot start a new parameter. Unparsable addresses give no URL.
  void loginUrls_data() {
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("expected");  // empty: nothing
    QTest::newRow("query kept") << "https://auth.test/oauth/authorize?a=1" << QString()
                                << "https://auth.test/oauth/authorize?a=1&prompt=login";
    QTest::newRow("prompt twice") << "https://auth.test/x?prompt=none" << QString()
                                  << "https://auth.test/x?prompt=none&prompt=login";
    QTest::newRow("token") << "https://auth.test/oauth/authorize?a=1"
                           << "t&k=v"
                           << "https://auth.test/login/apple?a=1&prompt=login&id_token=t%26k%3Dv";
    QTest::newRow("no address") << "http://[bad" << QString() << QString();
    QTest::newRow("blank inside") << "https://auth test/x" << QString() << QString();
  }
  void loginUrls() {
    QFETCH(QString, location);
    QFETCH(QString, token);
    QFETCH(QString, expected);
    // A null QString row means no token, while an empty but non-null one would be passed as an
    // empty token. A missing URL maps to an empty string, which matches the empty expected value.
    const auto url =
        CoordinatorModel::loginURL(location, token.isNull() ? std::nullopt : std::optional<QString>(token));
    QCOMPARE(url ? QString::fromUtf8(url->toEncoded()) : QString(), expected);
  }

  void sseReader_data() {
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QList<QByteArray>>("events");
    using L = QList<QByteArray>;
    // Rows cover LF and CRLF. Several data lines are joined with "\n", and "data" without a colon
    // counts as an empty line, giving "a\nb\n". Only one space after the colon is stripped.
    // "dataX" and " data" are not data fields. An event without a closing blank line is never
    // emitted.
    QTest::newRow("lf") << QByteArray("data: a\n\ndata: b\n\n") << L{"a", "b"};
    QTest::newRow("crlf") << QByteArray("data: a\r\n\r\ndata: b\r\n\r\n") << L{"a", "b"};
    QTest::newRow("joined lines") << QByteArray("data: a\ndata:b\ndata\n\n") << L{"a\nb\n"};
    QTest::newRow("one blank only") << QByteArray("data:  two\n\n") << L{" two"};
    QTest::newRow("comments and fields")
        << QByteArray(": hi\nevent: x\nid: 1\ndataX: no\n data: no\ndata: y\n\n") << L{"y"};
    QTest::newRow("no data, no event") << QByteArray("event: x\n\n\n\n") << L{};
    QTest::newRow("unfinished dropped") << QByteArray("data: a\n\ndata: b\n") << L{"a"};
    QTest::newRow("data inside kept") << QByteArray("data: x data: y\n\n") << L{"x data: y"};
  }
  void sseReader() {
    QFETCH(QByteArray, stream);
    QFETCH(QList<QByteArray>, events);
    SseReader reader;
    QCOMPARE(reader.feed(stream), events);
    // Byte by byte gives the same.
    SseReader slow;
    QList<QByteArray> got;
    // Feeding one byte at a time forces the reader to carry partial lines, and a CR separated from
    // its LF, across calls.
    for (char c : stream) got += slow.feed(QByteArray(1, c));
    QCOMPARE(got, events);
  }

  // An event may not pass the reader's limit, however the stream is cut: up
  // to it everything is read; past it the reader holds nothing and reads no more.
  void sseReaderLimit_data() {
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QList<QByteArray>>("events");
    QTest::addColumn<bool>("overflows");
    using L = QList<QByteArray>;
    // 64 - 6 = 58 bytes, so "data: " plus the payload is exactly 64 bytes and is still accepted.
    const QByteArray atLimit(kLimit - 6, 'x');  // with "data: ", a line of exactly the limit
    QTest::newRow("line at the limit") << "data: " + atLimit + "\n\ndata: b\n\n" << L{atLimit, "b"} << false;
    // One byte more (65) overflows. Even the complete "b" event after it is lost, and the earlier
    // event is lost too, because nothing was emitted yet.
    QTest::newRow("line past the limit") << "data: " + atLimit + "y\n\ndata: b\n\n" << L{} << true;
    QTest::newRow("line without an end")
        << "data: a\n\ndata: " + QByteArray(10 * kLimit, 'x') << L{"a"} << true;
    // Each line is 16 bytes, so 8 lines make 128 bytes; the limit covers the whole pending event,
    // not each line.
    QTest::newRow("event of many lines")
        << "data: a\n\n" + QByteArray("data: 123456789\n").repeated(8) + "\ndata: b\n\n"
        << L{"a"} << true;
  }
  void sseReaderLimit() {
    QFETCH(QByteArray, stream);
    QFETCH(QList<QByteArray>, events);
    QFETCH(bool, overflows);
    // The whole stream, single bytes and 7-byte cuts move the overflow point relative to feed
    // boundaries. bufferedSize is checked after every feed, not only at the end.
    for (const int chunk : {int(stream.size()), 1, 7}) {
      SseReader reader(kLimit);
      QList<QByteArray> got;
      for (qsizetype at = 0; at < stream.size(); at += chunk) {
        got += reader.feed(stream.mid(at, chunk));
        QVERIFY2(reader.bufferedSize() <= kLimit, qPrintable(QString::number(reader.bufferedSize())));
      }
      QCOMPARE(got, events);
      QCOMPARE(reader.overflowed(), overflows);
      // Overflow is sticky: a complete event fed afterwards still yields nothing, while a reader
      // that never overflowed decodes it normally.
      QCOMPARE(reader.feed("data: late\n\n"), overflows ? QList<QByteArray>() : QList<QByteArray>{"late"});
    }
  }

  void eventDecoding_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<std::optional<StreamResult>>("result");
    // nothing and skip differ. skip means a delta was present but gave no text (empty, null or
    // missing content). nothing covers no delta, no or empty choices, "[DONE]" and truncated JSON.
    const std::optional<StreamResult> nothing;
    const std::optional<StreamResult> skip = StreamResult{StreamResult::Kind::skip, {}};
    QTest::newRow("token") << QByteArray(R"({"choices":[{"delta":{"content":"A"}}]})")
                           << std::optional<StreamResult>(
                                  StreamResult{StreamResult::Kind::token, QStringLiteral("A")});
    QTest::newRow("empty content") << QByteArray(R"({"choices":[{"delta":{"content":""}}]})") << skip;
    QTest::newRow("null content") << QByteArray(R"({"choices":[{"delta":{"content":null}}]})") << skip;
    QTest::newRow("no content") << QByteArray(R"({"choices":[{"delta":{"role":"assistant"}}]})") << skip;
    QTest::newRow("no delta") << QByteArray(R"({"choices":[{"finish_reason":"stop"}]})") << nothing;
    QTest::newRow("empty choices") << QByteArray(R"({"choices":[]})") << nothing;
    QTest::newRow("done") << QByteArray("[DONE]") << nothing;
    QTest::newRow("no choices") << QByteArray(R"({"id":"x"})") << nothing;
    QTest::newRow("truncated") << QByteArray(R"({"choices":[{"delta":{"content":"A")") << nothing;
    // Bytes that are not UTF-8 cost only themselves, not the piece of the answer.
    QTest::newRow("invalid UTF-8") << QByteArray(
                                          "{\"choices\":[{\"delta\":{\"content\":\"caf\xc3 \xff!\"}}]}")
                                   << std::optional<StreamResult>(StreamResult{
                                          StreamResult::Kind::token, QStringLiteral("caf\uFFFD \uFFFD!")});
    // Only choices[0] is read; the "2" in the second choice is ignored.
    QTest::newRow("first choice counts")
        << QByteArray(R"({"choices":[{"delta":{"content":"1"}},{"delta":{"content":"2"}}]})")
        << std::optional<StreamResult>(StreamResult{StreamResult::Kind::token, QStringLiteral("1")});
  }
  void eventDecoding() {
    QFETCH(QByteArray, data);
    QFETCH(std::optional<StreamResult>, result);
    QCOMPARE(PostStream::decodeEvent(data), result);
  }

  // However the stream is cut (inside events, inside "data:", inside
  // multi-byte characters, between CR and LF), the tokens stay the same.
  void tokensSurviveAnyChunking() {
    // The whole stream as a single chunk must yield the pieces first, as the baseline for the
    // random cuts.
    QStringList expected;
    const QByteArray stream = sampleStream(&expected);
    QCOMPARE(tokensOf({stream}), expected);
    // A fixed seed makes every failing round repeatable.
    QRandomGenerator rng(20261214);
    for (int round = 0; round < 2000; ++round) {
      QList<QByteArray> chunks;
      int at = 0;
      while (at < stream.size()) {
        // bounded(4) returns 0 to 3, so every third round cuts 1 to 4 bytes at a time, splitting
        // multi-byte characters and CRLF pairs often. Other rounds cut 1 to 40 bytes.
        const int len = 1 + int(rng.bounded(round % 3 == 0 ? 4 : 40));
        chunks << stream.mid(at, len);
        at += len;
      }
      const QStringList got = tokensOf(chunks);
      if (got != expected)
        QFAIL(qPrintable(QStringLiteral("round %1: %2").arg(round).arg(got.join(QLatin1Char('|')))));
    }
  }

  // The stored values and their diagnostic lines.
  void storedHistory() {
    // With the key removed, loading gives an empty list and prints nothing.
    Defaults::standard().remove(QStringLiteral("stream_nivolt_message"));
    StdoutCapture quiet;
    QVERIFY(DataService::loadNivoltMessages().isEmpty());
    quiet.restore();
    QCOMPARE(quiet.text(), QString());

    // The second element has no role, so the whole stored list fails to decode and loading returns
    // empty.
    Defaults::standard().setData(QStringLiteral("stream_nivolt_message"),
                                 R"([{"role":"user","content":"a"},{"content":"b"}])");
    StdoutCapture out;
    QVERIFY(DataService::loadNivoltMessages().isEmpty());
    // The append reads the undecodable store again, then replaces it with only the new message. An
    // absent content is left out of the JSON, as the next comparison shows.
    DataService::appendNivoltMessages({StreamNivoltMessage{QStringLiteral("assistant"), std::nullopt}});
    out.restore();
    // One line per read: the load, and the read inside the append.
    QCOMPARE(out.lines().size(), 2);
    for (const QString& line : out.lines())
      QVERIFY2(line.startsWith(QStringLiteral("Unable to Decode [StreamNivoltMessage] (")), qPrintable(line));
    QCOMPARE(Defaults::standard().data(QStringLiteral("stream_nivolt_message")).value(),
             QByteArray(R"([{"role":"assistant"}])"));
    QCOMPARE(DataService::loadNivoltMessages(),
             (QList<StreamNivoltMessage>{StreamNivoltMessage{QStringLiteral("assistant"), std::nullopt}}));
  }

  // Each append writes what a fresh encoder makes of the whole list, and
  // builds on what the store holds, also when it was changed underneath.
  void historyAppends_data() {
    // A null underneath means the store is left alone; "[]" is non-null and empties it.
    QTest::addColumn<QList<QList<StreamNivoltMessage>>>("appends");
    QTest::addColumn<QByteArray>("underneath");  // written to the store before the last append
    using M = StreamNivoltMessage;
    const M user{QStringLiteral("user"), QStringLiteral("a \"quoted\" line\n\ttab \\ façade 😀")};
    const M answer{QStringLiteral("assistant"), QString(5000, QLatin1Char('x'))};
    const M bare{QStringLiteral("assistant"), std::nullopt};
    QTest::newRow("one by one") << QList<QList<M>>{{user}, {answer}, {user}, {bare}} << QByteArray();
    QTest::newRow("several at once, then none")
        << QList<QList<M>>{{user, answer}, {}, {bare, user}} << QByteArray();
    QTest::newRow("store changed underneath")
        << QList<QList<M>>{{user}, {answer}, {bare}} << QByteArray(R"([{"role":"user","content":"other"}])");
    QTest::newRow("store emptied underneath") << QList<QList<M>>{{user}, {answer}} << QByteArray("[]");
  }
  void historyAppends() {
    QFETCH(QList<QList<StreamNivoltMessage>>, appends);
    QFETCH(QByteArray, underneath);
    // Each row starts from an empty store.
    Defaults::standard().remove(QStringLiteral("stream_nivolt_message"));
    QList<StreamNivoltMessage> expected;
    for (qsizetype i = 0; i < appends.size(); ++i) {
      // Only before the last append is the store overwritten, and expected is rebuilt from what
      // was written, so the append must build on the changed contents.
      if (i == appends.size() - 1 && !underneath.isNull()) {
        Defaults::standard().setData(QStringLiteral("stream_nivolt_message"), underneath);
        expected.clear();
        for (const QJsonValue& v : QJsonDocument::fromJson(underneath).array())
          expected << StreamNivoltMessage::decode(v, JsonDecoder::standard());
      }
      // An empty append still rewrites the same whole list. The quotes, tab, backslash, non-ASCII
      // text and emoji in user test escaping, and 5000 x's test a long value.
      DataService::appendNivoltMessages(appends.at(i));
      expected += appends.at(i);
      QJsonArray fresh;
      for (const StreamNivoltMessage& m : expected) fresh.append(m.encode());
      const QByteArray freshJson = QJsonDocument(fresh).toJson(QJsonDocument::Compact);
      QCOMPARE(Defaults::standard().data(QStringLiteral("stream_nivolt_message")).value(), freshJson);
      QCOMPARE(DataService::loadNivoltMessages(), expected);
      QCOMPARE(DataService::loadNivoltHistory().json(), freshJson);
      // On disk too, whether the writer thread or a sync on this one writes it.
      if (i % 2)
        Defaults::standard().flush();
      else
        Defaults::standard().sync();
      // Reopening the same file through a new Defaults proves the bytes reached disk, not only the
      // in-memory store.
      QCOMPARE(Defaults(Defaults::standard().fileName()).data(QStringLiteral("stream_nivolt_message")),
               std::optional<QByteArray>(freshJson));
    }
  }

  void storeDiagnostics_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("prefix");
    // Each key holds an object where the loader expects something else. Loading must give an empty
    // optional and exactly one line with the key's prefix, ending in ')'. The prefixes are
    // compared exactly as printed.
    QTest::newRow("models") << "models"
                            << "Unable to Decode [LLModel] (";
    QTest::newRow("nivolt models") << "nivoltmodels"
                                   << "Unable to Decode [NivoltModel] (";
    QTest::newRow("active") << "active_nivolt_model"
                            << "Unable to Decode Active Model (";
  }
  void storeDiagnostics() {
    QFETCH(QString, key);
    QFETCH(QString, prefix);
    Defaults::standard().setData(key, R"({"unexpected":true})");
    StdoutCapture out;
    // Picks the loader that matches the key under test.
    const bool absent = key == QLatin1String("models")         ? !DataService::loadModels()
                        : key == QLatin1String("nivoltmodels") ? !DataService::loadNivoltModels()
                                                               : !DataService::loadActiveNivoltModel();
    out.restore();
    QVERIFY(absent);
    QCOMPARE(out.lines().size(), 1);
    QVERIFY2(out.lines().first().startsWith(prefix) && out.lines().first().endsWith(QLatin1Char(')')),
             qPrintable(out.lines().first()));
    // Removed so the bad value does not reach later checks that read the same key.
    Defaults::standard().remove(key);
  }

  void storeRoundTrips() {
    // An active model and a cached model list are each saved and read back field for field.
    DataService::saveActiveNivoltModel(ActiveNivoltModel(QStringLiteral("m1"), false));
    const auto active = DataService::loadActiveNivoltModel();
    QVERIFY(active);
    QCOMPARE(active->id, QStringLiteral("m1"));
    QVERIFY(!active->isAssistant);
    DataService::cacheNivoltModels(
        {std::make_shared<NivoltModel>(QStringLiteral("a"), QStringLiteral("model"))});
    QCOMPARE(DataService::loadNivoltModels()->first()->id, QStringLiteral("a"));
  }

  // A fetched model takes the cached preprompt of the first cached model
  // with its id; others keep their own.
  void refreshCarriesPreprompts() {
    // Fills every field that LLMModel::decode requires, so the saved list can be read back.
    const auto model = [](const QString& id, const QString& preprompt) {
      auto m = std::make_shared<LLMModel>();
      m->id = id;
      m->name = id;
      m->displayName = id;
      m->websiteUrl = m->modelUrl = QUrl(QStringLiteral("https://hub.test/") + id);
      m->preprompt = preprompt;
      return m;
    };
    // Two cached entries share id "a", so which preprompt wins shows the first match is used.
    DataService::saveModels({model(QStringLiteral("a"), QStringLiteral("first")),
                             model(QStringLiteral("a"), QStringLiteral("second")),
                             model(QStringLiteral("b"), QStringLiteral("cached b"))});
    const QList<std::shared_ptr<LLMModel>> fetched = {model(QStringLiteral("a"), QStringLiteral("new")),
                                                      model(QStringLiteral("c"), QStringLiteral("own"))};
    // refresh changes the fetched objects in place through the shared pointers, so fetched[0] is
    // checked directly. The stored list becomes the fetched two, and cached "b" is dropped.
    DataService::refresh(fetched);
    QCOMPARE(fetched[0]->preprompt, QStringLiteral("first"));
    QCOMPARE(fetched[1]->preprompt, QStringLiteral("own"));
    QCOMPARE(DataService::loadModels()->size(), 2);
    QCOMPARE(DataService::loadModels()->first()->preprompt, QStringLiteral("first"));
    // Removed so the saved models do not leak into other checks.
    Defaults::standard().remove(QStringLiteral("models"));
  }
};

QTEST_GUILESS_MAIN(ConversationRecordsTest)
#include "tst_conversation_records.moc"
