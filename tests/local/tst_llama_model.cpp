// The local engine's value types, its serial executor and the model wrapper,
// against tiny generated models.
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <thread>

#include "LocalFixtures.h"
#include "local/LlamaActor.h"
#include "local/LlamaModel.h"
#include "local/LlamaTypes.h"

using namespace LocalFixtures;

namespace {

// Builds the model directly with the manager's settings. Only the generation limit can be changed;
// the tests lower it to 64 or raise it to 8192.
std::unique_ptr<LlamaModel> load(const QString& path, int64_t maxTokenCount = 1024) {
  return std::make_unique<LlamaModel>(path, managerConfiguration(maxTokenCount));
}

// Samples pieces until the model ends (at most `limit`).
QStringList piecesUntilEnd(LlamaModel& model, int limit = 50) {
  QStringList pieces;
  while (!model.ended() && pieces.size() < limit) pieces.append(model.nextPiece());
  return pieces;
}

}  // namespace

class LlamaModelTest : public QObject {
  Q_OBJECT

 private slots:
  void errorDescriptions_data();
  void errorDescriptions();
  void historySizeSizesTheNextBatchOnly();
  void appendToBatchWritesTheNextIndex();
  void actorRunsWorkOneAtATimeInOrder();
  void threadCount_data();
  void threadCount();
  void loadFailures_data();
  void loadFailures();
  void contextLength_data();
  void contextLength();
  void promptLimit_data();
  void promptLimit();
  void promptReachingTheGenerationLimitFails();
  void splitCharacterCarriesOver();
  void carriedBytesReleasedByAValidTail();
  void carriedBytesReleasedAtTheEnd();
  void endTokenAddsNoText();
  void chatTemplate_data();
  void chatTemplate();
  void namedTemplateFailureHasNoFallback();
  void endTextsOfDifferentLengths_data();
  void endTextsOfDifferentLengths();
  void clearAllowsTheNextPromptFromPositionZero();
  void raisedAbortFlagStopsADecode();
};

void LlamaModelTest::errorDescriptions_data() {
  QTest::addColumn<LlamaError>("error");
  QTest::addColumn<QString>("description");
  // Even with empty detail, the "Llama error: " prefix stays.
  QTest::newRow("others empty") << LlamaError::others(QString()) << QStringLiteral("Llama error: ");
  QTest::newRow("others") << LlamaError::others(QStringLiteral("x")) << QStringLiteral("Llama error: x");
  QTest::newRow("decoder") << LlamaError::decoderError()
                           << QStringLiteral("Decoder error occurred during Llama model processing");
  QTest::newRow("context") << LlamaError::couldNotInitializeContext()
                           << QStringLiteral("Failed to initialize Llama model context");
}

void LlamaModelTest::errorDescriptions() {
  QFETCH(LlamaError, error);
  QFETCH(QString, description);
  QCOMPARE(error.description(), description);
}

void LlamaModelTest::historySizeSizesTheNextBatchOnly() {
  const QString path = helloModel();
  // The constructor stores its last value, 5, in the process-wide historySize, which the following
  // check reads.
  LlamaConfiguration first(1234, 40, 0.9f, 0, 0.2f, 1024, 2048, 1, 512, 5);
  LlamaModel a(path, first);
  LlamaModel b(path, first);
  QCOMPARE(LlamaConfiguration::historySize.load(), int64_t(5));
  // Worked number: 2048 (the seventh value) × historySize 5 × 2 = 20480.
  QCOMPARE(a.batchCapacity(), 20480);
  QCOMPARE(b.batchCapacity(), 20480);

  LlamaConfiguration second(1234, 40, 0.9f, 0, 0.2f, 1024, 2048, 1, 512, 3);
  // Constructing `second` alone changes historySize to 3, before any model uses it.
  QCOMPARE(LlamaConfiguration::historySize.load(), int64_t(3));
  LlamaModel c(path, second);
  QCOMPARE(c.batchCapacity(), 2048 * 3 * 2);
  // A model fixed its capacity when it was built, so `a` keeps 20480 while `c` gets 2048 × 3 × 2 =
  // 12288.
  QCOMPARE(a.batchCapacity(), 20480);
  // historySize is shared by the whole process, so it goes back to 5 for the tests that follow.
  LlamaConfiguration::historySize = 5;
}

void LlamaModelTest::appendToBatchWritesTheNextIndex() {
  // llama.cpp's llama_batch_init: room for 4 tokens, token ids rather than embeddings (0), and up
  // to 2 sequence ids per token.
  llama_batch batch = llama_batch_init(4, 0, 2);
  // Counting starts at zero, so the first append fills entry 0.
  batch.n_tokens = 0;
  const auto expectEntry = [&](int i, llama_token token, llama_pos pos, const std::vector<llama_seq_id>& ids,
                               int logits) {
    QCOMPARE(batch.token[i], token);
    QCOMPARE(batch.pos[i], pos);
    QCOMPARE(batch.n_seq_id[i], int32_t(ids.size()));
    for (size_t k = 0; k < ids.size(); ++k) QCOMPARE(batch.seq_id[i][k], ids[k]);
    // The logits flag is stored as a small integer, so it is compared as 0 or 1.
    QCOMPARE(int(batch.logits[i]), logits);
  };
  appendToBatch(batch, 42, 7, {0}, false);
  QCOMPARE(batch.n_tokens, 1);
  expectEntry(0, 42, 7, {0}, 0);

  appendToBatch(batch, 43, 8, {0, 1}, true);
  QCOMPARE(batch.n_tokens, 2);
  expectEntry(1, 43, 8, {0, 1}, 1);
  expectEntry(0, 42, 7, {0}, 0);  // the first entry is left alone
  llama_batch_free(batch);
}

void LlamaModelTest::actorRunsWorkOneAtATimeInOrder() {
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  std::atomic<bool> elsewhere{false};
  std::mutex orderMutex;
  std::vector<int> order;
  std::vector<std::thread> submitters;
  // Items from one submitter must keep their order; none may overlap another.
  for (int s = 0; s < 4; ++s) {
    // Four submitters each queue 25 items, 100 in all, tagged s * 100 + i so the submitter and the
    // item's position can be read back.
    submitters.emplace_back([&, s] {
      for (int i = 0; i < 25; ++i) {
        LlamaActor::shared().enqueue([&, s, i] {
          // fetch_add returns the count from before this item. Any value other than 0 means
          // another item was still running.
          if (running.fetch_add(1) != 0) overlapped = true;
          if (!LlamaActor::shared().isCurrentThread()) elsewhere = true;
          // The short sleep widens the window in which an overlap would be caught.
          std::this_thread::sleep_for(std::chrono::microseconds(50));
          {
            std::lock_guard<std::mutex> lock(orderMutex);
            order.push_back(s * 100 + i);
          }
          running.fetch_sub(1);
        });
      }
    });
  }
  for (auto& t : submitters) t.join();
  // enqueue returns before the work is done. drainActor waits until all 100 items have run before
  // `order` is read.
  drainActor();
  QVERIFY(!overlapped);
  QVERIFY(!elsewhere);
  QCOMPARE(order.size(), size_t(100));
  for (int s = 0; s < 4; ++s) {
    int last = -1;
    // Items from different submitters may interleave. Only each submitter's own i values must rise
    // strictly.
    for (int v : order)
      if (v / 100 == s) {
        QVERIFY(v % 100 > last);
        last = v % 100;
      }
  }
  // The test thread is not the actor's thread, so isCurrentThread tells the two apart.
  QVERIFY(!LlamaActor::shared().isCurrentThread());
}

void LlamaModelTest::threadCount_data() {
  QTest::addColumn<int>("processors");
  QTest::addColumn<int>("threads");
  // The table works out to processors minus 2, at most 8 and at least 1: 12 → 8, 9 → 7, 2 → 1.
  QTest::newRow("12") << 12 << 8;
  QTest::newRow("10") << 10 << 8;
  QTest::newRow("9") << 9 << 7;
  QTest::newRow("4") << 4 << 2;
  QTest::newRow("3") << 3 << 1;
  QTest::newRow("2") << 2 << 1;
  QTest::newRow("1") << 1 << 1;
}

void LlamaModelTest::threadCount() {
  QFETCH(int, processors);
  QFETCH(int, threads);
  QCOMPARE(LlamaModel::threadCount(processors), threads);
}

// A file that will not load says why, in llama.cpp's words where it gave any
// (only a telling word of them is checked: the wording is the library's).
void LlamaModelTest::loadFailures_data() {
  QTest::addColumn<QByteArray>("content");  // written to the file; "missing" writes none
  QTest::addColumn<QString>("reason");      // a word the reason holds
  QFile valid(helloModel());
  QVERIFY(valid.open(QIODevice::ReadOnly));
  const QByteArray whole = valid.readAll();
  QTest::newRow("not a gguf") << QByteArray("this is a text file, not a model\n") << "magic";
  // Half of a valid model file keeps a good header but cuts the data short.
  QTest::newRow("truncated") << whole.left(whole.size() / 2) << "file";
  QTest::newRow("header only") << whole.left(64) << "file";
  QTest::newRow("empty") << QByteArray() << "magic";
  // For this row the content serves as a sentinel: no file is written, so the path does not exist.
  QTest::newRow("missing") << QByteArray("missing") << "the file does not exist";
}

void LlamaModelTest::loadFailures() {
  QFETCH(QByteArray, content);
  QFETCH(QString, reason);
  QTemporaryDir dir;
  // The space in the name checks that the path appears whole in the message.
  const QString path = dir.filePath(QStringLiteral("broken model.gguf"));
  if (content != "missing") {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
  }
  try {
    LlamaModel model(path, managerConfiguration());
    QFAIL("a broken file loaded");
  } catch (const LlamaError& error) {
    const QString text = error.description();
    const QString prefix =
        QStringLiteral("Llama error: Cannot load model at path ") + path + QStringLiteral(": ");
    QVERIFY2(text.startsWith(prefix), qPrintable(text));
    QVERIFY2(text.mid(prefix.size()).contains(reason), qPrintable(text));
    // The generic wrapper message must be replaced by llama.cpp's specific reason.
    QVERIFY2(!text.contains(QLatin1String("failed to load model")), qPrintable(text));
  }
}

void LlamaModelTest::contextLength_data() {
  QTest::addColumn<int>("trained");
  QTest::addColumn<uint>("asked");  // 0: the model's own
  QTest::addColumn<QString>("error");
  QTest::newRow("longer than trained") << 256 << 512u
                                       << QStringLiteral(
                                              "Llama error: Model was trained on 256 context but "
                                              "tokens 512 specified");
  QTest::newRow("one more than trained") << 1000 << 1001u
                                         << QStringLiteral(
                                                "Llama error: Model was trained on 1000 context but "
                                                "tokens 1001 specified");
  // llama.cpp pads the context beyond these lengths; the model must still load.
  QTest::newRow("own 1000") << 1000 << 0u << QString();
  QTest::newRow("own 300") << 300 << 0u << QString();
  QTest::newRow("asked 1000 of 1000") << 1000 << 1000u << QString();
}

void LlamaModelTest::contextLength() {
  QFETCH(int, trained);
  QFETCH(uint, asked);
  QFETCH(QString, error);
  const QString ctx = QString::number(trained);
  // Models are cached by name, so "ctx256" built here is the same file that promptLimit loads.
  const QString path = model(QStringLiteral("ctx") + ctx, {QStringLiteral("--ctx"), ctx});
  try {
    LlamaModel m(path, LlamaConfiguration(1234, 40, 0.9f, asked, 0.2f, 1024, 2048, 1, 512, 5));
    QVERIFY2(error.isEmpty(), "a context longer than the training context was accepted");
    // The context may be padded beyond the training length, so only a lower bound is checked.
    QVERIFY(m.contextLength() >= uint32_t(trained));
    m.startPrompt(QStringLiteral("hi"));
    // A nonzero count shows that the prompt was actually decoded, not just accepted.
    QVERIFY(m.generatedTokenAccount() > 0);
  } catch (const LlamaError& e) {
    QCOMPARE(e.description(), error);
  }
}

void LlamaModelTest::promptLimit_data() {
  QTest::addColumn<int>("context");  // the model's training context, taken whole
  QTest::addColumn<int>("tokens");
  QTest::addColumn<bool>("accepted");
  // With a 4096 context, 2048 tokens is the most a prompt may have.
  QTest::newRow("2048") << 4096 << 2048 << true;
  QTest::newRow("2049") << 4096 << 2049 << false;
  // A context shorter than 2048 also limits the batch: a longer prompt must
  // fail, not abort inside llama_decode.
  QTest::newRow("255 of 256") << 256 << 255 << true;
  // With a 256 context, a prompt must leave at least one position free: 255 passes and 256 fails.
  QTest::newRow("256 of 256") << 256 << 256 << false;
  QTest::newRow("300 of 256") << 256 << 300 << false;
}

void LlamaModelTest::promptLimit() {
  QFETCH(int, context);
  QFETCH(int, tokens);
  QFETCH(bool, accepted);
  const QString ctx = QString::number(context);
  // A generation limit of 8192 keeps that limit from being the thing that rejects these prompts.
  auto m = load(model(QStringLiteral("ctx") + ctx, {QStringLiteral("--ctx"), ctx}), 8192);
  QCOMPARE(m->contextLength(), uint32_t(context));
  // One token for the start of the text, one per word.
  QString prompt = words(tokens - 1);
  QCOMPARE(int(m->tokenize(prompt, true).size()), tokens);
  try {
    m->startPrompt(prompt);
    QVERIFY(accepted);
    QCOMPARE(m->generatedTokenAccount(), tokens);
  } catch (const LlamaError& error) {
    QVERIFY(!accepted);
    QCOMPARE(error.description(), tooLongDescription);
  }
  // A rejected prompt leaves the model ready for the next one.
  m->clear();
  m->startPrompt(words(4));
  // Four words plus the start token make 5.
  QCOMPARE(m->generatedTokenAccount(), 5);
}

void LlamaModelTest::promptReachingTheGenerationLimitFails() {
  // With a limit of 64, words(63) tokenizes to 64, which reaches the limit and leaves no room to
  // answer.
  auto m = load(helloModel(), 64);
  QCOMPARE(int(m->tokenize(words(63), true).size()), 64);
  try {
    m->startPrompt(words(63));
    QFAIL("a prompt that leaves no room to answer was accepted");
  } catch (const LlamaError& error) {
    QCOMPARE(error.description(), tooLongDescription);
  }
  m->startPrompt(words(62));  // one token of room is enough
  // 62 words plus the start token make 63, one under the limit.
  QCOMPARE(m->generatedTokenAccount(), 63);
}

void LlamaModelTest::splitCharacterCarriesOver() {
  // The € character's bytes are split across two tokens, E2 82 and then AC.
  auto m = load(model(QStringLiteral("euro"), {QStringLiteral("--script-hex"), QStringLiteral("E282"),
                                               QStringLiteral("--script-hex"), QStringLiteral("AC")}));
  m->startPrompt(QStringLiteral("hi"));
  // An incomplete UTF-8 sequence is held back, so the first piece is empty.
  QCOMPARE(m->nextPiece(), QString());
  // The second token completes the held bytes into one character. The empty piece after it is the
  // end token.
  QCOMPARE(m->nextPiece(), QStringLiteral("€"));
  QCOMPARE(m->nextPiece(), QString());
  QVERIFY(m->ended());
}

void LlamaModelTest::carriedBytesReleasedByAValidTail() {
  // The held bytes E2 82 are followed by a token that does not continue them.
  auto m = load(
      model(QStringLiteral("brokenThenA"), {QStringLiteral("--script-hex"), QStringLiteral("E282"),
                                            QStringLiteral("--script"), wordStart + QStringLiteral("a")}));
  m->startPrompt(QStringLiteral("hi"));
  QCOMPARE(m->nextPiece(), QString());
  const QString released = m->nextPiece();
  // The stranded bytes come out as U+FFFD replacement characters ahead of the new token's text "
  // a".
  QVERIFY2(released.startsWith(QChar(0xFFFD)) && released.endsWith(QStringLiteral(" a")),
           qPrintable(released));
  QCOMPARE(m->nextPiece(), QString());  // nothing left over
  QVERIFY(m->ended());
}

void LlamaModelTest::carriedBytesReleasedAtTheEnd() {
  auto m =
      load(model(QStringLiteral("brokenThenEnd"), {QStringLiteral("--script-hex"), QStringLiteral("E282")}));
  m->startPrompt(QStringLiteral("hi"));
  QCOMPARE(m->nextPiece(), QString());
  QVERIFY(!m->ended());
  const QString last = m->nextPiece();
  QVERIFY(m->ended());
  // At the end the held bytes are flushed, and the last piece consists only of U+FFFD characters.
  QVERIFY2(!last.isEmpty() && last.count(QChar(0xFFFD)) == last.size(), qPrintable(last));
}

void LlamaModelTest::endTokenAddsNoText() {
  auto m = load(helloModel());
  m->startPrompt(QStringLiteral("hi"));
  QCOMPARE(piecesUntilEnd(*m),
           (QStringList{QStringLiteral(" hello"), QStringLiteral(" world"), QStringLiteral("!"), QString()}));
}

void LlamaModelTest::chatTemplate_data() {
  QTest::addColumn<QStringList>("toolArgs");
  QTest::addColumn<QString>("formatted");
  const QString chatml = QStringLiteral(
      "<|im_start|>system\nBe brief.<|im_end|>\n<|im_start|>user\nHi "
      "there<|im_end|>\n<|im_start|>assistant\n");
  QTest::newRow("own chatml template") << QStringList() << chatml;
  // Without a template, or with one llama.cpp cannot apply, the result is the same ChatML text as
  // a model that ships ChatML.
  QTest::newRow("no template") << QStringList{QStringLiteral("--no-template")} << chatml;
  QTest::newRow("template llama.cpp cannot use")
      << QStringList{QStringLiteral("--template"), QStringLiteral("{{ weird }}")} << chatml;
  QTest::newRow("own gemma template")
      << QStringList{QStringLiteral("--template"),
                     QStringLiteral("{{ bos_token }}{% for m in messages %}<start_of_turn>{{ m['role'] }}\n"
                                    "{{ m['content'] }}<end_of_turn>\n{% endfor %}<start_of_turn>model\n")}
      << QStringLiteral("<start_of_turn>user\nBe brief.\n\nHi there<end_of_turn>\n<start_of_turn>model\n");
}

void LlamaModelTest::chatTemplate() {
  QFETCH(QStringList, toolArgs);
  QFETCH(QString, formatted);
  auto m =
      load(model(QStringLiteral("template-") + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-'),
                 toolArgs));
  const std::vector<LlamaChatMessage> messages{{QStringLiteral("system"), QStringLiteral("Be brief.")},
                                               {QStringLiteral("user"), QStringLiteral("Hi there")}};
  QCOMPARE(m->applyChatTemplate(std::nullopt, messages, true).value_or(QStringLiteral("<none>")), formatted);
  // Multi-byte text counts in characters for the first buffer, which must still grow to fit.
  const std::vector<LlamaChatMessage> wide{
      {QStringLiteral("user"), QStringLiteral("€€€€€€€€ 👍🏽")}};
  QVERIFY(m->applyChatTemplate(std::nullopt, wide, true)
              .value_or(QString())
              .contains(QStringLiteral("€€€€€€€€ 👍🏽")));
}

void LlamaModelTest::namedTemplateFailureHasNoFallback() {
  auto m = load(helloModel());
  std::optional<QString> formatted;
  QStringList printed;
  {
    StdoutCapture out;
    // A named template that fails returns nothing and prints a single line, with no ChatML
    // fallback.
    formatted = m->applyChatTemplate(QStringLiteral("{{ weird }}"),
                                     {{QStringLiteral("user"), QStringLiteral("hi")}}, true);
    printed = out.lines();
  }
  QVERIFY(!formatted);
  QCOMPARE(printed, QStringList{QStringLiteral("Error applying chat template")});
}

void LlamaModelTest::endTextsOfDifferentLengths_data() {
  QTest::addColumn<QStringList>("toolArgs");
  // The long one does not fit the first 16-byte buffer; the short ones must not
  // pick up its leftover bytes, nor it theirs.
  const QStringList longText{QStringLiteral("--eot"), QStringLiteral("<|a rather long end of turn|>")};
  const QStringList shortText{QStringLiteral("--control"), QStringLiteral("<|end|>")};
  const QStringList middle{QStringLiteral("--control"), QStringLiteral("<|eot_id|>")};
  QTest::newRow("long then short") << longText + shortText + middle;
  QTest::newRow("short then long") << shortText + middle + longText;
}

void LlamaModelTest::endTextsOfDifferentLengths() {
  QFETCH(QStringList, toolArgs);
  auto m = load(model(
      QStringLiteral("ends-") + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-'), toolArgs));
  // The tiny model always has these two end texts; every odd index of toolArgs holds a text that
  // follows its flag.
  QStringList expected{QStringLiteral("</s>"), QStringLiteral("<|im_end|>")};
  for (int i = 1; i < toolArgs.size(); i += 2) expected.append(toolArgs[i]);
  QStringList actual = m->eogTokens();
  // Only the set of end texts is checked, not their order, so both lists are sorted.
  expected.sort();
  actual.sort();
  QCOMPARE(actual.join(QLatin1Char(' ')), expected.join(QLatin1Char(' ')));
}

void LlamaModelTest::clearAllowsTheNextPromptFromPositionZero() {
  auto m = load(helloModel());
  // Three rounds in a row must each give the same full answer, which shows clear() leaves nothing
  // behind.
  for (int round = 0; round < 3; ++round) {
    m->startPrompt(QStringLiteral("hi"));
    QCOMPARE(piecesUntilEnd(*m).join(QString()), QStringLiteral(" hello world!"));
    m->clear();
    QVERIFY(m->tokens().empty());
  }
}

// A stop or quit must not wait out a whole prompt decode: llama.cpp looks at
// the abort flag inside the decode and gives up, for the prompt and for a
// token alike; with the flag lowered the model answers as before.
void LlamaModelTest::raisedAbortFlagStopsADecode() {
  auto m = load(helloModel());
  // The flag is raised before the prompt, and the 400-word prompt must be abandoned inside the
  // decode.
  std::atomic<bool> abort{true};
  m->setAbortFlag(&abort);
  QVERIFY_THROWS_EXCEPTION(CancellationError, m->startPrompt(words(400)));
  m->clear();

  abort = false;
  m->startPrompt(QStringLiteral("hi"));
  // Raising the flag after the prompt is decoded stops the next token's decode instead.
  abort = true;
  QVERIFY_THROWS_EXCEPTION(CancellationError, m->nextPiece());
  m->clear();

  abort = false;
  m->startPrompt(QStringLiteral("hi"));
  QCOMPARE(piecesUntilEnd(*m).join(QString()), QStringLiteral(" hello world!"));
  // The model drops its pointer to the flag before the local `abort` goes out of scope.
  m->setAbortFlag(nullptr);
}

// The tests need no window, so the test main runs without a GUI application.
QTEST_GUILESS_MAIN(LlamaModelTest)
#include "tst_llama_model.moc"
