// The shortcut recorder's decisions, over a service whose backend only
// remembers what it was asked to grab.
#include <QTemporaryDir>
#include <QtTest>

#include "platform/Defaults.h"
#include "platform/HotKeyService.h"
#include "settings/HotKeyRecorderModel.h"

namespace {
// baseKey maps this scan code to backslash whatever key Qt reports, the way a shifted backslash
// key arrives as Key_Bar.
constexpr quint32 kBackslashScanCode = 51;

// Keeps the last grab list it was given and reports a result for each grab at once through
// grabResult. Only the name held in taken gets takenByAnotherProgram.
class RecordingBackend : public HotKeyBackend {
 public:
  QList<HotKeyGrab> grabs;
  QString taken;  // a name whose combination another program holds
  // Each call replaces the whole list, so an empty list means nothing is grabbed.
  void setGrabs(const QList<HotKeyGrab>& g) override {
    grabs = g;
    for (const HotKeyGrab& grab : g)
      emit grabResult(grab.name,
                      grab.name == taken ? HotKeyProblem::takenByAnotherProgram : HotKeyProblem::none);
  }
  int baseKey(int qtKey, quint32 scanCode) const override {
    return scanCode == kBackslashScanCode ? int(Qt::Key_Backslash) : qtKey;
  }
  QStringList grabbedNames() const {
    QStringList names;
    for (const HotKeyGrab& g : grabs) names << g.name;
    return names;
  }
};

// Plain ints, so the data rows can OR modifiers together into the int column.
constexpr int Ctrl = Qt::ControlModifier, Shift = Qt::ShiftModifier, Alt = Qt::AltModifier,
              Meta = Qt::MetaModifier;
}  // namespace

class HotKeyRecorderTest : public QObject {
  Q_OBJECT
 private slots:
  void init();
  void keyPresses_data();
  void keyPresses();
  void grabsPauseWhileRecording();
  void onlyOneRecorderListens();
  void showsWhyAComboDoesNotWork();

 private:
  QTemporaryDir m_dir;
  std::unique_ptr<Defaults> m_defaults;
  RecordingBackend* m_backend = nullptr;
  std::unique_ptr<HotKeyService> m_service;
};

// Qt Test runs init before every test function. The old service is reset first so it goes before
// the Defaults it was built on is replaced.
void HotKeyRecorderTest::init() {
  m_service.reset();
  static int run = 0;
  // The counter gives each run its own config file, so no stored shortcut carries over from an
  // earlier test.
  m_defaults = std::make_unique<Defaults>(m_dir.filePath(QStringLiteral("%1.conf").arg(++run)));
  auto backend = std::make_unique<RecordingBackend>();
  m_backend = backend.get();
  m_backend->taken = QStringLiteral("taken");
  // The service owns the backend after the move; m_backend stays a raw pointer so the tests can
  // read the grabs.
  m_service = std::make_unique<HotKeyService>(*m_defaults, std::move(backend));
  m_service->makeShortcut(HotKeyNames::showFloatingPanel,
                          QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Return));
  m_service->makeShortcut(HotKeyNames::toggleLocalGeneration,
                          QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Backslash));
  // After both key-up handlers are attached, the backend holds two grabs, which
  // grabsPauseWhileRecording counts.
  m_service->onKeyUp(HotKeyNames::showFloatingPanel, [](quint32) {});
  m_service->onKeyUp(HotKeyNames::toggleLocalGeneration, [](quint32) {});
}

void HotKeyRecorderTest::keyPresses_data() {
  QTest::addColumn<int>("key");
  QTest::addColumn<int>("modifiers");
  QTest::addColumn<quint32>("scanCode");
  QTest::addColumn<bool>("stillRecording");
  QTest::addColumn<QString>("stored");  // the stored text afterwards; "(absent)" when untouched
  QTest::addColumn<QString>("problem");
  // The marker that value_or puts in place of a missing stored string; an empty stored string
  // means the shortcut was removed.
  const QString untouched = QStringLiteral("(absent)");
  QTest::newRow("Ctrl+Alt+K") << int(Qt::Key_K) << (Ctrl | Alt) << 0u << false << "Ctrl+Alt+K"
                              << "";
  QTest::newRow("Super+Space") << int(Qt::Key_Space) << Meta << 0u << false << "Meta+Space"
                               << "";
  QTest::newRow("a function key alone") << int(Qt::Key_F7) << 0 << 0u << false << "F7"
                                        << "";
  // Key_Bar with the backslash scan code goes through baseKey, so the stored text names backslash
  // and not the bar key.
  QTest::newRow("Shift+\\ arrives as |, is stored as \\")
      << int(Qt::Key_Bar) << (Ctrl | Alt | Shift) << kBackslashScanCode << false << "Ctrl+Alt+Shift+\\"
      << "";
  // Escape ends recording but leaves the stored value untouched.
  QTest::newRow("Escape cancels") << int(Qt::Key_Escape) << 0 << 0u << false << untouched << "";
  QTest::newRow("Backspace removes") << int(Qt::Key_Backspace) << 0 << 0u << false << ""
                                     << "";
  QTest::newRow("Delete removes") << int(Qt::Key_Delete) << 0 << 0u << false << ""
                                  << "";
  // A bare letter is refused, and recording goes on so the user can try again.
  QTest::newRow("a plain letter is refused")
      << int(Qt::Key_J) << 0 << 0u << true << untouched << "Press the key together with Ctrl, Alt or Super.";
  QTest::newRow("Shift alone is not enough") << int(Qt::Key_J) << Shift << 0u << true << untouched
                                             << "Press the key together with Ctrl, Alt or Super.";
  // This combination already belongs to toggleLocalGeneration, so recording for showFloatingPanel
  // refuses it and keeps listening.
  QTest::newRow("the other name's combination")
      << int(Qt::Key_Backslash) << (Ctrl | Shift) << 0u << true << untouched
      << "Ctrl+Shift+\\ is already used for another action.";
  // Pressing the name's own combination again is accepted and ends recording.
  QTest::newRow("the same combination again")
      << int(Qt::Key_Return) << (Ctrl | Shift) << 0u << false << "Ctrl+Shift+Return"
      << "";
}

void HotKeyRecorderTest::keyPresses() {
  QFETCH(int, key);
  QFETCH(int, modifiers);
  QFETCH(quint32, scanCode);
  QFETCH(bool, stillRecording);
  QFETCH(QString, stored);
  QFETCH(QString, problem);
  HotKeyRecorderModel recorder;
  recorder.setService(m_service.get());
  recorder.setName(HotKeyNames::showFloatingPanel);
  // Before startRecording, the recorder does not consume key presses.
  QVERIFY2(!recorder.handleKey(key, modifiers, scanCode), "not listening yet");
  recorder.startRecording();
  QVERIFY(recorder.handleKey(key, modifiers, scanCode));
  QCOMPARE(recorder.recording(), stillRecording);
  QCOMPARE(m_defaults->string(HotKeyService::defaultsKey(HotKeyNames::showFloatingPanel))
               .value_or(QStringLiteral("(absent)")),
           stored);
  QCOMPARE(recorder.problemText(), problem);
  // The shortcut and grab state are checked only once recording has ended; a removed shortcut
  // leaves no shortcut and no grab for the name.
  if (!stillRecording) {
    QCOMPARE(recorder.hasShortcut(), stored != QString());
    QCOMPARE(m_backend->grabbedNames().contains(HotKeyNames::showFloatingPanel), stored != QString());
  }
}

// While recording, all grabs are released, so pressing the recorded keys cannot fire an action. A
// finished recording grabs again, with the new combination.
void HotKeyRecorderTest::grabsPauseWhileRecording() {
  HotKeyRecorderModel recorder;
  recorder.setService(m_service.get());
  recorder.setName(HotKeyNames::toggleLocalGeneration);
  QCOMPARE(m_backend->grabbedNames().size(), 2);
  recorder.startRecording();
  QVERIFY(m_backend->grabs.isEmpty());
  // Modifier-only presses are consumed and build the pending text without ending recording.
  QVERIFY(recorder.handleKey(Qt::Key_Control, Ctrl, 0));
  QVERIFY(recorder.handleKey(Qt::Key_Shift, Ctrl | Shift, 0));
  QCOMPARE(recorder.pendingText(), QStringLiteral("Ctrl+Shift+"));
  // Releasing a modifier removes it from the pending text.
  recorder.handleKeyRelease(Qt::Key_Shift, Ctrl | Shift);
  QCOMPARE(recorder.pendingText(), QStringLiteral("Ctrl+"));
  QSignalSpy shown(&recorder, &HotKeyRecorderModel::shortcutChanged);
  QVERIFY(recorder.handleKey(Qt::Key_L, Ctrl, 0));
  QCOMPARE(recorder.shortcutText(), QStringLiteral("Ctrl+L"));
  QVERIFY(shown.count() >= 1);
  QCOMPARE(m_backend->grabs.size(), 2);
  // Index 1 holds toggleLocalGeneration's grab, the second name set up in init, now with the
  // recorded Ctrl+L.
  QCOMPARE(m_backend->grabs[1].combination, QKeyCombination(Qt::ControlModifier, Qt::Key_L));
  QVERIFY(!m_service->isPaused());

  // A recorder that goes away while listening gives the grabs back.
  auto* gone = new HotKeyRecorderModel;
  gone->setService(m_service.get());
  gone->setName(HotKeyNames::showFloatingPanel);
  gone->startRecording();
  QVERIFY(m_service->isPaused());
  // Destroying a recorder while it is listening must resume the service; otherwise the grabs would
  // stay paused.
  delete gone;
  QVERIFY(!m_service->isPaused());
}

// A second recorder that starts recording takes over from the first. Cancelling the one that is
// listening resumes the grabs.
void HotKeyRecorderTest::onlyOneRecorderListens() {
  HotKeyRecorderModel a, b;
  a.setService(m_service.get());
  b.setService(m_service.get());
  a.setName(HotKeyNames::showFloatingPanel);
  b.setName(HotKeyNames::toggleLocalGeneration);
  a.startRecording();
  b.startRecording();
  QVERIFY(!a.recording());
  QVERIFY(b.recording());
  QVERIFY(m_service->isPaused());
  b.cancelRecording();
  QVERIFY(!m_service->isPaused());
}

void HotKeyRecorderTest::showsWhyAComboDoesNotWork() {
  // The backend reports the name taken as held by another program, and onKeyUp below is what makes
  // the service grab it.
  m_service->makeShortcut(QStringLiteral("taken"), QKeyCombination(Qt::ControlModifier, Qt::Key_T));
  HotKeyRecorderModel recorder;
  recorder.setService(m_service.get());
  recorder.setName(QStringLiteral("taken"));
  // The spy is created before onKeyUp so it sees the change the grab result causes.
  QSignalSpy problem(&recorder, &HotKeyRecorderModel::problemTextChanged);
  m_service->onKeyUp(QStringLiteral("taken"), [](quint32) {});
  QCOMPARE(recorder.problemText(),
           QStringLiteral("Ctrl+T is taken by another program. Choose another shortcut."));
  QVERIFY(problem.count() >= 1);
  // Removing the shortcut leaves nothing to complain about.
  recorder.clear();
  // Once the shortcut is cleared, no grab result is left to explain, so the problem text is empty.
  QCOMPARE(recorder.problemText(), QString());
}

QTEST_MAIN(HotKeyRecorderTest)
#include "tst_hotkey_recorder.moc"
