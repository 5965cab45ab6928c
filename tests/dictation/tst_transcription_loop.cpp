// The live transcription loop of the dictation manager over a loaded tiny
// model: when a step decodes, segment confirmation, the live text of the
// progress reports, the early-stop rules, the eager pass and the final pass.
#include <QDir>
#include <QFile>
#include <QtTest>
#include <memory>

#include "DictationFixtures.h"
#include "dictation/AudioModelManager.h"

using namespace DictationFixtures;

namespace {

// One scripted progress report: the text, the fallback count, and the window id that
// liveTextOfReports copies into TranscriptionProgress::windowId.
struct Report {
  QString text;
  int fallbacks;
  int window;
};

}  // namespace

// Lets QFETCH carry a list of reports and a transcription mode through the data rows.
Q_DECLARE_METATYPE(QList<Report>)
Q_DECLARE_METATYPE(TranscriptionMode)

class TestTranscriptionLoop : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanupTestCase();
  void init();
  void cleanup();

  void stepDecodesOnlyPastOneSecond_data();
  void stepDecodesOnlyPastOneSecond();
  void silenceKeepsAccumulating();
  void segmentConfirmation_data();
  void segmentConfirmation();
  void liveTextOfReports_data();
  void liveTextOfReports();
  void earlyStopRules_data();
  void earlyStopRules();
  void eagerPassesAgreeOverSteps();
  void finalPassCommits();

 private:
  // Samples fed through processBuffer build up in this recorder until a step consumes them; init
  // empties it before every test.
  AudioRecorder& recorder() { return m_manager->speechEngine()->audioProcessor(); }
  std::unique_ptr<AudioModelManager> m_manager;
  // Created fresh in each init; cleanup requires it to have seen no property writes off the GUI
  // thread.
  std::unique_ptr<OffThreadWrites> m_offThread;
  // Synthesised once for the whole case and cut into prefixes by the rows, so it must hold more
  // than three seconds at 16000 samples per second.
  std::vector<float> m_speech;
};

void TestTranscriptionLoop::initTestCase() {
  m_speech = speak(QStringLiteral("One two three four five. The quick brown fox jumps over the lazy dog."));
  QVERIFY(m_speech.size() > 3 * 16000);
  m_manager = std::make_unique<AudioModelManager>();
  // The model loads once and is shared by every test; init resets the state and options instead of
  // reloading it.
  QVERIFY(loadTinyModel(*m_manager));
}

void TestTranscriptionLoop::cleanupTestCase() { m_manager.reset(); }

void TestTranscriptionLoop::init() {
  // Reports an earlier pass posted land before the reset, not after it.
  QCoreApplication::processEvents();
  // Clears segments, text and statistics that the previous test left behind, after its stray
  // reports have landed.
  m_manager->resetTranscriptionState();
  m_manager->setTranscriptionMode(TranscriptionMode::streaming);
  changeOptions(*m_manager, [](DictationOptions& o) {
    o.useVAD = true;
    o.enableEagerDecoding = false;
    // Random weights rarely end a window by themselves; short windows keep each pass quick.
    o.sampleLength = 24;
    o.fallbackCount = 0;
  });
  // Without this, audio fed by the previous test would count toward the next step's buffer size.
  recorder().purgeAudioSamples();
  m_offThread = std::make_unique<OffThreadWrites>(*m_manager);
}

void TestTranscriptionLoop::cleanup() {
  // Waits for queued work to finish first, so the off-thread count covers everything the test
  // started.
  QVERIFY(m_manager->waitForTasks());
  // Steps, passes and the final pass write properties only on the GUI thread.
  QCOMPARE(m_offThread->count(), 0);
  m_offThread.reset();
}

// The step decodes only when strictly more than 16000 samples (one second) are buffered: 16000
// does not decode and 16001 does. With the voice check on, one second of speech still waits, while
// 40000 samples (2.5 s) decode.
void TestTranscriptionLoop::stepDecodesOnlyPastOneSecond_data() {
  QTest::addColumn<int>("samples");
  QTest::addColumn<bool>("useVAD");
  QTest::addColumn<bool>("decodes");
  QTest::newRow("exactly one second") << 16000 << false << false;
  QTest::newRow("one sample more") << 16001 << false << true;
  QTest::newRow("one second of speech with the voice check") << 16000 << true << false;
  QTest::newRow("speech with the voice check") << 40000 << true << true;
}

void TestTranscriptionLoop::stepDecodesOnlyPastOneSecond() {
  QFETCH(int, samples);
  QFETCH(bool, useVAD);
  QFETCH(bool, decodes);
  // Changes only useVAD and keeps the short windows and other options set in init.
  changeOptions(*m_manager, [&](DictationOptions& o) { o.useVAD = useVAD; });
  recorder().processBuffer(std::vector<float>(m_speech.begin(), m_speech.begin() + samples));
  // The step returns false whether or not it decoded; the statistics and the live text tell the
  // two cases apart.
  QVERIFY(!m_manager->transcribeNewAudio());
  QCOMPARE(m_manager->statistics().lastBufferSize, decodes ? qint64(samples) : 0);
  // A skipped step shows the waiting message, while a decoded step's reports land in a later turn,
  // so the text is still empty here.
  QCOMPARE(m_manager->currentText(), decodes ? QString() : QStringLiteral("Waiting for speech..."));
  if (decodes) {
    QVERIFY(m_manager->statistics().totalInferenceTime > 0);
    QVERIFY(m_manager->statistics().currentEncodingLoops >= 1);
    // Inference time against the whole recording's length, not the new part's.
    QCOMPARE(m_manager->statistics().effectiveRealTimeFactor,
             m_manager->statistics().totalInferenceTime / (double(samples) / 16000.0));
    // Decoding loops are counted by progress reports that arrive in later event-loop turns, hence
    // the polling check.
    QTRY_VERIFY(m_manager->statistics().currentDecodingLoops > 0);
  }
}

// Two seconds of zeros with the voice check on: neither step decodes, and the silence stays
// buffered.
void TestTranscriptionLoop::silenceKeepsAccumulating() {
  recorder().processBuffer(std::vector<float>(16000 * 2, 0.0f));
  QVERIFY(!m_manager->transcribeNewAudio());
  QVERIFY(!m_manager->transcribeNewAudio());
  QCOMPARE(m_manager->statistics().lastBufferSize, 0);
  // The first pass after speech takes all audio since the last pass.
  recorder().processBuffer(m_speech);
  QVERIFY(!m_manager->transcribeNewAudio());
  // The silence is not dropped: the buffer is 32000 samples plus the whole of the speech.
  QCOMPARE(m_manager->statistics().lastBufferSize, qint64(16000 * 2 + m_speech.size()));
  // Nothing new: the step waits.
  QVERIFY(!m_manager->transcribeNewAudio());
  // The figure from the previous pass is left unchanged because this step did not decode.
  QCOMPARE(m_manager->statistics().lastBufferSize, qint64(16000 * 2 + m_speech.size()));
}

// Each row lists segment ends and expects every segment except the last two to be confirmed, as
// long as it ends after the last confirmed end. In "five segments" the starts are 0, 1, 2, 3.5 and
// 4, so 0, 1 and 2 are confirmed and 3.5 is printed. In "last candidate not past the end", the end
// of 3.5 is not greater than the 3.5 already confirmed, so nothing moves. In "candidate already
// confirmed", start 0 appears once, not twice.
void TestTranscriptionLoop::segmentConfirmation_data() {
  QTest::addColumn<QList<float>>("ends");  // one segment per end; each starts at the previous end
  QTest::addColumn<float>("confirmedEndBefore");
  QTest::addColumn<QList<float>>("alreadyConfirmed");  // starts
  QTest::addColumn<QList<float>>("confirmedStarts");
  QTest::addColumn<QList<float>>("unconfirmedStarts");
  QTest::addColumn<QStringList>("printed");
  QTest::newRow("five segments") << QList<float>{1, 2, 3.5f, 4, 5} << 0.0f << QList<float>{}
                                 << QList<float>{0, 1, 2} << QList<float>{3.5f, 4}
                                 << QStringList{"Last confirmed segment end: 3.5"};
  QTest::newRow("two segments") << QList<float>{1, 2} << 0.0f << QList<float>{} << QList<float>{}
                                << QList<float>{0, 1} << QStringList{};
  QTest::newRow("last candidate not past the end")
      << QList<float>{1, 2, 3.5f, 4, 5} << 3.5f << QList<float>{} << QList<float>{} << QList<float>{3.5f, 4}
      << QStringList{};
  QTest::newRow("candidate already confirmed")
      << QList<float>{1, 2, 3, 4} << 0.0f << QList<float>{0} << QList<float>{0, 1} << QList<float>{2, 3}
      << QStringList{"Last confirmed segment end: 2.0"};
}

void TestTranscriptionLoop::segmentConfirmation() {
  QFETCH(QList<float>, ends);
  QFETCH(float, confirmedEndBefore);
  QFETCH(QList<float>, alreadyConfirmed);
  QFETCH(QList<float>, confirmedStarts);
  QFETCH(QList<float>, unconfirmedStarts);
  QFETCH(QStringList, printed);
  // The rows depend on this count: the last two segments always stay unconfirmed.
  QCOMPARE(m_manager->requiredSegmentsForConfirmation(), 2);
  m_manager->setLastConfirmedSegmentEndSeconds(confirmedEndBefore);
  QList<SpeechSegment> confirmed;
  // Each earlier confirmed segment spans one second from its start.
  for (float start : alreadyConfirmed) confirmed.append(segment(start, start + 1, QStringLiteral(" before")));
  m_manager->setConfirmedSegments(confirmed);
  SpeechResult result;
  float start = 0;
  for (float end : ends) {
    result.segments.append(segment(start, end, QStringLiteral(" s%1").arg(start)));
    start = end;
  }
  // 10 loops in 2 s give 5 tokens per second, and 2 s of work on 8 s of audio (16000 * 8 samples)
  // give a real-time factor of 0.25 and a speed factor of 4.
  result.timings.fullPipeline = 2;
  result.timings.totalDecodingLoops = 10;
  result.timings.totalEncodingRuns = 1;

  StdoutCapture out;
  m_manager->plainPassUpdate(result, 16000 * 8);
  QCOMPARE(out.lines(), printed);
  QList<float> gotConfirmed, gotUnconfirmed;
  for (const SpeechSegment& s : m_manager->confirmedSegments()) gotConfirmed.append(s.start);
  for (const SpeechSegment& s : m_manager->unconfirmedSegments()) gotUnconfirmed.append(s.start);
  QCOMPARE(gotConfirmed, confirmedStarts);
  QCOMPARE(gotUnconfirmed, unconfirmedStarts);
  QCOMPARE(m_manager->statistics().tokensPerSecond, 5.0);
  QCOMPARE(m_manager->statistics().effectiveRealTimeFactor, 0.25);
  QCOMPARE(m_manager->statistics().effectiveSpeedFactor, 4.0);
}

// A shorter text in the same window prints the report's fallback count, even when that count is 0
// in recording mode. In streaming, a new window id replaces the text and prints nothing. In
// recording, windows are joined with newlines, and skipped ids (here 1 and 2) add no empty lines.
void TestTranscriptionLoop::liveTextOfReports_data() {
  QTest::addColumn<TranscriptionMode>("mode");
  QTest::addColumn<QList<Report>>("reports");
  QTest::addColumn<QString>("text");
  QTest::addColumn<QStringList>("printed");
  using M = TranscriptionMode;
  QTest::newRow("growing text") << M::streaming << QList<Report>{{" a", 0, 0}, {" ab", 0, 0}} << " ab"
                                << QStringList{};
  QTest::newRow("new window in streaming")
      << M::streaming << QList<Report>{{" abc", 0, 0}, {" x", 0, 1}} << " x" << QStringList{};
  QTest::newRow("fallback") << M::streaming << QList<Report>{{" abc", 0, 0}, {" x", 1, 0}} << " x"
                            << QStringList{"Fallback occured: 1"};
  QTest::newRow("windows joined in recording")
      << M::recording << QList<Report>{{" first", 0, 0}, {" third", 0, 3}} << " first\n third"
      << QStringList{};
  // Four UTF-16 units but three characters: shorter, so a fallback.
  QTest::newRow("combining mark counts once")
      << M::streaming << QList<Report>{{" abc", 0, 0}, {QString::fromUtf8(" x\u0301y"), 1, 0}}
      << QString::fromUtf8(" x\u0301y") << QStringList{"Fallback occured: 1"};
  QTest::newRow("shorter in recording") << M::recording << QList<Report>{{" abc", 0, 2}, {" x", 0, 2}} << " x"
                                        << QStringList{"Fallback occured: 0"};
}

void TestTranscriptionLoop::liveTextOfReports() {
  QFETCH(TranscriptionMode, mode);
  QFETCH(QList<Report>, reports);
  QFETCH(QString, text);
  QFETCH(QStringList, printed);
  m_manager->setTranscriptionMode(mode);
  StdoutCapture out;
  for (const Report& r : reports) {
    TranscriptionProgress p;
    p.text = r.text;
    p.fallbacks = r.fallbacks;
    p.windowId = r.window;
    // When called directly, the handler changes the live text at once, unlike decodingCallback,
    // whose report lands a turn later.
    m_manager->plainProgressHandler(p);
  }
  QCOMPARE(m_manager->currentText(), text);
  QCOMPARE(out.lines(), printed);
  // Each report counts as one decoding loop, and the fallback figure is taken from the last
  // report, not summed.
  QCOMPARE(m_manager->statistics().currentDecodingLoops, reports.size());
  QCOMPARE(m_manager->statistics().currentFallbacks, reports.last().fallbacks);
}

// An empty answer lets decoding go on, and false stops it. The compression check applies only
// above 60 tokens. The log-probability check stops strictly below -1.0 and is skipped when no
// value is present.
void TestTranscriptionLoop::earlyStopRules_data() {
  QTest::addColumn<int>("tokens");
  QTest::addColumn<bool>("repeated");
  QTest::addColumn<std::optional<float>>("avgLogprob");
  QTest::addColumn<std::optional<bool>>("answer");
  QTest::addColumn<QString>("logged");
  const std::optional<float> good = -0.2f, none;
  // goOn is an empty optional and stop holds false, which matches what decodingCallback returns.
  const std::optional<bool> goOn, stop = false;
  QTest::newRow("60 tokens are not checked") << 60 << true << good << goOn << "";
  QTest::newRow("61 repeated tokens")
      << 61 << true << good << stop << "Early stopping due to compression threshold";
  QTest::newRow("61 varied tokens") << 61 << false << good << goOn << "";
  QTest::newRow("low log-probability")
      << 3 << false << std::optional<float>(-1.5f) << stop << "Early stopping due to logprob threshold";
  QTest::newRow("at the log-probability threshold")
      << 3 << false << std::optional<float>(-1.0f) << goOn << "";
  QTest::newRow("no log-probability") << 3 << false << none << goOn << "";
}

void TestTranscriptionLoop::earlyStopRules() {
  QFETCH(int, tokens);
  QFETCH(bool, repeated);
  QFETCH(std::optional<float>, avgLogprob);
  QFETCH(std::optional<bool>, answer);
  QFETCH(QString, logged);
  TranscriptionProgress p;
  // Repeated rows use token 400 every time. Varied rows spread the ids, for example i = 1 gives
  // 8919 and i = 2 gives 16838.
  for (int i = 0; i < tokens; ++i) p.tokens.append(repeated ? 400 : 1000 + (i * 7919) % 40000);
  p.text = QStringLiteral(" words");
  p.avgLogprob = avgLogprob;
  LogCapture log;
  const auto got =
      m_manager->decodingCallback(m_manager->speechEngine(), p, m_manager->plainDecodingOptions(), false);
  QCOMPARE(got, answer);
  const QStringList debug = log.lines(QtDebugMsg).filter(QStringLiteral("Early stopping"));
  QCOMPARE(debug, logged.isEmpty() ? QStringList{} : QStringList{logged});
  // The report also reaches the live text, in a later turn.
  QCOMPARE(m_manager->statistics().currentDecodingLoops, 0);
  QTRY_COMPARE(m_manager->statistics().currentDecodingLoops, 1);
  QCOMPARE(m_manager->currentText(), QStringLiteral(" words"));
}

// With eager decoding on and the voice check off, each half of the speech is decoded by its own
// step.
void TestTranscriptionLoop::eagerPassesAgreeOverSteps() {
  changeOptions(*m_manager, [](DictationOptions& o) {
    o.enableEagerDecoding = true;
    o.useVAD = false;
  });
  LogCapture log;
  StdoutCapture out;
  const size_t half = m_speech.size() / 2;
  recorder().processBuffer(std::vector<float>(m_speech.begin(), m_speech.begin() + long(half)));
  QVERIFY(!m_manager->transcribeNewAudio());
  recorder().processBuffer(std::vector<float>(m_speech.begin() + long(half), m_speech.end()));
  QVERIFY(!m_manager->transcribeNewAudio());
  // The first two printed lines must be exactly these strings.
  QCOMPARE(out.lines().mid(0, 2), (QStringList{QStringLiteral("english"), QStringLiteral("en")}));
  const QStringList info = log.lines(QtInfoMsg);
  const QStringList starts =
      info.filter(QRegularExpression(QStringLiteral("^\\[EagerMode\\] [0-9.]+-[0-9.]+ seconds$")));
  QCOMPARE(starts.size(), 2);
  QVERIFY(starts.first().startsWith(QStringLiteral("[EagerMode] 0.0-")));
  // The second pass compares with the first.
  QCOMPARE(info.filter(QStringLiteral("[EagerMode] Prev ")).size(), 1);
  // Eager passes keep their result for the next comparison and leave both segment lists and the
  // live text empty.
  QVERIFY(m_manager->prevResult().has_value());
  QVERIFY(m_manager->confirmedSegments().isEmpty());
  QVERIFY(m_manager->unconfirmedSegments().isEmpty());
  QCOMPARE(m_manager->currentText(), QString());
  QVERIFY(m_manager->statistics().totalInferenceTime > 0);
}

void TestTranscriptionLoop::finalPassCommits() {
  changeOptions(*m_manager, [](DictationOptions& o) { o.useVAD = false; });
  recorder().processBuffer(m_speech);
  QList<bool> transcribing;
  connect(m_manager.get(), &AudioModelManager::isTranscribingChanged, this,
          [&] { transcribing.append(m_manager->isTranscribing()); });
  // endRecording(false) must start a task, which transcribeTask reports, and isTranscribing must
  // flip on and then off exactly once.
  m_manager->endRecording(false);
  QVERIFY(m_manager->transcribeTask());
  QVERIFY(m_manager->waitForTasks());
  QCOMPARE(transcribing, (QList<bool>{true, false}));
  // The final pass decodes the whole recording as one buffer.
  QCOMPARE(m_manager->statistics().lastBufferSize, qint64(m_speech.size()));
  // The final pass confirms every segment it found, in order, and the
  // transcript holds each of them on a line of its own.
  QVERIFY(m_manager->unconfirmedSegments().isEmpty());
  const QList<SpeechSegment> confirmed = m_manager->confirmedSegments();
  QVERIFY(!confirmed.isEmpty());
  for (qsizetype i = 1; i < confirmed.size(); ++i)
    QVERIFY(confirmed[i - 1].end <= confirmed[i].start + 0.01f);
  const QStringList lines = m_manager->transcriptText().split(QLatin1Char('\n'));
  // One line per confirmed segment, which holds only because the unconfirmed list is empty.
  QCOMPARE(lines.size(), confirmed.size());
  QCOMPARE(lines.last(), confirmed.last().text);
  // The lambda captures the local list by reference, and m_manager outlives this test, so the
  // connection must be removed before returning.
  disconnect(m_manager.get(), &AudioModelManager::isTranscribingChanged, this, nullptr);
}

QTEST_MAIN(TestTranscriptionLoop)
#include "tst_transcription_loop.moc"
