// A dictation run from a real audio source: speech played into PulseAudio's
// null sink "mic_feed" is heard on its remapped monitor "virtual_mic", which
// Qt Multimedia records; the realtime loop decodes it with a tiny model.
#include <QAudioDevice>
#include <QMediaDevices>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "DictationFixtures.h"
#include "dictation/AudioModelManager.h"

using namespace DictationFixtures;

class TestDictationMicrophone : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanupTestCase();
  void dictationHearsTheMicrophone();
  void stopDuringStartLeavesMicrophoneClosed();
  void startWithoutDevice();

 private:
  std::unique_ptr<AudioModelManager> m_manager;
  QTemporaryDir m_dir;
  QString m_wav;
};

void TestDictationMicrophone::initTestCase() {
  if (QMediaDevices::audioInputs().isEmpty())
    QSKIP("No audio input: Qt Multimedia does not reach a sound server (run under scripts/with-desktop)");
  m_wav = speakToWav(
      QStringLiteral("Testing the microphone. One, two, three. The quick brown fox jumps over the lazy dog."),
      m_dir.filePath(QStringLiteral("speech.wav")));
  QVERIFY(!m_wav.isEmpty());
  m_manager = std::make_unique<AudioModelManager>();
  QVERIFY(loadTinyModel(*m_manager));
}

void TestDictationMicrophone::cleanupTestCase() { m_manager.reset(); }

void TestDictationMicrophone::dictationHearsTheMicrophone() {
  // Random weights: keep each pass short.
  changeOptions(*m_manager, [](DictationOptions& o) {
    o.sampleLength = 24;
    o.fallbackCount = 0;
    o.selectedAudioInput = QMediaDevices::defaultAudioInput().description();
  });
  m_manager->resetTranscriptionState();
  OffThreadWrites offThread(*m_manager);
  m_manager->beginRecording(true);
  QTRY_VERIFY_WITH_TIMEOUT(m_manager->isRecording(), 10000);
  QVERIFY(m_manager->isTranscribing());
  QVERIFY(m_manager->transcriptionTask());
  bool listed = false;
  const QList<AudioInputDevice> devices = m_manager->audioDevices().value_or(QList<AudioInputDevice>());
  for (const AudioInputDevice& d : devices) listed |= d.name == m_manager->options().selectedAudioInput;
  QVERIFY(listed);

  QProcess play;
  play.start(QStringLiteral("paplay"), {QStringLiteral("--device=mic_feed"), m_wav});
  QVERIFY(play.waitForFinished(60000));
  QCOMPARE(play.exitCode(), 0);

  // Voice was heard and at least one pass decoded it.
  QTRY_VERIFY_WITH_TIMEOUT(
      m_manager->statistics().lastBufferSize > 16000 && m_manager->statistics().totalInferenceTime > 0,
      60000);
  QVERIFY(m_manager->statistics().currentDecodingLoops > 0);
  QVERIFY(m_manager->statistics().bufferSeconds > 2.0);
  float loudest = 0;
  for (float e : m_manager->statistics().bufferEnergy) loudest = qMax(loudest, e);
  QVERIFY(loudest > float(m_manager->options().silenceThreshold));

  m_manager->endRecording(true);
  QVERIFY(!m_manager->isRecording());
  QVERIFY(m_manager->transcriptionTask()->isCancelled());
  QVERIFY(m_manager->waitForTasks(60000));
  QVERIFY(m_manager->transcriptionTask()->isFinished());
  // The start task, the loop and the recorder hand their writes to the GUI thread.
  QCOMPARE(offThread.count(), 0);
  // The stop commits what the passes found: a transcript from the heard speech.
  QCoreApplication::processEvents();
  QVERIFY(m_manager->unconfirmedSegments().isEmpty());
  QVERIFY(!m_manager->confirmedSegments().isEmpty());
  QVERIFY(!m_manager->transcriptText().trimmed().isEmpty());
}

void TestDictationMicrophone::stopDuringStartLeavesMicrophoneClosed() {
  changeOptions(*m_manager, [](DictationOptions& o) {
    o.selectedAudioInput = QMediaDevices::defaultAudioInput().description();
  });
  m_manager->resetTranscriptionState();
  // The stop arrives in the same turn, before the start task has opened the device.
  m_manager->beginRecording(true);
  m_manager->endRecording(true);
  QVERIFY(m_manager->waitForTasks(60000));
  QCoreApplication::processEvents();
  QVERIFY(!m_manager->isRecording());
  QVERIFY(!m_manager->isTranscribing());
  QVERIFY(!m_manager->speechEngine()->audioProcessor().isRecording());
}

// Listing the devices needs the sound server, so this lives here.
void TestDictationMicrophone::startWithoutDevice() {
  // "None" names no device: the start ends before recording.
  m_manager->resetTranscriptionState();
  changeOptions(*m_manager, [](DictationOptions& o) { o.selectedAudioInput = QStringLiteral("None"); });
  const auto earlierLoop = m_manager->transcriptionTask();
  LogCapture log;
  StdoutCapture out;
  m_manager->beginRecording(true);
  QVERIFY(m_manager->waitForTasks());
  // The failed start is reported nowhere.
  QCOMPARE(out.lines(), QStringList{});
  QCOMPARE(log.all(), QStringList{});
  QVERIFY(!m_manager->isRecording());
  QVERIFY(!m_manager->isTranscribing());
  QVERIFY(m_manager->transcriptionTask() == earlierLoop);  // no loop started
  QVERIFY(m_manager->audioDevices().has_value());
}

QTEST_MAIN(TestDictationMicrophone)
#include "tst_dictation_microphone.moc"
