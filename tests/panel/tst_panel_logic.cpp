// The panel's decisions without a window: attachments, the prompt rules, the
// chat view's card, error card, failure reaction and automatic clearing.
#include <QDeadlineTimer>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeDatabase>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "PanelUiSupport.h"
#include "ScriptedHttpServer.h"
#include "StdoutCapture.h"
#include "conversation/ConversationViewModel.h"
#include "local/ModelManager.h"
#include "panel/ChatViewModel.h"
#include "panel/InputRules.h"
#include "panel/LLMAttachment.h"
#include "panel/OneLineValidator.h"
#include "panel/Shake.h"
#include "platform/Defaults.h"

namespace {

// Builds an attachment in memory without touching the disk. The extension is the text after the
// last dot, lowercased, so "main.c" gives "c". The URL points into a fixed home directory whether
// or not such a file exists. Each call gets a fresh random id, so two attachments made from the
// same arguments still differ by id.
LLMAttachment made(const QString& name, const QString& mime, const QString& text) {
  LLMAttachment a;
  a.id = QUuid::createUuid();
  a.filename = name;
  a.fileExtension = name.section(QLatin1Char('.'), -1).toLower();
  a.url = QUrl::fromLocalFile(QStringLiteral("/home/user/") + name);
  a.fileType = QMimeDatabase().mimeTypeForName(mime);
  a.content.text = text;
  return a;
}

// A 1x1 PNG.
const QByteArray kPng = QByteArray::fromBase64(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==");
}  // namespace

// Each test function gets a temporary directory for fixture files and its own ScriptedNivolt. The
// server-bound tests read back what that object recorded, through sentPrompts.
class PanelLogicTest : public QObject {
  Q_OBJECT

  QTemporaryDir m_dir;
  // Replaced in init before every test function, and again by answerWithoutText for its own
  // script. It is reset in cleanup, so sentPrompts only sees the requests of the object the
  // current test made.
  std::unique_ptr<ScriptedNivolt> m_nivolt;

  // Writes the fixture under this name, truncating any earlier file of the same name, and returns
  // its file URL. A file that cannot be opened stops the whole run. The file closes, and so is
  // flushed, when f goes out of scope. That happens before the caller reads it.
  QUrl write(const QString& name, const QByteArray& bytes) {
    QFile f(m_dir.filePath(name));
    if (!f.open(QIODevice::WriteOnly)) qFatal("cannot write fixture");
    f.write(bytes);
    return QUrl::fromLocalFile(f.fileName());
  }

  // The user prompts the server received, in order.
  QStringList sentPrompts() const {
    // Requests to other paths on the same server are skipped. Only the last message of each chat
    // request is kept, because the user's prompt comes after any earlier messages in the list.
    QStringList out;
    for (const RecordedRequest& r : m_nivolt->server().requests()) {
      if (r.path() != "/v1/chat/completions") continue;
      const QJsonArray messages = QJsonDocument::fromJson(r.body).object().value("messages").toArray();
      out << messages.last().toObject().value("content").toString();
    }
    return out;
  }

  // Spins the event loop in 20 ms slices while the conversation is generating, for at most 10 s.
  // On timeout it returns silently and leaves the assertions after it to fail. When nothing was
  // sent the state is not generating, so it returns at once.
  static void settle(ConversationViewModel& conversation) {
    QDeadlineTimer deadline(10000);
    while (conversation.state() == ConversationState::generating && !deadline.hasExpired())
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }

 private slots:
  // Every fixture goes through write, which would abort the run if the directory were missing.
  void initTestCase() { QVERIFY(m_dir.isValid()); }

  // Every test starts with a server that streams the answer "Hi". The keys that rows set are
  // removed so that one row's settings never reach the next. After removal, flags read their
  // default of false, and errorCard relies on this.
  void init() {
    m_nivolt = std::make_unique<ScriptedNivolt>(QList<QByteArray>{answerEvent("Hi")});
    for (const char* key : {"localModel", "isLocalGeneration", "chatClearInterval", "isChromeDinoUnlocked",
                            "isAppleClassicUnlocked"})
      Defaults::standard().remove(key);
  }
  // Drops the server and its recorded requests before the next test function builds a new one.
  void cleanup() { m_nivolt.reset(); }

  // What a picked file becomes, by its type.
  void attachmentTypes_data() {
    // "added" says whether attachmentFromFile returns a value. "sourceCode" only matters for added
    // rows. "printed" is the single stdout line expected, or empty for silence. Empty files and
    // images are refused, and only images say why.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("added");
    QTest::addColumn<bool>("sourceCode");
    QTest::addColumn<QString>("printed");
    QTest::newRow("text") << "notes.txt" << QByteArray("A note\n") << true << false << "";
    QTest::newRow("markdown") << "README.md" << QByteArray("# Title\n") << true << false << "";
    QTest::newRow("c source") << "main.c" << QByteArray("int main(void) { return 0; }\n") << true << true
                              << "";
    QTest::newRow("python") << "tool.py" << QByteArray("print('x')\n") << true << true << "";
    QTest::newRow("shell") << "run.sh" << QByteArray("#!/bin/sh\necho hi\n") << true << true << "";
    // A text file with no bytes is refused, and nothing is printed about it.
    QTest::newRow("empty text") << "empty.txt" << QByteArray() << false << false << "";
    QTest::newRow("png") << "picture.png" << kPng << false << false << "Image";
    // An SVG is XML and so text as well; being an image decides first.
    QTest::newRow("svg") << "drawing.svg" << QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\"/>")
                         << false << false << "Image";
    // The length is given explicitly because the bytes include a zero, which would end a plain C
    // string early.
    QTest::newRow("unknown binary") << "blob.bin" << QByteArray("\x00\x01\x02\xff\xfe", 5) << false << false
                                    << "";
    // Refused silently, like the unknown binary: neither an image nor text.
    QTest::newRow("pdf") << "paper.pdf" << QByteArray("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n") << false << false
                         << "";
  }
  // Stdout is captured only around the call and restored before the checks, so QTest's own output
  // never lands in the capture. Every added file must come back as a text type, with its bytes
  // decoded as UTF-8 and a non-null id.
  void attachmentTypes() {
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, added);
    QFETCH(bool, sourceCode);
    QFETCH(QString, printed);
    const QUrl url = write(name, bytes);
    StdoutCapture out;
    const std::optional<LLMAttachment> a = attachmentFromFile(url);
    out.restore();
    QCOMPARE(a.has_value(), added);
    // An empty "printed" means no line at all, and anything else means exactly that one line.
    QCOMPARE(out.lines(), printed.isEmpty() ? QStringList() : QStringList{printed});
    if (!a) return;
    QCOMPARE(a->filename, name);
    QCOMPARE(a->fileExtension, name.section('.', -1).toLower());
    QCOMPARE(a->url, std::optional<QUrl>(url));
    QCOMPARE(a->content.text, QString::fromUtf8(bytes));
    QVERIFY(!a->id.isNull());
    // Source files count as text too, so isText holds for every added row, while isSourceCode
    // separates the two.
    QVERIFY(AttachmentTypes::isText(a->fileType));
    QCOMPARE(AttachmentTypes::isSourceCode(a->fileType), sourceCode);
    QVERIFY(!a->iconName().isEmpty());
  }

  // A missing file yields no attachment and exactly one printed line, carrying the system's
  // reason. The whole capture is shown if the check fails.
  void unreadableFilePrintsWhy() {
    StdoutCapture out;
    const auto a = attachmentFromFile(QUrl::fromLocalFile(m_dir.filePath("gone.txt")));
    out.restore();
    QVERIFY(!a);
    QCOMPARE(out.lines().size(), 1);
    QVERIFY2(out.lines().first().contains("No such file"), qPrintable(out.text()));
  }

  // A readable text file yields its whole text, whatever its encoding.
  void encodings_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    // The non-ASCII letters and the dash make every row depend on the encoding being detected
    // correctly.
    const QString sample = QStringLiteral("Grüße, naïve café – ok");
    QTest::newRow("utf-8") << sample.toUtf8() << sample;
    // The UTF-8 byte order mark must not appear in the decoded text.
    QTest::newRow("utf-8 with mark") << QByteArray("\xef\xbb\xbf") + sample.toUtf8() << sample;
    // Both buffers start with their UTF-16 byte order mark. Each character then appends its code
    // unit low byte first for le and high byte first for be: U+00FC gives FC 00 and 00 FC. Every
    // character of the sample fits in one unit.
    QByteArray le("\xff\xfe", 2), be("\xfe\xff", 2);
    for (QChar c : sample) {
      le.append(char(c.unicode() & 0xff)).append(char(c.unicode() >> 8));
      be.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xff));
    }
    QTest::newRow("utf-16le with mark") << le << sample;
    QTest::newRow("utf-16be with mark") << be << sample;
    // The literal is split because a hex escape swallows every hex digit after it: "\xdf" followed
    // by "e" would read as the single escape \xdfe. These bytes are not valid UTF-8, yet they must
    // still decode.
    QTest::newRow("latin-1") << QByteArray(
                                    "Gr\xfc\xdf"
                                    "e caf\xe9")
                             << QStringLiteral("Grüße café");
  }
  // Checks the decoder directly, then the whole path through a file. Each row overwrites the same
  // enc.txt.
  void encodings() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(decodeFileText(bytes), text);
    const auto a = attachmentFromFile(write(QStringLiteral("enc.txt"), bytes));
    QVERIFY(a);
    QCOMPARE(a->content.text, text);
  }

  // The same file twice: two equal attachments, told apart by id when removed.
  void sameFileTwice() {
    // Adding the same URL twice keeps both entries. They compare equal even though their ids
    // differ, so equality leaves the id out. Clearing the url makes them unequal, so equality does
    // include the url. Removal takes the id without braces. Removing an id that is already gone
    // changes nothing.
    const QUrl url = write(QStringLiteral("twice.txt"), "same");
    ChatViewModel chat;
    chat.addAttachment(url);
    chat.addAttachment(url);
    const QList<LLMAttachment> list = chat.attachments()->attachments();
    QCOMPARE(list.size(), 2);
    QVERIFY(list.at(0) == list.at(1));
    QVERIFY(list.at(0).id != list.at(1).id);
    LLMAttachment elsewhere = list.at(0);
    elsewhere.url.reset();
    QVERIFY(elsewhere != list.at(0));
    chat.attachments()->remove(list.at(1).id.toString(QUuid::WithoutBraces));
    QCOMPARE(chat.attachments()->count(), 1);
    QCOMPARE(chat.attachments()->attachments().first().id, list.at(0).id);
    chat.attachments()->remove(list.at(1).id.toString(QUuid::WithoutBraces));  // already gone
    QCOMPARE(chat.attachments()->count(), 1);
  }

  // The expected layout is the prompt, a blank line, then "name:" and the content for each text or
  // source attachment, in list order and separated by blank lines. Other kinds are dropped. When
  // nothing is inlined, the prompt comes back with no separator at all.
  void inlining_data() {
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<QList<LLMAttachment>>("attachments");
    QTest::addColumn<QString>("expected");
    QTest::newRow("none") << "Q" << QList<LLMAttachment>{} << "Q";
    QTest::newRow("text and source in list order")
        << "Q"
        << QList<LLMAttachment>{made("notes.txt", "text/plain", "A"), made("main.c", "text/x-csrc", "B")}
        << "Q\n\nnotes.txt:\nA\n\nmain.c:\nB";
    QTest::newRow("other kinds left out")
        << "Q"
        << QList<LLMAttachment>{made("pic.png", "image/png", "x"), made("a.py", "text/x-python", "print()")}
        << "Q\n\na.py:\nprint()";
    QTest::newRow("only other kinds")
        << "Q" << QList<LLMAttachment>{made("doc.pdf", "application/pdf", "x")} << "Q";
    // The prompt is not trimmed. "  Q \n" plus "\n\n" plus "n.txt:\nT\n" gives three line breaks
    // in a row after Q.
    QTest::newRow("prompt kept as typed")
        << "  Q \n"
        << QList<LLMAttachment>{made("n.txt", "text/plain", "T\n")} << "  Q \n\n\nn.txt:\nT\n";
  }
  void inlining() {
    QFETCH(QString, prompt);
    QFETCH(QList<LLMAttachment>, attachments);
    QFETCH(QString, expected);
    QCOMPARE(InputRules::inlineAttachments(prompt, attachments), expected);
  }

  // Only blanks, tabs and the no-break space are trimmed, at both ends. A line break stops the
  // trimming: in "  hi \n " the leading blanks and the final blank go, but the blank before the
  // break stays, because it is not at the end.
  void trimming_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("blanks and tabs") << " \t hello world\t "
                                     << "hello world";
    QTest::newRow("line breaks stay") << "\nhello\n\n"
                                      << "\nhello\n\n";
    QTest::newRow("blanks before a break") << "  hi \n "
                                           << "hi \n";
    QTest::newRow("only blanks") << "   \t"
                                 << "";
    QTest::newRow("no-break space") << QString(QChar(0xa0)) + "x"
                                    << "x";
    QTest::newRow("empty") << ""
                           << "";
  }
  void trimming() {
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(InputRules::trimBlanksAndTabs(text), expected);
  }

  // Text arriving in the one-line prompt field, the cursor marked "|": line
  // breaks become blanks and the cursor stays after the same character.
  void pastedLineBreaks_data() {
    // Every run of line breaks becomes one blank: \n, \r\n, U+2028, U+2029, and blank lines in
    // between. Tabs stay. Text with no break comes back untouched, cursor included.
    QTest::addColumn<QString>("arriving");
    QTest::addColumn<QString>("shown");
    QTest::newRow("three lines") << "multi first line\nmulti second line\nthird|"
                                 << "multi first line multi second line third|";
    QTest::newRow("blank lines are one blank") << "a\r\n\r\nb|"
                                               << "a b|";
    QTest::newRow("pasted into the middle") << "ab\r\n\r\ny|cd"
                                            << "ab y|cd";
    // A cursor in the middle of a run ends up right after the single blank that replaces the run.
    QTest::newRow("cursor inside a run") << "a\n|\nb"
                                         << "a |b";
    QTest::newRow("unicode separators") << QStringLiteral("a\u2028b\u2029c|") << "a b c|";
    QTest::newRow("a trailing break") << "prompt\n|"
                                      << "prompt |";
    QTest::newRow("one line is left alone") << "he|llo\tworld"
                                            << "he|llo\tworld";
  }
  // The cursor position is the index of "|", which is removed before validate. validate may
  // rewrite both the text and the position it is given. For "ab\r\n\r\ny|cd" the cursor is at 7 in
  // "ab\r\n\r\nycd". After four characters collapse into one blank, the text is "ab ycd" and the
  // cursor must be at 4.
  void pastedLineBreaks() {
    QFETCH(QString, arriving);
    QFETCH(QString, shown);
    int pos = int(arriving.indexOf(QLatin1Char('|')));
    QString text = arriving.remove(pos, 1);
    OneLineValidator validator;
    QCOMPARE(validator.validate(text, pos), QValidator::Acceptable);
    QCOMPARE(text.insert(pos, QLatin1Char('|')), shown);
  }

  // Return in the server card: what reaches the server and what the unlock flag becomes.
  void submitRules_data() {
    // Emptiness is checked before trimming, since a prompt of only blanks is still sent, as "".
    // The phrase is matched on the prompt as typed: with a trailing blank it is sent trimmed but
    // unlocks nothing, and so does a different case.
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<bool>("unlockedBefore");
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<bool>("unlockedAfter");
    QTest::newRow("empty does nothing") << "" << false << QStringList{} << false;
    QTest::newRow("blanks only are sent, trimmed") << "   " << false << QStringList{""} << false;
    QTest::newRow("trailing breaks kept") << "\tHi there \n\n"
                                          << false << QStringList{"Hi there \n\n"} << false;
    QTest::newRow("phrase unlocks, sent once")
        << "Dream backwards." << false << QStringList{"Dream backwards."} << true;
    QTest::newRow("phrase when unlocked")
        << "Dream backwards." << true << QStringList{"Dream backwards."} << true;
    QTest::newRow("phrase in other case")
        << "dream backwards." << false << QStringList{"dream backwards."} << false;
    QTest::newRow("phrase with trailing blank")
        << "Dream backwards. " << false << QStringList{"Dream backwards."} << false;
  }
  // Setting the last chat time three days back lets the test see whether sending moved it. After a
  // send, the field empties while animatablePrompt keeps the prompt untrimmed. When nothing is
  // sent, the prompt, the hidden answer and the time all stay as they were.
  void submitRules() {
    QFETCH(QString, prompt);
    QFETCH(bool, unlockedBefore);
    QFETCH(QStringList, sent);
    QFETCH(bool, unlockedAfter);
    Defaults::standard().setFlag("isAppleClassicUnlocked", unlockedBefore);
    ConversationViewModel conversation;
    ChatViewModel chat;
    chat.setConversationModel(&conversation);
    const QDateTime launch = QDateTime::currentDateTimeUtc().addDays(-3);
    chat.setLastChatTime(launch);
    chat.setPrompt(prompt);
    // Listening from the start: the request comes 300 ms after the send,
    // which a slow answer can outlast.
    QSignalSpy focus(&chat, &ChatViewModel::mainFieldFocusRequested);
    // Here false goes to the server; errorCard uses true for the local model.
    chat.submit(false);
    settle(conversation);
    QCOMPARE(sentPrompts(), sent);
    QCOMPARE(Defaults::standard().flag("isAppleClassicUnlocked", false), unlockedAfter);
    if (sent.isEmpty()) {
      QCOMPARE(chat.prompt(), prompt);
      QVERIFY(!chat.isResponseVisible());
      QCOMPARE(chat.lastChatTime(), launch);
      return;
    }
    QCOMPARE(chat.prompt(), QString());
    QCOMPARE(chat.animatablePrompt(), prompt);
    QVERIFY(chat.isResponseVisible());
    QVERIFY(chat.isMainTextFieldVisible());
    QVERIFY(!chat.isSecondaryTextFieldVisible());
    QVERIFY(chat.lastChatTime() > launch);
    // The focus request may already have arrived while settling, or may still be on its way, so
    // both are accepted. Its first argument must be false.
    QVERIFY(focus.count() > 0 || focus.wait(2000));
    QCOMPARE(focus.first().first().toBool(), false);
  }

  // Attachments travel with typed text only, and the list empties on send.
  void attachmentsNeedText() {
    // With an empty prompt, submitting sends nothing and keeps the attachment. Once there is text,
    // the attachment is inlined into the sent prompt and the list empties. The animated prompt
    // shows only what was typed.
    ConversationViewModel conversation;
    ChatViewModel chat;
    chat.setConversationModel(&conversation);
    chat.addAttachment(write(QStringLiteral("notes.txt"), "A"));
    chat.submit(false);
    QCOMPARE(chat.attachments()->count(), 1);
    chat.setPrompt(QStringLiteral("Q"));
    chat.submit(false);
    settle(conversation);
    QCOMPARE(sentPrompts(), QStringList{"Q\n\nnotes.txt:\nA"});
    QCOMPARE(chat.attachments()->count(), 0);
    QCOMPARE(chat.animatablePrompt(), QStringLiteral("Q"));
  }

  // The measured height is clamped to between 20 and 100: 5 gives 20 and 1000 gives 100. Anything
  // taller than 100 scrolls inside the card.
  void errorCardHeight_data() {
    QTest::addColumn<qreal>("measured");
    QTest::addColumn<qreal>("height");
    QTest::newRow("tiny") << 5.0 << 20.0;
    QTest::newRow("lower bound") << 20.0 << 20.0;
    QTest::newRow("between") << 57.5 << 57.5;
    QTest::newRow("upper bound") << 100.0 << 100.0;
    QTest::newRow("tall scrolls") << 1000.0 << 100.0;
  }
  void errorCardHeight() {
    QFETCH(qreal, measured);
    QFETCH(qreal, height);
    ChatViewModel chat;
    chat.measureError(measured);
    QCOMPARE(chat.errorHeight(), height);
  }

  // Which card is in front and focused when the panel shows.
  void cardChoice_data() {
    // Card index 0 is the local card and 1 the server card. The local card comes to the front only
    // with both a local model and the local flag. "None" means no local card at all.
    QTest::addColumn<QString>("localModel");
    QTest::addColumn<bool>("isLocalGeneration");
    QTest::addColumn<int>("cardIndex");
    QTest::addColumn<int>("focusedField");
    QTest::addColumn<bool>("localAnswer");
    QTest::newRow("no model, server") << "None" << false << 1 << int(ChatViewModel::ServerInput) << false;
    // Without a local card the flag cannot hide the server's answer and errors.
    QTest::newRow("no model, local flag") << "None" << true << 1 << int(ChatViewModel::ServerInput) << false;
    QTest::newRow("model, server") << "tiny.gguf" << false << 1 << int(ChatViewModel::ServerInput) << false;
    QTest::newRow("model, local") << "tiny.gguf" << true << 0 << int(ChatViewModel::LocalInput) << true;
  }
  // appeared() chooses the card. Switching to the other index moves the focus to that card's
  // field, even to LocalInput when no local card exists. An index matching neither card, such as
  // 5, leaves the focus where it was.
  void cardChoice() {
    QFETCH(QString, localModel);
    QFETCH(bool, isLocalGeneration);
    QFETCH(int, cardIndex);
    QFETCH(int, focusedField);
    QFETCH(bool, localAnswer);
    Defaults::standard().setString("localModel", localModel);
    Defaults::standard().setFlag("isLocalGeneration", isLocalGeneration);
    ChatViewModel chat;
    chat.appeared();
    QCOMPARE(chat.cardIndex(), cardIndex);
    QCOMPARE(int(chat.focusedField()), focusedField);
    QCOMPARE(chat.isLocalGeneration(), localAnswer);
    QCOMPARE(chat.hasLocalCard(), localModel != "None");
    // The focus follows the card in front; other indices leave it.
    chat.setCardIndex(1 - cardIndex);
    QCOMPARE(int(chat.focusedField()),
             cardIndex == 0 ? int(ChatViewModel::ServerInput) : int(ChatViewModel::LocalInput));
    chat.setCardIndex(5);
    QCOMPARE(int(chat.focusedField()),
             cardIndex == 0 ? int(ChatViewModel::ServerInput) : int(ChatViewModel::LocalInput));
  }

  // Which error card shows, by card in front, local model and the failing side.
  void errorCard_data() {
    // A server error shows only while the server card is in front. A local error shows only while
    // the local card is in front and a local model is set. Every other combination shows no card,
    // though the failure still counts.
    QTest::addColumn<QString>("localModel");
    QTest::addColumn<int>("cardIndex");
    QTest::addColumn<bool>("serverFails");
    QTest::addColumn<bool>("localFails");
    QTest::addColumn<int>("card");
    QTest::addColumn<QString>("text");
    const QString tooMany =
        QStringLiteral("You've sent too many requests. Please try logging in before sending a message.");
    const QString noRunner = QStringLiteral("Llama error: LlamaRunner is not initialized");
    QTest::newRow("server fails, server card")
        << "None" << 1 << true << false << int(ChatViewModel::ServerErrorCard) << tooMany;
    QTest::newRow("server fails, local card in front")
        << "tiny.gguf" << 0 << true << false << int(ChatViewModel::NoErrorCard) << "";
    QTest::newRow("local fails, local card")
        << "tiny.gguf" << 0 << false << true << int(ChatViewModel::LocalErrorCard) << noRunner;
    QTest::newRow("local fails, no local model")
        << "None" << 0 << false << true << int(ChatViewModel::NoErrorCard) << "";
    QTest::newRow("local fails, server card")
        << "tiny.gguf" << 1 << false << true << int(ChatViewModel::NoErrorCard) << "";
    QTest::newRow("both fail, server card")
        << "tiny.gguf" << 1 << true << true << int(ChatViewModel::ServerErrorCard) << tooMany;
  }
  // The server fails first, with status 429, then the local model fails because no runner was
  // loaded. Each failure is awaited before the checks.
  void errorCard() {
    QFETCH(QString, localModel);
    QFETCH(int, cardIndex);
    QFETCH(bool, serverFails);
    QFETCH(bool, localFails);
    QFETCH(int, card);
    QFETCH(QString, text);
    Defaults::standard().setString("localModel", localModel);
    ConversationViewModel conversation;
    ModelManager manager;
    ChatViewModel chat;
    chat.setConversationModel(&conversation);
    chat.setModelManager(&manager);
    chat.appeared();
    chat.setCardIndex(cardIndex);
    chat.setPrompt(QStringLiteral("question"));
    // The spy starts before the first submit, so every failure's change is counted.
    QSignalSpy shakes(&chat, &ChatViewModel::errorAttemptsChanged);
    if (serverFails) {
      m_nivolt->failWith(429);
      chat.submit(false);
      QTRY_COMPARE(conversation.state(), ConversationState::error);
    }
    if (localFails) {
      // The prompt is set again so the local submit has text, whatever the server failure left in
      // the field.
      chat.setPrompt(QStringLiteral("question"));
      chat.submit(true);
      QTRY_COMPARE(manager.status().kind(), LocalModelState::Error);
    }
    QCOMPARE(int(chat.errorCard()), card);
    QCOMPARE(chat.errorText(), text);
    // Whatever card shows, each failure hides the answer, restores the prompt and shakes.
    QCOMPARE(shakes.count(), int(serverFails) + int(localFails));
    QCOMPARE(chat.errorAttempts(), int(serverFails) + int(localFails));
    QVERIFY(!chat.isResponseVisible());
    QCOMPARE(chat.prompt(), QStringLiteral("question"));
    // init removed this key, and it reads false by default, so a failure of either kind is what
    // sets it.
    QVERIFY(Defaults::standard().flag("isChromeDinoUnlocked", false));
    QVERIFY(!chat.startLoadingAnimation());
  }

  // A stream that brings no text is a failure like any other: the error card
  // says why, the answer hides and the prompt comes back into the field.
  void answerWithoutText_data() {
    // Each entry is streamed before the end of the stream, and an empty list sends only the end. 5
    // << 20 is 5,242,880 bytes of "x", beyond the 4 MB bound on one event.
    QTest::addColumn<QList<QByteArray>>("parts");  // before the end of the stream
    QTest::addColumn<QString>("text");
    QTest::newRow("[DONE] only") << QList<QByteArray>()
                                 << "The server sent no answer: the stream ended without any text.";
    QTest::newRow("line past the bound")
        << QList<QByteArray>{"data: {\"choices\":[{\"delta\":{\"content\":\"", QByteArray(5 << 20, 'x')}
        << "The server sent an event longer than 4 MB; the answer was stopped there.";
  }
  // The prompt empties as soon as submit returns and is only put back when the error arrives. The
  // 5 MB row needs the longer timeout.
  void answerWithoutText() {
    QFETCH(QList<QByteArray>, parts);
    QFETCH(QString, text);
    m_nivolt = std::make_unique<ScriptedNivolt>(parts);
    ConversationViewModel conversation;
    ChatViewModel chat;
    chat.setConversationModel(&conversation);
    chat.appeared();
    chat.setPrompt(QStringLiteral("question"));
    chat.submit(false);
    QCOMPARE(chat.prompt(), QString());
    QTRY_COMPARE_WITH_TIMEOUT(conversation.state(), ConversationState::error, 20000);
    QCOMPARE(int(chat.errorCard()), int(ChatViewModel::ServerErrorCard));
    QCOMPARE(chat.errorText(), text);
    QCOMPARE(chat.prompt(), QStringLiteral("question"));
    QVERIFY(!chat.isResponseVisible());
  }

  // A store that cannot be written is told in the error card, once: the
  // card stays until the next prompt, and a prompt's own failure goes first.
  void storeFailureInTheErrorCard() {
    // A failed settings write shows the store card with the message as given. Submitting a prompt
    // clears it at once, the prompt's own failure then takes the card, and a new conversation does
    // not bring the store message back.
    ConversationViewModel conversation;
    ModelManager manager;
    ChatViewModel chat;
    chat.setConversationModel(&conversation);
    chat.setModelManager(&manager);
    chat.appeared();
    chat.setCardIndex(1);
    const QString message = QStringLiteral("Settings could not be saved to “x”: the disk is full.");
    emit Defaults::standard().writeFailed(message);
    QTRY_COMPARE(int(chat.errorCard()), int(ChatViewModel::StoreErrorCard));
    QCOMPARE(chat.errorText(), message);

    m_nivolt->failWith(429);
    chat.setPrompt(QStringLiteral("question"));
    chat.submit(false);
    QCOMPARE(int(chat.errorCard()), int(ChatViewModel::NoErrorCard));
    QTRY_COMPARE(conversation.state(), ConversationState::error);
    QCOMPARE(int(chat.errorCard()), int(ChatViewModel::ServerErrorCard));
    conversation.newConversation();
    QCOMPARE(int(chat.errorCard()), int(ChatViewModel::NoErrorCard));  // told once
  }

  // The border follows whichever engine changed last.
  void loadingBorder() {
    // Generating on the conversation turns the border on. Generating on the manager without a
    // loaded model fails immediately and turns it off, even though the conversation still reads
    // generating. That makes exactly two changes.
    ConversationViewModel conversation;
    ModelManager manager;
    ChatViewModel chat;
    chat.setConversationModel(&conversation);
    chat.setModelManager(&manager);
    QSignalSpy border(&chat, &ChatViewModel::startLoadingAnimationChanged);
    conversation.setState(ConversationState::generating);
    QVERIFY(chat.startLoadingAnimation());
    // Local generation starts (progress 0) and fails at once without a runner.
    manager.generate(QStringLiteral("x"));
    QVERIFY(!chat.startLoadingAnimation());
    QCOMPARE(border.count(), 2);
    conversation.setState(ConversationState::generating);
    conversation.setState(ConversationState::loaded);
    QVERIFY(!chat.startLoadingAnimation());
  }

  // The thresholds are 900, 3600 and 86400 seconds, and clearing happens once the elapsed time
  // reaches them: 899 keeps, 900 clears. "never" never clears. An unknown value prints a line and
  // clears nothing.
  void clearing_data() {
    QTest::addColumn<QString>("interval");
    QTest::addColumn<qint64>("secondsAgo");
    QTest::addColumn<bool>("cleared");
    QTest::addColumn<QString>("printed");
    QTest::newRow("never") << "never" << qint64(10'000'000) << false << "";
    QTest::newRow("15min early") << "15min" << qint64(899) << false << "";
    QTest::newRow("15min due") << "15min" << qint64(900) << true << "";
    QTest::newRow("1hour early") << "1hour" << qint64(3599) << false << "";
    QTest::newRow("1hour due") << "1hour" << qint64(3600) << true << "";
    QTest::newRow("1day early") << "1day" << qint64(86399) << false << "";
    QTest::newRow("1day due") << "1day" << qint64(86400) << true << "";
    QTest::newRow("unexpected") << "weekly" << qint64(10'000'000) << false
                                << "Unexpected chat clear interval: weekly";
  }
  // Everything that clearing removes is set up first: an attachment, a draft, a visible answer and
  // a loaded conversation. An unknown interval prints once per appearance, hence two lines. All
  // other stdout lines are filtered out first.
  void clearing() {
    QFETCH(QString, interval);
    QFETCH(qint64, secondsAgo);
    QFETCH(bool, cleared);
    QFETCH(QString, printed);
    Defaults::standard().setString("chatClearInterval", interval);
    ConversationViewModel conversation;
    ChatViewModel chat;
    chat.setConversationModel(&conversation);
    chat.addAttachment(write(QStringLiteral("keep.txt"), "A"));
    chat.setPrompt(QStringLiteral("draft"));
    chat.setIsResponseVisible(true);
    conversation.setState(ConversationState::loaded);
    chat.setLastChatTime(QDateTime::currentDateTimeUtc().addSecs(-secondsAgo));
    StdoutCapture out;
    chat.appeared();
    chat.appeared();  // each showing checks again
    out.restore();
    QStringList lines = out.lines();
    lines.removeIf([](const QString& l) { return !l.startsWith("Unexpected"); });
    QCOMPARE(lines, printed.isEmpty() ? QStringList() : QStringList({printed, printed}));
    QCOMPARE(chat.prompt().isEmpty(), cleared);
    QCOMPARE(chat.attachments()->count(), cleared ? 0 : 1);
    QCOMPARE(chat.isResponseVisible(), !cleared);
    QCOMPARE(conversation.state(), cleared ? ConversationState::empty : ConversationState::loaded);
  }

  // The interval runs from the last prompt sent or clearing, not from launch.
  void clearingMeasuresFromLastUse() {
    // The last chat time starts 5000 s back, well past 15 minutes. The send resets it, so showing
    // right afterwards keeps the answer.
    Defaults::standard().setString("chatClearInterval", "15min");
    ConversationViewModel conversation;
    ChatViewModel chat;
    chat.setConversationModel(&conversation);
    chat.setLastChatTime(QDateTime::currentDateTimeUtc().addSecs(-5000));  // launched long ago
    chat.setPrompt(QStringLiteral("fresh question"));
    chat.submit(false);
    settle(conversation);
    QCOMPARE(conversation.state(), ConversationState::loaded);
    chat.appeared();
    QVERIFY(chat.isResponseVisible());
    QCOMPARE(conversation.answerText(), QStringLiteral("Hi"));

    // 901 s is past the 900 s bound, so this showing clears the answer. The clearing itself
    // restarts the interval.
    chat.setLastChatTime(QDateTime::currentDateTimeUtc().addSecs(-901));
    chat.appeared();
    QVERIFY(!chat.isResponseVisible());
    QCOMPARE(conversation.answerText(), QString());
    // Cleared a moment ago: the next showing keeps what the user does now.
    chat.setPrompt(QStringLiteral("typing"));
    chat.appeared();
    QCOMPARE(chat.prompt(), QStringLiteral("typing"));
  }

  void newConversation_data() {
    QTest::addColumn<bool>("isLocal");
    QTest::newRow("server card") << false;
    QTest::newRow("local card without runner") << true;
  }
  // A server answer exists first, then an attachment and a draft are added. Both kinds of reset
  // clear the prompt, the animated prompt, the attachments and the visible answer. Only the server
  // reset empties the server conversation's answer. The manager's text stays empty because no
  // local generation ever ran.
  void newConversation() {
    QFETCH(bool, isLocal);
    ConversationViewModel conversation;
    ModelManager manager;
    ChatViewModel chat;
    chat.setConversationModel(&conversation);
    chat.setModelManager(&manager);
    chat.setPrompt(QStringLiteral("ask"));
    chat.submit(false);
    settle(conversation);
    chat.addAttachment(write(QStringLiteral("n.txt"), "A"));
    chat.setPrompt(QStringLiteral("draft"));
    chat.newConversation(isLocal);
    QCOMPARE(chat.prompt(), QString());
    QCOMPARE(chat.animatablePrompt(), QString());
    QCOMPARE(chat.attachments()->count(), 0);
    QVERIFY(!chat.isResponseVisible());
    QCOMPARE(conversation.answerText().isEmpty(), !isLocal);
    QCOMPARE(manager.generatedText(), QString());
  }

  // The offset swings to +10 at a sixth and to -10 at a half, and is back at 0 at every whole
  // value, so a second shake also ends at rest.
  void shakeOffset_data() {
    QTest::addColumn<qreal>("value");
    QTest::addColumn<qreal>("offset");
    QTest::newRow("rest") << 0.0 << 0.0;
    QTest::newRow("first peak") << 1.0 / 6 << 10.0;
    QTest::newRow("trough") << 0.5 << -10.0;
    QTest::newRow("home again") << 1.0 << 0.0;
    QTest::newRow("next shake home") << 2.0 << 0.0;
  }
  void shakeOffset() {
    QFETCH(qreal, value);
    QFETCH(qreal, offset);
    // The comparison allows 1e-9, because the offsets are computed in floating point.
    QVERIFY(qAbs(Shake::offsetFor(10, 3, value) - offset) < 1e-9);
  }
};

// No window is needed: the chat view model is driven directly, without the panel.
QTEST_GUILESS_MAIN(PanelLogicTest)
#include "tst_panel_logic.moc"
