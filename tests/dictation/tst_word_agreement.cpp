// The eager word-agreement mode on scripted results (its arithmetic is the
// point) and the finished transcript.
#include <QtTest>

#include "DictationFixtures.h"
#include "dictation/AudioModelManager.h"

using namespace DictationFixtures;

namespace {

// Makes timed words with a leading space, the i-th starting at from + step * i. For example,
// words({"a", "b"}, 0.5) gives " a" at 0.5 and " b" at 1.5.
QList<TimedWord> words(const QStringList& texts, float from = 0, float step = 1) {
  QList<TimedWord> list;
  for (int i = 0; i < texts.size(); ++i)
    list.append(word(QLatin1Char(' ') + texts[i], from + step * float(i)));
  return list;
}

}  // namespace

class TestWordAgreement : public QObject {
  Q_OBJECT

 private slots:
  void agreementOfTwoPasses_data();
  void agreementOfTwoPasses();
  void agreementLogLines();
  void absentResultIsKept();
  void eagerProgressReports_data();
  void eagerProgressReports();
  void eagerTranscriptIsEmpty();
  void eagerModeNeedsWordTimings();
  void transcriptJoinsSegments();
  void commitMovesPendingText();
};

// When two passes share a common prefix of at least two words, the last two prefix words become
// the agreed words and any earlier ones are confirmed. The agreed time moves to the first agreed
// word: in "common prefix of five", " d" at 3.0. A prefix of one agrees on nothing and keeps only
// one result. Words are compared without case or punctuation, the second pass's spelling is kept,
// and words before the agreed time are ignored.
void TestWordAgreement::agreementOfTwoPasses_data() {
  QTest::addColumn<float>("agreedBefore");
  QTest::addColumn<QList<TimedWord>>("first");
  QTest::addColumn<QList<TimedWord>>("second");
  QTest::addColumn<QStringList>("confirmed");
  QTest::addColumn<QStringList>("agreed");
  QTest::addColumn<float>("agreedAfter");
  QTest::addColumn<int>("keptResults");
  QTest::addColumn<QString>("hypothesis");

  QTest::newRow("common prefix of two") << 0.0f << words({"a", "b", "c"}) << words({"a", "b", "d"})
                                        << QStringList{} << QStringList{" a", " b"} << 0.0f << 2 << " a b d";
  QTest::newRow("common prefix of five")
      << 0.0f << words({"a", "b", "c", "d", "e", "f"}) << words({"a", "b", "c", "d", "e", "g", "h"})
      << QStringList{" a", " b", " c"} << QStringList{" d", " e"} << 3.0f << 2 << " d e g h";
  QTest::newRow("common prefix of one") << 0.0f << words({"a", "b"}) << words({"a", "c"}) << QStringList{}
                                        << QStringList{} << 0.0f << 1 << " c";
  QTest::newRow("agreement after normalising")
      << 0.0f << words({"Hello,", "world"}) << words({"hello", "World!", "again"}) << QStringList{}
      << QStringList{" hello", " World!"} << 0.0f << 2 << " hello World! again";
  // Words that start at the agreed time count; earlier ones do not.
  QTest::newRow("word at the agreed time")
      << 1.0f << words({"x", "a", "b"}, 0.0f) << words({"y", "a", "b"}, 0.0f) << QStringList{}
      << QStringList{" a", " b"} << 1.0f << 2 << " a b";
}

void TestWordAgreement::agreementOfTwoPasses() {
  QFETCH(float, agreedBefore);
  QFETCH(QList<TimedWord>, first);
  QFETCH(QList<TimedWord>, second);
  QFETCH(QStringList, confirmed);
  QFETCH(QStringList, agreed);
  QFETCH(float, agreedAfter);
  QFETCH(int, keptResults);
  QFETCH(QString, hypothesis);

  AudioModelManager m;
  m.resetTranscriptionState();
  m.setLastAgreedSeconds(agreedBefore);
  const SpeechResult a = resultOfWords(first), b = resultOfWords(second);
  // The first pass only records its hypothesis.
  m.applyWordAgreement(a, 16000 * 8);
  QCOMPARE(m.prevResult(), std::optional<SpeechResult>(a));
  QVERIFY(m.confirmedWords().isEmpty());
  QCOMPARE(m.eagerResults().size(), 1);

  // The second pass is compared with the first, and its result becomes the new previous one.
  m.applyWordAgreement(b, 16000 * 9);
  QStringList confirmedTexts, agreedTexts;
  for (const TimedWord& w : m.confirmedWords()) confirmedTexts.append(w.word);
  for (const TimedWord& w : m.lastAgreedWords()) agreedTexts.append(w.word);
  QCOMPARE(confirmedTexts, confirmed);
  QCOMPARE(agreedTexts, agreed);
  QCOMPARE(m.lastAgreedSeconds(), agreedAfter);
  QCOMPARE(m.prevResult(), std::optional<SpeechResult>(b));
  QCOMPARE(m.eagerResults().size(), keptResults);
  // The confirmed text is the confirmed words joined with no separator, since each word carries
  // its own leading space.
  QCOMPARE(m.confirmedText(), confirmed.join(QString()));
  QCOMPARE(m.hypothesisText(), hypothesis);
}

// The words start at 0.5, so the prefix " a b c" keeps " b" (1.5 s) and " c" as agreed and
// confirms " a". The Current line shows the agreed time, the buffer length (6.0 s) and the
// confirmed text.
void TestWordAgreement::agreementLogLines() {
  AudioModelManager m;
  m.resetTranscriptionState();
  LogCapture log;
  m.applyWordAgreement(resultOfWords(words({"a", "b", "c", "d"}, 0.5f)), 16000 * 5);
  m.applyWordAgreement(resultOfWords(words({"a", "b", "c", "e"}, 0.5f)), 16000 * 6);
  QCOMPARE(log.lines(QtInfoMsg), (QStringList{
                                     "[EagerMode] Prev \" a b c d\"",
                                     "[EagerMode] Next \" a b c e\"",
                                     "[EagerMode] Found common prefix \" a b c\"",
                                     "[EagerMode] Found new last agreed word \" b\" at 1.5 seconds",
                                     "[EagerMode] Current:  1.5 -> 6.0  a",
                                 }));
  // " q" shares no prefix with the previous pass, so the agreed time stays at 1.5.
  m.applyWordAgreement(resultOfWords(words({"q"}, 2.0f)), 16000 * 7);
  QCOMPARE(log.lines(QtInfoMsg).last(), QStringLiteral("[EagerMode] Using same last agreed time 1.5"));
}

void TestWordAgreement::absentResultIsKept() {
  AudioModelManager m;
  m.resetTranscriptionState();
  m.applyWordAgreement(resultOfWords(words({"a", "b"})), 16000);
  // An absent result is still recorded in the history, but it does not replace the previous result
  // or the hypothesis.
  m.applyWordAgreement(std::nullopt, 16000);
  QCOMPARE(m.eagerResults().size(), 2);
  QVERIFY(!m.eagerResults().last().has_value());
  QVERIFY(m.prevResult().has_value());
  QCOMPARE(m.hypothesisWords().size(), 2);
}

// A fallback is printed only when the text gets shorter in characters and the count changes. A
// longer text with a new count, or a shorter one with the same count, prints nothing.
void TestWordAgreement::eagerProgressReports_data() {
  QTest::addColumn<QString>("before");
  QTest::addColumn<int>("fallbacksBefore");
  QTest::addColumn<QString>("text");
  QTest::addColumn<int>("fallbacks");
  QTest::addColumn<QStringList>("printed");
  QTest::newRow("growing text") << " a" << 0 << " ab" << 0 << QStringList{};
  QTest::newRow("shorter, same count") << " abc" << 1 << " x" << 1 << QStringList{};
  QTest::newRow("shorter, new count") << " abc" << 0 << " x" << 2 << QStringList{"Fallback occured: 2"};
  QTest::newRow("longer, new count") << " a" << 0 << " abc" << 1 << QStringList{};
  // Four UTF-16 units but three characters.
  QTest::newRow("combining mark counts once")
      << " abc" << 0 << QString::fromUtf8(" x\u0301y") << 1 << QStringList{"Fallback occured: 1"};
}

void TestWordAgreement::eagerProgressReports() {
  QFETCH(QString, before);
  QFETCH(int, fallbacksBefore);
  QFETCH(QString, text);
  QFETCH(int, fallbacks);
  QFETCH(QStringList, printed);
  AudioModelManager m;
  m.setCurrentText(before);
  m.updateStatistics([&](TranscriptionStatistics& s) {
    s.currentFallbacks = fallbacksBefore;
    // Four loops beforehand, so one report should leave five.
    s.currentDecodingLoops = 4;
  });
  TranscriptionProgress p;
  p.text = text;
  p.fallbacks = fallbacks;
  StdoutCapture out;
  m.eagerProgressHandler(p);
  QCOMPARE(out.lines(), printed);
  QCOMPARE(m.currentText(), text);
  QCOMPARE(m.statistics().currentFallbacks, fallbacks);
  QCOMPARE(m.statistics().currentDecodingLoops, 5);
}

// Two identical four-word passes confirm " a b". The transcript is built only from segments, which
// eager mode never fills.
void TestWordAgreement::eagerTranscriptIsEmpty() {
  AudioModelManager m;
  m.resetTranscriptionState();
  m.applyWordAgreement(resultOfWords(words({"a", "b", "c", "d"})), 16000);
  m.applyWordAgreement(resultOfWords(words({"a", "b", "c", "d"})), 16000);
  QCOMPARE(m.confirmedText(), QStringLiteral(" a b"));
  QCOMPARE(m.transcriptText(), QString());
}

void TestWordAgreement::eagerModeNeedsWordTimings() {
  AudioModelManager m;
  m.setSpeechEngine(SpeechEngine::create(SpeechEngine::Config{}));  // no model loaded
  // Two seconds of silence sent to an engine that has no model.
  const auto result = m.transcribeWithWordAgreement(std::vector<float>(32000, 0.0f));
  // A value that holds no result: this is not an error, but the message is put into the confirmed
  // text and nothing is recorded in the history.
  QVERIFY(result.hasValue());
  QVERIFY(!result.value().has_value());
  QCOMPARE(
      m.confirmedText(),
      QStringLiteral("Eager mode requires word timestamps, which are not supported by the current model."));
  QVERIFY(m.eagerResults().isEmpty());
}

void TestWordAgreement::transcriptJoinsSegments() {
  AudioModelManager m;
  QCOMPARE(m.transcriptText(), QString());
  m.setConfirmedSegments({segment(0, 1, QStringLiteral(" one")), segment(1, 2, QStringLiteral(" two"))});
  m.setUnconfirmedSegments({segment(2, 3, QStringLiteral(" three"))});
  // Confirmed segments come first, then unconfirmed ones, joined by newlines with no trailing
  // newline.
  QCOMPARE(m.transcriptText(), QStringLiteral(" one\n two\n three"));
}

void TestWordAgreement::commitMovesPendingText() {
  AudioModelManager m;
  m.setConfirmedSegments({segment(0, 1, QStringLiteral(" one"))});
  m.setUnconfirmedSegments({segment(1, 2, QStringLiteral(" two"))});
  m.setConfirmedText(QStringLiteral(" a"));
  m.setHypothesisText(QStringLiteral(" b"));
  // With true, the commit moves unconfirmed segments to confirmed and appends the hypothesis to
  // the confirmed text.
  m.endRecording(true);
  // The commit runs in a later turn: the transcript read right away still
  // holds the unconfirmed segment.
  QCOMPARE(m.unconfirmedSegments().size(), 1);
  QCOMPARE(m.transcriptText(), QStringLiteral(" one\n two"));
  QTRY_VERIFY(m.unconfirmedSegments().isEmpty());
  QCOMPARE(m.confirmedSegments().size(), 2);
  QCOMPARE(m.confirmedText(), QStringLiteral(" a b"));
  QCOMPARE(m.hypothesisText(), QString());
  // The transcript is unchanged because the same segments are now all confirmed.
  QCOMPARE(m.transcriptText(), QStringLiteral(" one\n two"));
  // Unlike endRecording(false), no final transcription task is started.
  QVERIFY(!m.transcribeTask());
}

QTEST_MAIN(TestWordAgreement)
#include "tst_word_agreement.moc"
