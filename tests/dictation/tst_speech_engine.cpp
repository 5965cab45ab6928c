// The speech engine over whisper.cpp: its text helpers, the voice check, and
// transcription of espeak speech with a tiny random model (the text is
// arbitrary; the windows, reports, early stops and word timings are not).
#include <whisper.h>

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "DictationFixtures.h"
#include "dictation/SpeechEngine.h"

using namespace DictationFixtures;

// One engine, loaded once in initTestCase, serves every transcription test; the static helpers are
// tested without it, and badModelFailsToLoad builds engines of its own.
class TestSpeechEngine : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();

  void compressionRatio_data();
  void compressionRatio();
  void wordAgreement_data();
  void wordAgreement();
  void mergeResults();
  void formatSegmentsAndMembership();
  void voiceCheck_data();
  void voiceCheck();
  void relativeEnergy();
  void recommendedModels_data();
  void recommendedModels();
  void formatModelFiles();

  void transcribeReportsEveryToken();
  void stopAnswerEndsTheWindow();
  void sampleLengthBoundsAWindow();
  void prefixTokensLeadTheText();
  void wordTimingsCoverTheText();
  void clipStartPastTheEnd();
  void cancelStopsWithAnError();
  void badModelFailsToLoad_data();
  void badModelFailsToLoad();

 private:
  // Decoding settings shared by the transcription tests, which copy and adjust them.
  DecodingOptions options() const;
  QTemporaryDir m_dir;
  QString m_modelFile;
  std::shared_ptr<SpeechEngine> m_engine;
  // Mono speech samples at 16000 per second, as the duration arithmetic below assumes.
  std::vector<float> m_speech;
};

void TestSpeechEngine::initTestCase() {
  // The model sits in a folder named like the tiny model, and that folder is what the engine is
  // pointed at.
  m_modelFile = makeTinyWhisper(m_dir.filePath(QStringLiteral("openai_whisper-tiny/ggml-model.bin")));
  QVERIFY(!m_modelFile.isEmpty());
  m_speech =
      speak(QStringLiteral("Hello world. This is a test of the dictation engine, spoken by a machine."));
  // More than two seconds of speech at 16000 samples per second.
  QVERIFY(m_speech.size() > 16000 * 2);
  QString error;
  m_engine = SpeechEngine::create(SpeechEngine::Config{}, &error);
  QVERIFY2(m_engine, qPrintable(error));
  QCOMPARE(m_engine->modelState(), SpeechModelState::unloaded);
  m_engine->setModelFolder(QFileInfo(m_modelFile).absolutePath());
  // prewarmModels and loadModels return an optional error that is empty on success; the state goes
  // from unloaded to prewarmed to loaded.
  const auto prewarm = m_engine->prewarmModels();
  // The message is read only when there is an error, so an empty optional is never dereferenced.
  QVERIFY2(!prewarm, prewarm ? qPrintable(prewarm->message) : "");
  QCOMPARE(m_engine->modelState(), SpeechModelState::prewarmed);
  QVERIFY(!m_engine->loadModels(false));
  QCOMPARE(m_engine->modelState(), SpeechModelState::loaded);
  QVERIFY(m_engine->supportsWordTimestamps());
}

DecodingOptions TestSpeechEngine::options() const {
  DecodingOptions o;
  o.wordTimestamps = true;
  o.withoutTimestamps = true;
  o.skipSpecialTokens = true;
  o.language = QStringLiteral("en");
  // Random weights fail every fallback check; one attempt per window keeps it quick.
  o.temperatureFallbackCount = 0;
  // Caps the tokens in one window; sampleLengthBoundsAWindow shows a cap of 4 holding.
  o.sampleLength = 60;
  return o;
}

// A single token repeated 61 times and a three-token cycle both score above 2.4; varied tokens
// stay below it, and an empty list scores 0.
void TestSpeechEngine::compressionRatio_data() {
  QTest::addColumn<QVector<int>>("tokens");
  QTest::addColumn<bool>("aboveThreshold");
  QVector<int> repeated(61, 318);
  QVector<int> distinct;
  // % binds tighter than +, so each value is 1000 plus i*7919 mod 40000: i=1 gives 8919, i=2 gives
  // 16838, and so on, with no two alike.
  for (int i = 0; i < 61; ++i) distinct.append(1000 + i * 7919 % 40000);
  QTest::newRow("one token repeated") << repeated << true;
  QTest::newRow("a short cycle") << QVector<int>{5, 6, 7, 5, 6, 7, 5, 6, 7, 5, 6,
                                                 7, 5, 6, 7, 5, 6, 7, 5, 6, 7}
                                 << true;
  QTest::newRow("distinct tokens") << distinct << false;
}

void TestSpeechEngine::compressionRatio() {
  QFETCH(QVector<int>, tokens);
  QFETCH(bool, aboveThreshold);
  QCOMPARE(SpeechEngine::compressionRatio(tokens) > 2.4f, aboveThreshold);
  QCOMPARE(SpeechEngine::compressionRatio({}), 0.0f);
}

// Words are compared without case, outer blanks or punctuation; a hyphen counts as a blank, runs
// of blanks collapse, and the count stops at the first mismatch or at the end of the shorter list.
void TestSpeechEngine::wordAgreement_data() {
  QTest::addColumn<QStringList>("first");
  QTest::addColumn<QStringList>("second");
  QTest::addColumn<int>("common");
  QTest::newRow("same words") << QStringList{" one", " two", " three"} << QStringList{" one", " two", " four"}
                              << 2;
  QTest::newRow("case and blanks") << QStringList{" Hello", " World"} << QStringList{"hello ", "\nworld"}
                                   << 2;
  QTest::newRow("punctuation") << QStringList{" Hello,", " world."} << QStringList{" hello", " world!"} << 2;
  QTest::newRow("hyphen is a blank") << QStringList{" well-known"} << QStringList{" well known"} << 1;
  QTest::newRow("runs of blanks") << QStringList{" a  b"} << QStringList{" a b"} << 1;
  QTest::newRow("differs at once") << QStringList{" yes", " no"} << QStringList{" no", " no"} << 0;
  QTest::newRow("second longer") << QStringList{" a"} << QStringList{" a", " b", " c"} << 1;
  QTest::newRow("empty") << QStringList{} << QStringList{" a"} << 0;
}

void TestSpeechEngine::wordAgreement() {
  QFETCH(QStringList, first);
  QFETCH(QStringList, second);
  QFETCH(int, common);
  QList<TimedWord> a, b;
  for (int i = 0; i < first.size(); ++i) a.append(word(first[i], float(i)));
  // The second list's times are shifted by 0.5, so the equality checks can tell which list's words
  // the prefix holds.
  for (int i = 0; i < second.size(); ++i) b.append(word(second[i], float(i) + 0.5f));
  const auto prefix = SpeechEngine::findLongestCommonPrefix(a, b);
  QCOMPARE(prefix.size(), common);
  // The prefix carries the second list's words and timings.
  QCOMPARE(prefix, b.mid(0, common));
  // The suffix is the rest of the second list after the shared part: in "same words" that is ["
  // four"].
  QCOMPARE(SpeechEngine::findLongestDifferentSuffix(a, b), b.mid(common));
}

void TestSpeechEngine::mergeResults() {
  SpeechResult a = resultOfWords({word(" one", 0), word(" two", 1)});
  a.timings = {100, 101, 0.5, 1, 10, 2};
  a.language = QStringLiteral("en");
  SpeechResult b = resultOfWords({word(" three", 2)});
  b.timings = {99, 102, 0.25, 2, 5, 1};
  // The nullopt result is skipped; texts are joined with a space and segment ids renumbered, so
  // b's segment becomes id 1.
  const SpeechResult merged = SpeechEngine::mergeTranscriptionResults({a, std::nullopt, b});
  QCOMPARE(merged.text, QStringLiteral(" one two  three"));
  QCOMPARE(merged.segments.size(), 2);
  QCOMPARE(merged.segments[1].id, 1);
  QCOMPARE(merged.language, QStringLiteral("en"));
  // The checked values are the smaller start values, 99 and 101, and the sums 1+2, 10+5 and 2+1.
  QCOMPARE(merged.timings.pipelineStart, 99.0);
  QCOMPARE(merged.timings.firstTokenTime, 101.0);
  QCOMPARE(merged.timings.fullPipeline, 3.0);
  QCOMPARE(merged.timings.totalDecodingLoops, 15.0);
  QCOMPARE(merged.timings.totalEncodingRuns, 3.0);
  // Confirmed words make the text.
  const SpeechResult confirmed =
      SpeechEngine::mergeTranscriptionResults({a}, QList<TimedWord>{word(" x", 0), word(" y", 1)});
  // When confirmed words are given, the text is built from them instead of from the results.
  QCOMPARE(confirmed.text, QStringLiteral(" x y"));
  QCOMPARE(SpeechEngine::mergeTranscriptionResults({}).segments.size(), 0);
}

void TestSpeechEngine::formatSegmentsAndMembership() {
  const QList<SpeechSegment> segments{segment(0, 1.5f, QStringLiteral(" first")),
                                      segment(1.5f, 3, QStringLiteral(" second"))};
  QCOMPARE(SpeechEngine::formatSegments(segments, false),
           (QStringList{QStringLiteral(" first"), QStringLiteral(" second")}));
  // With timings, each line begins "[start --> end]" to two decimals, and the segment's own
  // leading space then gives two spaces.
  QCOMPARE(SpeechEngine::formatSegments(segments, true).first(), QStringLiteral("[0.00 --> 1.50]  first"));
  // Membership goes by start time: a segment at 1.5 is found despite other text, while " second"
  // starting at 2 is not.
  QVERIFY(SpeechEngine::segmentIn(segment(1.5f, 9, QStringLiteral("other text")), segments));
  QVERIFY(!SpeechEngine::segmentIn(segment(2, 3, QStringLiteral(" second")), segments));
}

void TestSpeechEngine::voiceCheck_data() {
  QTest::addColumn<QVector<float>>("energy");
  QTest::addColumn<float>("seconds");
  QTest::addColumn<bool>("voice");
  QTest::newRow("silence") << QVector<float>(30, 0.1f) << 2.0f << false;
  // The single loud buffer is the last of 21, inside the 11 buffers that 1.1 s covers.
  QTest::newRow("loud in the new audio") << (QVector<float>(20, 0.0f) << 0.8f) << 1.1f << true;
  // Only the buffers of the new seconds count: 1.1 s are the last 11 buffers.
  QTest::newRow("loud before the new audio")
      << (QVector<float>{0.9f} + QVector<float>(11, 0.0f)) << 1.1f << false;
  // A buffer counts as voice only when its energy is strictly above the threshold.
  QTest::newRow("at the threshold is quiet") << QVector<float>(12, 0.3f) << 1.1f << false;
  QTest::newRow("no buffers") << QVector<float>{} << 1.5f << false;
}

void TestSpeechEngine::voiceCheck() {
  QFETCH(QVector<float>, energy);
  QFETCH(float, seconds);
  QFETCH(bool, voice);
  QCOMPARE(SpeechEngine::isVoiceDetected(energy, seconds, 0.3f), voice);
}

void TestSpeechEngine::relativeEnergy() {
  const std::vector<float> silence(1600, 0.0f), full(1600, 1.0f);
  // A silent buffer scores 0 and a full-scale one scores 1.
  QCOMPARE(AudioRecorder::relativeEnergyOf(silence.data(), silence.size()), 0.0f);
  QCOMPARE(AudioRecorder::relativeEnergyOf(full.data(), full.size()), 1.0f);
  // Speech sits well above the dictation's silence threshold.
  float loudest = 0;
  // Steps of 1600 samples, 0.1 s at 16 kHz; a trailing partial buffer is skipped.
  for (size_t i = 0; i + 1600 <= m_speech.size(); i += 1600)
    loudest = qMax(loudest, AudioRecorder::relativeEnergyOf(m_speech.data() + i, 1600));
  QVERIFY2(loudest > 0.5f, qPrintable(QString::number(loudest)));

  // Whole buffers get an energy each; the recorder keeps every sample.
  AudioRecorder recorder;
  // 2500 samples hold one whole buffer of 1600, leaving 900; adding 700 completes a second buffer,
  // and all 3200 samples are kept.
  recorder.processBuffer(std::vector<float>(2500, 0.5f));
  QCOMPARE(recorder.relativeEnergy().size(), 1);
  recorder.processBuffer(std::vector<float>(700, 0.5f));
  QCOMPARE(recorder.relativeEnergy().size(), 2);
  QCOMPARE(recorder.sampleCount(), 3200);
}

void TestSpeechEngine::recommendedModels_data() {
  QTest::addColumn<double>("gib");
  QTest::addColumn<int>("cores");
  QTest::addColumn<QString>("defaultModel");
  QTest::addColumn<QStringList>("disabledSome");
  QTest::addColumn<QStringList>("enabledSome");
  QTest::newRow("small machine") << 2.0 << 2 << "openai_whisper-tiny"
                                 << QStringList{"openai_whisper-small", "openai_whisper-large-v3"}
                                 << QStringList{"openai_whisper-tiny", "openai_whisper-base"};
  QTest::newRow("this kind of machine") << 24.0 << 8 << "openai_whisper-base" << QStringList{}
                                        << QStringList{"openai_whisper-large-v3", "openai_whisper-medium"};
  QTest::newRow("much memory, two cores")
      << 24.0 << 2 << "openai_whisper-tiny" << QStringList{"openai_whisper-large-v3"}
      << QStringList{"openai_whisper-medium"};
}

void TestSpeechEngine::recommendedModels() {
  QFETCH(double, gib);
  QFETCH(int, cores);
  QFETCH(QString, defaultModel);
  QFETCH(QStringList, disabledSome);
  QFETCH(QStringList, enabledSome);
  // GiB are converted to bytes in double and then cast to qint64, since 24 GiB is 25769803776
  // bytes, beyond int.
  const auto support = SpeechEngine::recommendedModels(qint64(gib * 1024 * 1024 * 1024), cores);
  QCOMPARE(support.defaultModel, defaultModel);
  for (const QString& m : disabledSome) QVERIFY2(support.disabled.contains(m), qPrintable(m));
  for (const QString& m : enabledSome) QVERIFY2(!support.disabled.contains(m), qPrintable(m));
  // Whatever the machine, the default model is never among the disabled ones.
  QVERIFY(!support.disabled.contains(support.defaultModel));
}

void TestSpeechEngine::formatModelFiles() {
  // The dot-prefixed partial download is dropped, the trailing slash stripped and the duplicate
  // removed, while first-seen order is kept.
  QCOMPARE(SpeechEngine::formatModelFiles(
               {QStringLiteral("openai_whisper-tiny"), QStringLiteral(".openai_whisper-base.download-1"),
                QStringLiteral("openai_whisper-small/"), QStringLiteral("openai_whisper-tiny")}),
           (QStringList{QStringLiteral("openai_whisper-tiny"), QStringLiteral("openai_whisper-small")}));
}

void TestSpeechEngine::transcribeReportsEveryToken() {
  QList<TranscriptionProgress> reports;
  // Returning nullopt from the callback lets decoding go on.
  const auto results = m_engine->transcribe(m_speech, options(), [&](const TranscriptionProgress& p) {
    reports.append(p);
    return std::nullopt;
  });
  QVERIFY2(results.hasValue(), results.hasValue() ? "" : qPrintable(results.error().message));
  QCOMPARE(results.value().size(), 1);
  QVERIFY(!reports.isEmpty());
  // Within one attempt of a window each report holds one more step.
  for (int i = 1; i < reports.size(); ++i) {
    const auto& a = reports[i - 1];
    const auto& b = reports[i];
    QVERIFY(b.windowId >= a.windowId);
    if (b.windowId == a.windowId && b.fallbacks == a.fallbacks) QVERIFY(b.tokens.size() >= a.tokens.size());
    QVERIFY(b.avgLogprob.has_value());
  }
  const SpeechResult& r = results.value().first();
  QVERIFY(r.timings.totalEncodingRuns >= 1);
  // Each decoding step sends exactly one report, so the loop count equals the number of reports.
  QCOMPARE(int(r.timings.totalDecodingLoops), reports.size());
  QVERIFY(r.timings.fullPipeline > 0);
  QVERIFY(r.timings.firstTokenTime >= r.timings.pipelineStart);
}

void TestSpeechEngine::stopAnswerEndsTheWindow() {
  QList<TranscriptionProgress> reports;
  const auto results = m_engine->transcribe(m_speech, options(), [&](const TranscriptionProgress& p) {
    reports.append(p);
    // Returning false ends the current attempt after its first token.
    return false;
  });
  QVERIFY(results.hasValue());
  QVERIFY(!reports.isEmpty());
  // Each attempt stops at its first report, so no text outgrows one token.
  for (const auto& p : reports) QCOMPARE(p.tokens.size(), 1);
  // Tokens numbered from eot upward are not counted as text in the check below.
  const int eot = 50257;
  for (const SpeechSegment& s : results.value().first().segments) {
    int text = 0;
    for (int t : s.tokens) text += t < eot ? 1 : 0;
    QVERIFY2(text <= 1, qPrintable(s.text));
  }
}

void TestSpeechEngine::sampleLengthBoundsAWindow() {
  DecodingOptions o = options();
  o.sampleLength = 4;
  int longest = 0;
  // Records the longest token list any report carried, which must stay within the cap of 4.
  const auto results = m_engine->transcribe(m_speech, o, [&](const TranscriptionProgress& p) {
    longest = qMax(longest, int(p.tokens.size()));
    return std::nullopt;
  });
  QVERIFY(results.hasValue());
  QVERIFY(longest > 0);
  QVERIFY2(longest <= 4, qPrintable(QString::number(longest)));
}

void TestSpeechEngine::prefixTokensLeadTheText() {
  // Two tokens of the vocabulary's words; the first window must begin with them.
  DecodingOptions o = options();
  o.prefixTokens = {282, 284};  // " hello", " world"
  QString firstReport;
  const auto results = m_engine->transcribe(m_speech, o, [&](const TranscriptionProgress& p) {
    // The first report holding two tokens holds just the prefix, which must decode to " hello
    // world".
    if (p.tokens.size() == 2 && firstReport.isEmpty()) firstReport = p.text;
    return std::nullopt;
  });
  QVERIFY(results.hasValue());
  QCOMPARE(firstReport, QStringLiteral(" hello world"));
  const QList<TimedWord> words = SpeechEngine::allWords(results.value().first());
  QVERIFY(words.size() >= 2);
  QCOMPARE(words[0].word, QStringLiteral(" hello"));
  QCOMPARE(words[1].word, QStringLiteral(" world"));
  // Each word keeps the token ids it came from.
  QCOMPARE(words[0].tokens, QVector<int>{282});
}

void TestSpeechEngine::wordTimingsCoverTheText() {
  const float duration = float(m_speech.size()) / 16000.0f;
  DecodingOptions o = options();
  // Decoding starts at the one-second mark, so every segment must begin at 1 s or later, within
  // 0.01 s.
  o.clipTimestamps = {1.0f};
  const auto results = m_engine->transcribe(m_speech, o);
  QVERIFY(results.hasValue());
  const SpeechResult& r = results.value().first();
  QVERIFY(!r.segments.isEmpty());
  for (const SpeechSegment& s : r.segments) {
    QVERIFY(s.start >= 1.0f - 0.01f);
    QVERIFY(s.end <= duration);
    // The words of each segment rebuild its text exactly.
    QCOMPARE(SpeechEngine::joinedWords(s.words), s.text);
    for (const TimedWord& w : s.words) {
      QVERIFY(w.start <= w.end);
      QVERIFY(w.end <= duration);
      QVERIFY(!w.tokens.isEmpty());
    }
  }
}

void TestSpeechEngine::clipStartPastTheEnd() {
  DecodingOptions o = options();
  // A start one second past the end of the audio yields one result with no segments, not an error.
  o.clipTimestamps = {float(m_speech.size()) / 16000.0f + 1};
  const auto results = m_engine->transcribe(m_speech, o);
  QVERIFY(results.hasValue());
  QCOMPARE(results.value().size(), 1);
  QVERIFY(results.value().first().segments.isEmpty());
}

void TestSpeechEngine::cancelStopsWithAnError() {
  const auto cancelled = m_engine->transcribe(m_speech, options(), [&](const TranscriptionProgress&) {
    // Cancelling from inside the callback makes transcribe end with a cancelled error.
    m_engine->cancelTranscriptions();
    return std::nullopt;
  });
  QVERIFY(!cancelled.hasValue());
  QCOMPARE(cancelled.error().kind, SpeechError::Kind::cancelled);
  // The next transcription is not affected.
  QVERIFY(m_engine->transcribe(m_speech, options()).hasValue());
}

// Each row fails differently: random bytes, a model cut in half, one cut at 100000 bytes, a 32-bit
// field after the first four bytes set to 1<<30, and an empty file.
void TestSpeechEngine::badModelFailsToLoad_data() {
  QTest::addColumn<QByteArray>("content");
  QFile f(m_modelFile);
  QVERIFY(f.open(QIODevice::ReadOnly));
  const QByteArray whole = f.readAll();
  QTest::newRow("random bytes") << QByteArray(4096, '\x5a');
  QTest::newRow("cut in the tensors") << whole.left(whole.size() / 2);
  QTest::newRow("cut in the vocabulary") << whole.left(100000);
  QByteArray huge = whole.left(4096);
  const qint32 vocab = 1 << 30;
  memcpy(huge.data() + 4, &vocab, 4);
  QTest::newRow("absurd header") << huge;
  QTest::newRow("empty") << QByteArray();
}

void TestSpeechEngine::badModelFailsToLoad() {
  QFETCH(QByteArray, content);
  QTemporaryDir dir;
  QFile f(dir.filePath(QStringLiteral("ggml-model.bin")));
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write(content);
  f.close();
  // No error pointer is passed here; the bad file is found only by prewarmModels.
  auto engine = SpeechEngine::create(SpeechEngine::Config{});
  engine->setModelFolder(dir.path());
  const auto error = engine->prewarmModels();
  QVERIFY(error.has_value());
  QVERIFY(!error->message.isEmpty());
  // A failed prewarm leaves the engine unloaded; loadModels then fails as well, and so does
  // transcribe.
  QCOMPARE(engine->modelState(), SpeechModelState::unloaded);
  QVERIFY(engine->loadModels(false).has_value());
  QCOMPARE(engine->modelState(), SpeechModelState::unloaded);
  QVERIFY(!engine->transcribe(m_speech, options()).hasValue());
}

// These tests need no GUI application.
QTEST_GUILESS_MAIN(TestSpeechEngine)
#include "tst_speech_engine.moc"
