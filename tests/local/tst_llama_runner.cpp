// The local generation runner: history, streaming, hold-back of end texts,
// stopping and resetting, against tiny generated models with fixed answers.
#include <QtTest>
#include <future>

#include "LocalFixtures.h"
#include "local/LlamaActor.h"
#include "local/LlamaRunner.h"

using namespace LocalFixtures;

namespace {

// The only history entry a runner keeps after a load, after a stop with nothing answered, and
// after a reset; describe() renders each entry as "role:text".
const QString systemEntry = QStringLiteral("system:You are a helpful assistant.");

// Answers with a line break, " hello " and "world", and has no end texts, so
// the runner holds nothing back.
QString plainModel() {
  // Per the expectations below, the scripted tokens come out as the pieces "\n", " hello " and
  // "world", with wordStart turning into a leading blank.
  return model(
      QStringLiteral("plain"),
      {QStringLiteral("--end-text"), QStringLiteral(" "), QStringLiteral("--script"),
       QStringLiteral("<0x0A>"), QStringLiteral("--script"), wordStart + QStringLiteral("hello") + wordStart,
       QStringLiteral("--script"), QStringLiteral("world")});
}

// Spells the end text "<|im_end|>" in plain tokens after "hello", then goes on.
QString spelledEndModel() {
  // The end text is split over two tokens, "<|im" and "_end|>", so no single piece matches it; the
  // test expects only "hello", so the match must span pieces and "after" must never be produced.
  return model(QStringLiteral("spelled"),
               {QStringLiteral("--script"), wordStart + QStringLiteral("hello"), QStringLiteral("--script"),
                QStringLiteral("<|im"), QStringLiteral("--script"), QStringLiteral("_end|>"),
                QStringLiteral("--script"), wordStart + QStringLiteral("after")});
}

// Blocks the actor until the returned promise is set.
std::shared_ptr<std::promise<void>> holdActor() {
  // The actor runs this waiting task before anything the test enqueues afterwards, so such work
  // stays queued until set_value; a shared_future is used because the lambda captures the future
  // by copy.
  auto gate = std::make_shared<std::promise<void>>();
  auto opened = gate->get_future().share();
  LlamaActor::shared().enqueue([opened] { opened.wait(); });
  return gate;
}

}  // namespace

// Each slot makes its own runner, but all of them use the one LlamaActor::shared() queue, so calls
// into runner internals go through sync to run on the actor.
class LlamaRunnerTest : public QObject {
  Q_OBJECT

 private slots:
  void answersAndKeepsTheUserEntry();
  void withoutEndTextsEveryPieceGoesOutAtOnce();
  void firstAnswerLosesLeadingBlanksOnly();
  void holdBack_data();
  void holdBack();
  void spelledEndTextStopsTheGeneration();
  void promptWithoutRoomToAnswerFails();
  void stopKeepsAnsweredExchangesAndTheSystemEntry();
  void resetLeavesOnlyTheSystemEntry();
  void cancelBeforeTheProducerStarts();
  void cancelDuringGeneration();
  void publisherReplaysAndCompletesOnce();
  void collectingReturnsTheWholeAnswer();
  void diagnosticLines_data();
  void diagnosticLines();
};

// Starting a prompt adds the user entry, but not the answer; answers enter the history only
// through appendAnswer.
void LlamaRunnerTest::answersAndKeepsTheUserEntry() {
  auto r = runner(helloModel());
  QCOMPARE(describe(historyOf(r)), QStringList{systemEntry});
  auto stream = r->start(QStringLiteral("Say hello"));
  const StreamResult result = read(stream.get());
  QVERIFY(result.finished);
  QCOMPARE(result.text(), QStringLiteral("hello world!"));
  QCOMPARE(describe(historyOf(r)), (QStringList{systemEntry, QStringLiteral("user:Say hello")}));
}

void LlamaRunnerTest::withoutEndTextsEveryPieceGoesOutAtOnce() {
  auto r = runner(plainModel());
  QCOMPARE(LlamaActor::shared().sync([r] { return r->longestEndTextLength(); }), qsizetype(0));
  // Dropping the stream at once still lets that generation run; drainActor waits for it, so the
  // next answer is no longer the first after the load and keeps its "\n".
  r->start(QStringLiteral("warm up")).reset();  // uses up the first answer's trimming
  drainActor();
  auto stream = r->start(QStringLiteral("again"));
  const StreamResult result = read(stream.get());
  QVERIFY(result.finished);
  // One piece per scripted token, then a final flush; with nothing held back the flush is empty.
  QVERIFY(result.pieces.size() >= 4);
  QCOMPARE(result.pieces.mid(0, 3),
           (QStringList{QStringLiteral("\n"), QStringLiteral(" hello "), QStringLiteral("world")}));
  QCOMPARE(result.pieces.last(), QString());  // the empty rest before the end notice
  QCOMPARE(result.text(), QStringLiteral("\n hello world"));
}

// In the first answer after a load, "\n" disappears and " hello " arrives as "hello", giving
// "helloworld"; the second answer from the same runner is not trimmed.
void LlamaRunnerTest::firstAnswerLosesLeadingBlanksOnly() {
  auto r = runner(plainModel());
  auto first = r->start(QStringLiteral("one"));
  const StreamResult a = read(first.get());
  QCOMPARE(a.pieces.mid(0, 2), (QStringList{QStringLiteral("hello"), QStringLiteral("world")}));
  QCOMPARE(a.text(), QStringLiteral("helloworld"));
  auto second = r->start(QStringLiteral("two"));
  QCOMPARE(read(second.get()).text(), QStringLiteral("\n hello world"));
}

void LlamaRunnerTest::holdBack_data() {
  QTest::addColumn<QStringList>("pieces");
  QTest::addColumn<QStringList>("delivered");  // what the consumer got after each piece, joined by "|"
  QTest::addColumn<int>("stopsAt");            // index of the piece that stops generation, -1 for none
  const QString p3 = QStringLiteral("abc"), p6 = QStringLiteral("defghi"),
                p11 = QStringLiteral("jklmnopqrst");
  // Held back: 10 characters. After "abc" (3) and "defghi" (9 in all) nothing goes out; after 11
  // more, 20 are cached, so the first 10, "abcdefghij", go out and "klmnopqrst" stays.
  QTest::newRow("3, 6, 11 characters")
      << QStringList{p3, p6, p11} << QStringList{QString(), QString(), QStringLiteral("abcdefghij")} << -1;
  // The end text arrives whole: the 10 cached characters before it go out, the piece stops
  // generation, and the cache is emptied.
  QTest::newRow("then the end text") << QStringList{p3, p6, p11, QStringLiteral("<|im_end|>")}
                                     << QStringList{QString(), QString(), QStringLiteral("abcdefghij"),
                                                    QStringLiteral("klmnopqrst")}
                                     << 3;
  // The test expects nothing out after the second piece, though 17 characters are cached, since
  // "<|im_" could begin the end text; the third piece completes it, so "0123456789ab" goes out and
  // "tail" is dropped.
  QTest::newRow("end text across pieces")
      << QStringList{QStringLiteral("0123456789"), QStringLiteral("ab<|im_"), QStringLiteral("end|>tail")}
      << QStringList{QString(), QString(), QStringLiteral("0123456789ab")} << 2;
  // Each emoji here is four UTF-16 code units, so counting units would already exceed 10 with the
  // first piece; counted as characters, it stays held until the é's push it out with five of them.
  QTest::newRow("characters, not code units")
      << QStringList{QStringLiteral("👍🏽👍🏽👍🏽👍🏽👍🏽"),
                     QStringLiteral("ééééééééééééééé")}
      << QStringList{QString(), QStringLiteral("👍🏽👍🏽👍🏽👍🏽👍🏽ééééé")} << -1;
}

void LlamaRunnerTest::holdBack() {
  QFETCH(QStringList, pieces);
  QFETCH(QStringList, delivered);
  QFETCH(int, stopsAt);
  auto r = runner(helloModel());  // end texts "</s>" and "<|im_end|>": 10 characters held back
  QStringList outs;
  QList<bool> stops;
  QStringList caches;
  // All pieces are filtered in order inside one sync call on the actor; a piece may produce
  // several outputs, which are joined with "|", and the cache is read after each piece.
  const qsizetype longest = LlamaActor::shared().sync([&] {
    for (const QString& piece : pieces) {
      QStringList out;
      stops.append(r->filterPiece(piece, [&](const QString& p) { out.append(p); }));
      outs.append(out.join(QLatin1Char('|')));
      caches.append(r->generatedTokenCache());
    }
    return r->longestEndTextLength();
  });
  QCOMPARE(longest, qsizetype(10));
  QCOMPARE(outs, delivered);
  for (int i = 0; i < pieces.size(); ++i) QCOMPARE(stops[i], i == stopsAt);
  // The stopping piece must also empty the cache, so nothing is left for a later flush.
  if (stopsAt >= 0) QCOMPARE(caches[stopsAt], QString());
}

void LlamaRunnerTest::spelledEndTextStopsTheGeneration() {
  auto r = runner(spelledEndModel());
  auto stream = r->start(QStringLiteral("hi"));
  const StreamResult result = read(stream.get());
  QVERIFY(result.finished);
  QCOMPARE(result.text(), QStringLiteral("hello"));
}

void LlamaRunnerTest::promptWithoutRoomToAnswerFails() {
  // The runner is built with 100 and given a 150-word prompt, so generation fails with
  // tooLongDescription before any piece, and it is not a cancellation.
  auto r = runner(helloModel(), 100);
  auto stream = r->start(words(150));
  const StreamResult result = read(stream.get());
  QVERIFY(!result.finished);
  QVERIFY(result.failure && !result.failure->cancelled);
  QCOMPARE(result.failure->error.description(), tooLongDescription);
  QCOMPARE(result.pieces, QStringList());
  // The user entry stays until the next prompt's stop takes it away.
  QCOMPARE(historyOf(r).size(), size_t(2));
  // Stop removes the unanswered user entry; the runner stays usable, and its next answer, the
  // first one after the load, loses the leading blank that helloModel's answer has (compare "
  // hello world!" below).
  r->stop();
  QCOMPARE(describe(historyOf(r)), QStringList{systemEntry});
  QCOMPARE(answerOf(r, QStringLiteral("short")), QStringLiteral("hello world!"));
}

void LlamaRunnerTest::stopKeepsAnsweredExchangesAndTheSystemEntry() {
  auto r = runner(helloModel());
  // Stop with no exchange in the history leaves just the system entry.
  r->stop();  // right after a load
  QCOMPARE(describe(historyOf(r)), QStringList{systemEntry});

  // appendAnswer makes the exchange answered, so the following stop keeps both its user and
  // assistant entries.
  r->appendAnswer(answerOf(r, QStringLiteral("first")));
  r->stop();
  QCOMPARE(describe(historyOf(r)), (QStringList{systemEntry, QStringLiteral("user:first"),
                                                QStringLiteral("assistant:hello world!")}));
}

void LlamaRunnerTest::resetLeavesOnlyTheSystemEntry() {
  auto r = runner(helloModel());
  r->appendAnswer(answerOf(r, QStringLiteral("first")));
  answerOf(r, QStringLiteral("second"));
  // System, "user:first", "assistant:hello world!", "user:second"; the second answer is never
  // appended.
  QCOMPARE(historyOf(r).size(), size_t(4));
  r->resetConversation();
  QCOMPARE(describe(historyOf(r)), QStringList{systemEntry});
  // Only the first answer after a load is trimmed, a reset does not bring that back.
  QCOMPARE(answerOf(r, QStringLiteral("again")), QStringLiteral(" hello world!"));
}

void LlamaRunnerTest::cancelBeforeTheProducerStarts() {
  auto r = runner(helloModel());
  // Because the actor is held, the work start enqueues cannot run, and stop lands before the
  // producer begins.
  auto gate = holdActor();
  auto stream = r->start(QStringLiteral("never"));
  r->stop();
  gate->set_value();
  const StreamResult result = read(stream.get());
  QVERIFY(result.failure && result.failure->cancelled);
  QCOMPARE(result.pieces, QStringList());
  QCOMPARE(describe(historyOf(r)), QStringList{systemEntry});
  // The cancelled exchange counts as no answer: the next one is still the
  // first after the load and loses its leading blank.
  QCOMPARE(answerOf(r, QStringLiteral("hi")), QStringLiteral("hello world!"));
}

void LlamaRunnerTest::cancelDuringGeneration() {
  // endlessModel never ends on its own, so only the stop inside the piece handler ends this
  // generation.
  auto r = runner(endlessModel());
  auto stream = r->start(QStringLiteral("count"));
  QString text;
  bool ended = false;
  connect(stream.get(), &LlamaStream::piece, this, [&](const QString& p) {
    text += p;
    // Stop on the first non-empty text; more pieces may still arrive before the cancellation takes
    // effect.
    if (!text.isEmpty()) r->stop();
  });
  connect(stream.get(), &LlamaStream::finished, this, [&] { ended = true; });
  connect(stream.get(), &LlamaStream::failed, this, [&](const GenerationFailure& f) {
    QVERIFY(f.cancelled);
    ended = true;
  });
  QTRY_VERIFY_WITH_TIMEOUT(ended, 60000);
  // Cut short, well before the 1024-token limit (about 4700 characters), and
  // nothing but the model's words: with or without the held-back rest.
  QVERIFY(!text.isEmpty());
  QVERIFY2(text.size() < 2000, qPrintable(QString::number(text.size())));
  QVERIFY2(QStringLiteral("one two three ").repeated(400).startsWith(text), qPrintable(text));
  QCOMPARE(describe(historyOf(r)), QStringList{systemEntry});
  // Reading the model's tokens must also go through the actor.
  QVERIFY(LlamaActor::shared().sync([r] { return r->model().tokens().empty(); }));
  // The model was cleared: the next prompt decodes from position 0 again.
  auto again = r->start(QStringLiteral("again"));
  // Stopping on the first piece keeps this run short; whether it ends finished or cancelled
  // depends on whether the stop lands before generation ends.
  connect(again.get(), &LlamaStream::piece, this, [&](const QString&) { r->stop(); });
  const StreamResult result = read(again.get());
  QVERIFY(result.finished || (result.failure && result.failure->cancelled));
}

void LlamaRunnerTest::publisherReplaysAndCompletesOnce() {
  auto r = runner(helloModel());
  QObject context;
  QStringList values;
  int completions = 0;
  const auto onValue = [&](const QString& v) { values.append(v); };
  const auto onCompletion = [&](const std::optional<GenerationFailure>& f) {
    QVERIFY(!f);
    ++completions;
  };
  // Subscribing before startPublisher lets this subscriber see the current value and every piece.
  auto subscription = r->resultSubject()->subscribe(&context, onValue, onCompletion);
  auto subject = r->startPublisher(QStringLiteral("hi"));
  QCOMPARE(subject, r->resultSubject());
  // Exactly one completion, with no failure, for the first prompt.
  QTRY_COMPARE_WITH_TIMEOUT(completions, 1, 60000);
  QCOMPARE(values.first(), QString());  // the subject's first current value
  QCOMPARE(values.join(QString()), QStringLiteral("hello world!"));

  // The one subject is complete now: a later prompt's pieces reach nobody, and
  // a new subscriber only learns that it is complete.
  values.clear();
  // startPublisher hands back the same, already completed subject.
  QCOMPARE(r->startPublisher(QStringLiteral("again")), subject);
  subject->subscribe(&context, onValue, onCompletion);
  drainActor();
  // The second completion comes from the new subscription; the processEvents and recheck show that
  // the first one is not notified again and that no values arrive.
  QTRY_COMPARE(completions, 2);
  QCoreApplication::processEvents();
  QCOMPARE(values, QStringList());
  QCOMPARE(completions, 2);
}

void LlamaRunnerTest::collectingReturnsTheWholeAnswer() {
  auto r = runner(helloModel(), 100);
  QObject context;
  std::optional<QString> answer;
  std::optional<GenerationFailure> failure;
  // The callback gets the whole answer text and an optional failure in one call.
  r->startCollecting(QStringLiteral("hi"), &context,
                     [&](const QString& text, const std::optional<GenerationFailure>& f) {
                       answer = text;
                       failure = f;
                     });
  QTRY_VERIFY_WITH_TIMEOUT(answer.has_value(), 60000);
  QCOMPARE(*answer, QStringLiteral("hello world!"));
  QVERIFY(!failure);

  answer.reset();
  // Same runner, now with a too-long prompt: the callback still fires, carrying the failure.
  r->startCollecting(words(150), &context,
                     [&](const QString& text, const std::optional<GenerationFailure>& f) {
                       answer = text;
                       failure = f;
                     });
  QTRY_VERIFY_WITH_TIMEOUT(answer.has_value(), 60000);
  QVERIFY(failure && failure->error.description() == tooLongDescription);
}

void LlamaRunnerTest::diagnosticLines_data() {
  QTest::addColumn<QString>("variant");
  QTest::addColumn<QString>("prompt");
  QTest::addColumn<QStringList>("lines");
  // Exact stdout lines per variant; the collecting variant enters through the LlamaStream path,
  // and on failure it prints the error line in place of the finish line.
  const QString begin = QStringLiteral("LlamaRunner: Beginning generation task");
  const QString finished = QStringLiteral("LlamaRunner: Finished generation");
  QTest::newRow("stream") << QStringLiteral("stream") << QStringLiteral("hi")
                          << QStringList{QStringLiteral("LlamaRunner: Entering start(for:) - LlamaStream"),
                                         begin, finished};
  QTest::newRow("publisher") << QStringLiteral("publisher") << QStringLiteral("hi")
                             << QStringList{
                                    QStringLiteral("LlamaRunner: Entering start(for:) - AnyPublisher"), begin,
                                    finished};
  QTest::newRow("collecting, failing")
      << QStringLiteral("collecting") << words(150)
      << QStringList{QStringLiteral("LlamaRunner: Entering start(for:) - LlamaStream"), begin,
                     QStringLiteral("[2] Error occurred: ") + tooLongDescription};
}

void LlamaRunnerTest::diagnosticLines() {
  QFETCH(QString, variant);
  QFETCH(QString, prompt);
  QFETCH(QStringList, lines);
  auto r = runner(helloModel(), 100);
  QObject context;
  bool done = false;
  QStringList printed;
  {
    StdoutCapture out;  // the test's own log must not go into it: check after
    if (variant == QLatin1String("stream")) {
      // The stream variant reads synchronously, so done is already true before the wait.
      read(r->start(prompt).get());
      done = true;
    } else if (variant == QLatin1String("publisher")) {
      r->resultSubject()->subscribe(
          &context, [](const QString&) {}, [&](const std::optional<GenerationFailure>&) { done = true; });
      r->startPublisher(prompt);
    } else {
      r->startCollecting(prompt, &context,
                         [&](const QString&, const std::optional<GenerationFailure>&) { done = true; });
    }
    // The wait stays inside the capture so that logs written during the generation are caught; the
    // wait's result replaces done, so a timeout fails at QVERIFY below.
    done = QTest::qWaitFor([&] { return done; }, 60000);
    printed = out.lines();
  }
  QVERIFY(done);
  QCOMPARE(printed, lines);
}

// Runs under a QCoreApplication, whose event loop delivers the stream signals and drives the QTRY
// waits.
QTEST_GUILESS_MAIN(LlamaRunnerTest)
#include "tst_llama_runner.moc"
