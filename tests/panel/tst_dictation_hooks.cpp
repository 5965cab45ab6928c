// The dictation hooks' own decisions: when a start goes ahead, and what a stop
// leaves on the clipboard.
#include <QClipboard>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QWindow>
#include <QtTest>

#include "dictation/AudioModelManager.h"
#include "panel/DictationHooks.h"
#include "platform/Defaults.h"

class DictationHooksTest : public QObject {
  Q_OBJECT
 private slots:
  void init();
  void start_data();
  void start();
  void stop_data();
  void stop();

 private:
  // Holds the per-row config files; it is removed with the test object.
  QTemporaryDir m_dir;
  std::unique_ptr<Defaults> m_defaults;
};

// init runs before every row, so each row gets an empty Defaults in 1.conf, 2.conf and so on. A
// key one row sets, such as streamTranscript, never reaches the next.
void DictationHooksTest::init() {
  static int run = 0;
  m_defaults = std::make_unique<Defaults>(m_dir.filePath(QStringLiteral("%1.conf").arg(++run)));
}

// Each row breaks one condition of a start: a speech model other than None, a microphone other
// than None, a loaded model, and a panel. Only the first row has them all.
void DictationHooksTest::start_data() {
  QTest::addColumn<QString>("model");  // empty: the key is absent
  QTest::addColumn<QString>("input");
  QTest::addColumn<bool>("loaded");
  QTest::addColumn<bool>("withPanel");
  QTest::addColumn<bool>("starts");
  const QString model = QStringLiteral("openai_whisper-tiny");
  const QString mic = QStringLiteral("virtual_mic");
  QTest::newRow("everything in place") << model << mic << true << true << true;
  QTest::newRow("no speech model chosen") << QString() << mic << true << true << false;
  QTest::newRow("speech model None") << QStringLiteral("None") << mic << true << true << false;
  QTest::newRow("no microphone chosen") << model << QString() << true << true << false;
  QTest::newRow("microphone None") << model << QStringLiteral("None") << true << true << false;
  QTest::newRow("model not loaded") << model << mic << false << true << false;
  QTest::newRow("no transcription panel") << model << mic << true << false << false;
}

void DictationHooksTest::start() {
  QFETCH(QString, model);
  QFETCH(QString, input);
  QFETCH(bool, loaded);
  QFETCH(bool, withPanel);
  QFETCH(bool, starts);
  // An empty column leaves the key unwritten, unlike the rows that store "None".
  if (!model.isEmpty()) m_defaults->setString(QStringLiteral("selectedAudioModel"), model);
  if (!input.isEmpty()) m_defaults->setString(QStringLiteral("selectedAudioInput"), input);
  AudioModelManager manager;
  // prewarmed stands for a model that is not loaded.
  manager.setModelState(loaded ? SpeechModelState::loaded : SpeechModelState::prewarmed);
  // A start begins by clearing what the last recording left.
  manager.setConfirmedText(QStringLiteral("from the last recording"));
  QWindow panel;
  DictationHooks hooks(manager, *m_defaults, QGuiApplication::clipboard());
  if (withPanel) hooks.setTranscriptionPanel(&panel);
  hooks.startRecording();
  // A start that goes ahead clears the confirmed text; a refused one leaves it as set above.
  QCOMPARE(manager.confirmedText().isEmpty(), starts);
  // The panel becomes visible only for a start that went ahead with a panel set.
  QCOMPARE(panel.isVisible(), withPanel && starts);
}

void DictationHooksTest::stop_data() {
  QTest::addColumn<bool>("streamTranscript");
  QTest::addColumn<QStringList>("segments");
  QTest::addColumn<QString>("clipboard");
  // Segments are joined with newlines and keep their leading spaces.
  QTest::newRow("transcript replaces the clipboard")
      << false << QStringList{QStringLiteral(" Hello there."), QStringLiteral(" Second line.")}
      << " Hello there.\n Second line.";
  // No segments still overwrite what the user copied, with empty text.
  QTest::newRow("no recording: an empty transcript") << false << QStringList() << "";
  QTest::newRow("streamTranscript leaves the clipboard alone")
      << true << QStringList{QStringLiteral(" Hello there.")} << "what the user copied";
}

void DictationHooksTest::stop() {
  QFETCH(bool, streamTranscript);
  QFETCH(QStringList, segments);
  QFETCH(QString, clipboard);
  if (streamTranscript) m_defaults->setFlag(QStringLiteral("streamTranscript"), true);
  // A known clipboard text makes a stop that leaves it alone visible.
  QGuiApplication::clipboard()->setText(QStringLiteral("what the user copied"));
  AudioModelManager manager;
  QList<SpeechSegment> confirmed;
  for (const QString& text : segments) {
    SpeechSegment s;
    // Segment ids run from 0 in order.
    s.id = int(confirmed.size());
    s.text = text;
    confirmed << s;
  }
  manager.setConfirmedSegments(confirmed);
  // The stop is tested on a recording that is in progress.
  manager.setIsRecording(true);
  QWindow panel;
  // The panel is shown so that the stop can be seen hiding it.
  panel.show();
  DictationHooks hooks(manager, *m_defaults, QGuiApplication::clipboard());
  hooks.setTranscriptionPanel(&panel);
  hooks.stopRecording();
  QVERIFY(!manager.isRecording());
  QCOMPARE(QGuiApplication::clipboard()->text(), clipboard);
  QVERIFY(!panel.isVisible());

  // Without a panel the stop still ends the recording and fills the clipboard.
  DictationHooks panelless(manager, *m_defaults, QGuiApplication::clipboard());
  // The first stop ended the recording, so it is started again.
  manager.setIsRecording(true);
  panelless.stopRecording();
  QVERIFY(!manager.isRecording());
}

// A full GUI application is needed, since the test uses the clipboard and QWindow.
QTEST_MAIN(DictationHooksTest)
#include "tst_dictation_hooks.moc"
