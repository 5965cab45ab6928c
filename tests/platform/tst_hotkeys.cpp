// Global hot keys on a real X server (Xvfb): grabs, releases, locks,
// auto-repeat and grabs held by other programs, driven through XTest.
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QtTest>

#include "StdoutCapture.h"
#include "platform/Defaults.h"
#include "platform/HotKeyService.h"
#include "platform/HotKeyServiceX11.h"
#include "tst_hotkeys_keyboard.h"

namespace {
// The two default combinations, one per registered name, and a third that is free for re-binding
// tests.
const QKeyCombination kCtrlShiftReturn(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Return);
const QKeyCombination kCtrlShiftBackslash(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Backslash);
const QKeyCombination kCtrlAltJ(Qt::ControlModifier | Qt::AltModifier, Qt::Key_J);
// The modifier mask the test keyboard uses to grab a key as Ctrl+Shift, the way another program
// would.
constexpr quint16 kCtrlShiftMask = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT;

// Lets the service read what the server sent; nothing should arrive after.
void settle(int ms = 150) { QTest::qWait(ms); }
}  // namespace

// Each test gets a new keyboard, store and service in init; cleanup takes them down.
class HotKeysTest : public QObject {
  Q_OBJECT
 private slots:
  void init();
  void cleanup();
  void firesOnceOnKeyUp_data();
  void firesOnceOnKeyUp();
  void holdingTheKeysDoesNotRepeat();
  void takenByAnotherProgramIsReported();
  void userChoiceIsStoredUnderItsOwnKey();
  void pausedWhileRecording();
  void baseKeyOfAShiftedKey();

 private:
  // A service over a fresh store with both names registered.
  void makeService();
  // Holds one .conf store per test function, named after that function, so a choice stored in one
  // test never reaches another.
  QTemporaryDir m_dir;
  std::unique_ptr<Defaults> m_defaults;
  std::unique_ptr<HotKeyService> m_service;
  std::unique_ptr<TestKeyboard> m_keyboard;
  // The server time passed to each showFloatingPanel key-up, in order; its size is the number of
  // firings.
  QList<quint32> m_panelTimes;
  int m_localToggles = 0;
};

// The old service is destroyed before the new backend is connected, so two services never exist at
// once. Called a second time, it acts like a program restart over the same store.
void HotKeysTest::makeService() {
  m_service.reset();
  auto backend = X11HotKeys::connect();
  QVERIFY(backend);
  // The service relies on detectable auto-repeat; holdingTheKeysDoesNotRepeat tests what it gives.
  QVERIFY(backend->hasDetectableAutoRepeat());
  m_service = std::make_unique<HotKeyService>(*m_defaults, std::move(backend));
  m_service->makeShortcut(HotKeyNames::showFloatingPanel, kCtrlShiftReturn);
  m_service->makeShortcut(HotKeyNames::toggleLocalGeneration, kCtrlShiftBackslash);
  m_service->onKeyUp(HotKeyNames::showFloatingPanel, [this](quint32 t) { m_panelTimes << t; });
  m_service->onKeyUp(HotKeyNames::toggleLocalGeneration, [this](quint32) { ++m_localToggles; });
}

// Counters are cleared first, so QTRY_COMPARE counts only this test's firings.
void HotKeysTest::init() {
  m_panelTimes.clear();
  m_localToggles = 0;
  m_keyboard = std::make_unique<TestKeyboard>();
  QVERIFY(m_keyboard->ok());
  m_defaults =
      std::make_unique<Defaults>(m_dir.filePath(QStringLiteral("%1.conf").arg(QTest::currentTestFunction())));
  makeService();
}

// The service goes first, before the keyboard and the store it was built over.
void HotKeysTest::cleanup() {
  m_service.reset();
  m_keyboard.reset();
  m_defaults.reset();
}

void HotKeysTest::firesOnceOnKeyUp_data() {
  // Each row sets lock modifiers or a release order. A grab that ignored CapsLock or NumLock
  // combinations would miss these presses.
  QTest::addColumn<quint8>("locks");
  QTest::addColumn<bool>("modifiersUpFirst");
  QTest::newRow("no locks") << quint8(0) << false;
  QTest::newRow("CapsLock") << quint8(XCB_MOD_MASK_LOCK) << false;
  QTest::newRow("NumLock") << quint8(XCB_MOD_MASK_2) << false;
  QTest::newRow("CapsLock and NumLock") << quint8(XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2) << false;
  QTest::newRow("Ctrl and Shift let go before Return") << quint8(0) << true;
}

// Nothing may fire while the keys are held down. After release, in either order, the action fires
// exactly once.
void HotKeysTest::firesOnceOnKeyUp() {
  QFETCH(quint8, locks);
  QFETCH(bool, modifiersUpFirst);
  m_keyboard->setLocks(locks);
  m_keyboard->press(keysym::ControlL);
  m_keyboard->press(keysym::ShiftL);
  m_keyboard->press(keysym::Return);
  settle();
  QVERIFY2(m_panelTimes.isEmpty(), "the action waits for the key to go up");
  if (modifiersUpFirst) {
    m_keyboard->release(keysym::ShiftL);
    m_keyboard->release(keysym::ControlL);
    m_keyboard->release(keysym::Return);
  } else {
    m_keyboard->release(keysym::Return);
    m_keyboard->release(keysym::ShiftL);
    m_keyboard->release(keysym::ControlL);
  }
  QTRY_COMPARE(m_panelTimes.size(), 1);
  QVERIFY2(m_panelTimes[0] != 0, "the key event's server time reaches the handler");
  QCOMPARE(m_localToggles, 0);

  // The other combination fires only its own action. The final count of 1 shows the panel action
  // did not fire again.
  m_keyboard->tap({keysym::ControlL, keysym::ShiftL, keysym::backslash});
  QTRY_COMPARE(m_localToggles, 1);
  settle();
  QCOMPARE(m_panelTimes.size(), 1);
}

// Holds each combination for 1.3 seconds with server auto-repeat on.
void HotKeysTest::holdingTheKeysDoesNotRepeat() {
  m_keyboard->setAutoRepeat(true);
  // Control: a plain grab by another client sees the server repeat a held key.
  QVERIFY(m_keyboard->grab(keysym::F12, kCtrlShiftMask));
  m_keyboard->press(keysym::ControlL);
  m_keyboard->press(keysym::ShiftL);
  m_keyboard->press(keysym::F12);
  QTest::qWait(1300);
  m_keyboard->release(keysym::F12);
  m_keyboard->release(keysym::ShiftL);
  m_keyboard->release(keysym::ControlL);
  QTest::qWait(100);
  const int plainReleases = m_keyboard->drainReleases();
  QVERIFY2(plainReleases > 3, qPrintable(QStringLiteral("server repeated only %1 times").arg(plainReleases)));

  // The same hold on our own combination must produce one firing, not one per repeat.
  m_keyboard->press(keysym::ControlL);
  m_keyboard->press(keysym::ShiftL);
  m_keyboard->press(keysym::Return);
  QTest::qWait(1300);
  m_keyboard->release(keysym::Return);
  m_keyboard->release(keysym::ShiftL);
  m_keyboard->release(keysym::ControlL);
  QTRY_COMPARE(m_panelTimes.size(), 1);
  settle();
  QCOMPARE(m_panelTimes.size(), 1);
}

// The combination is grabbed by the test keyboard before the service exists, so the service's own
// grab fails.
void HotKeysTest::takenByAnotherProgramIsReported() {
  // Another program holds the combination before we start.
  m_service.reset();
  QVERIFY(m_keyboard->grab(keysym::Return, kCtrlShiftMask));
  // Captures stdout so the logged problem line can be checked.
  StdoutCapture out;
  makeService();
  QCOMPARE(m_service->problem(HotKeyNames::showFloatingPanel), HotKeyProblem::takenByAnotherProgram);
  QCOMPARE(m_service->problemText(HotKeyNames::showFloatingPanel),
           QStringLiteral("Ctrl+Shift+Return is taken by another program. Choose another shortcut."));
  QVERIFY(out.text().contains(
      QStringLiteral("Hot key showFloatingPanel: Ctrl+Shift+Return is taken by another program.")));
  // Only the taken name gets a problem; the other name is grabbed normally.
  QCOMPARE(m_service->problem(HotKeyNames::toggleLocalGeneration), HotKeyProblem::none);

  // The other program keeps its keys; ours are not half-grabbed.
  m_keyboard->tap({keysym::ControlL, keysym::ShiftL, keysym::Return});
  settle();
  // Exactly one release reaches the other program, and our handler gets nothing.
  QCOMPARE(m_keyboard->drainReleases(), 1);
  QVERIFY(m_panelTimes.isEmpty());

  QSignalSpy problems(m_service.get(), &HotKeyService::problemChanged);
  // Moving to a free combination clears the problem and emits problemChanged once.
  m_service->setShortcut(HotKeyNames::showFloatingPanel, kCtrlAltJ);
  QCOMPARE(m_service->problem(HotKeyNames::showFloatingPanel), HotKeyProblem::none);
  QCOMPARE(problems.count(), 1);
  m_keyboard->tap({keysym::ControlL, keysym::AltL, keysym::j});
  QTRY_COMPARE(m_panelTimes.size(), 1);
  // Releases the test keyboard's grab so later tests find Ctrl+Shift+Return free.
  m_keyboard->ungrab(keysym::Return, kCtrlShiftMask);
}

// A user's choice is written under hotKey_<name> as readable text. Names still at their default
// get no entry.
void HotKeysTest::userChoiceIsStoredUnderItsOwnKey() {
  QSignalSpy changed(m_service.get(), &HotKeyService::shortcutChanged);
  m_service->setShortcut(HotKeyNames::showFloatingPanel, kCtrlAltJ);
  QCOMPARE(changed.count(), 1);
  QCOMPARE(m_defaults->string(QStringLiteral("hotKey_showFloatingPanel")), QStringLiteral("Ctrl+Alt+J"));
  QVERIFY(!m_defaults->contains(QStringLiteral("hotKey_toggleLocalGeneration")));

  // After the change only the new combination fires; the old one gives nothing.
  m_keyboard->tap({keysym::ControlL, keysym::ShiftL, keysym::Return});
  m_keyboard->tap({keysym::ControlL, keysym::AltL, keysym::j});
  QTRY_COMPARE(m_panelTimes.size(), 1);
  settle();
  QCOMPARE(m_panelTimes.size(), 1);

  // A new start reads the choice back.
  makeService();
  QCOMPARE(m_service->shortcut(HotKeyNames::showFloatingPanel), kCtrlAltJ);
  m_keyboard->tap({keysym::ControlL, keysym::AltL, keysym::j});
  QTRY_COMPARE(m_panelTimes.size(), 2);

  // No shortcut at all: stored as empty, nothing grabbed.
  m_service->setShortcut(HotKeyNames::showFloatingPanel, std::nullopt);
  QCOMPARE(m_defaults->string(QStringLiteral("hotKey_showFloatingPanel")), QString());
  QCOMPARE(m_service->shortcut(HotKeyNames::showFloatingPanel), std::nullopt);
  m_keyboard->tap({keysym::ControlL, keysym::AltL, keysym::j});
  m_keyboard->tap({keysym::ControlL, keysym::ShiftL, keysym::Return});
  settle();
  QCOMPARE(m_panelTimes.size(), 2);

  // An unreadable stored value falls back to the default.
  m_defaults->setString(QStringLiteral("hotKey_showFloatingPanel"), QStringLiteral("Ctrl+Nonsense+"));
  QCOMPARE(m_service->shortcut(HotKeyNames::showFloatingPanel), kCtrlShiftReturn);
  m_service->resetShortcut(HotKeyNames::showFloatingPanel);
  QVERIFY(!m_defaults->contains(QStringLiteral("hotKey_showFloatingPanel")));
  m_keyboard->tap({keysym::ControlL, keysym::ShiftL, keysym::Return});
  QTRY_COMPARE(m_panelTimes.size(), 3);
}

// While paused, the service holds no grab, so the test keyboard can grab the combination. Once
// released, tapping it fires nothing until the pause ends.
void HotKeysTest::pausedWhileRecording() {
  m_service->setPaused(true);
  // Nothing of ours holds the combination now: another client can take it.
  QVERIFY(m_keyboard->grab(keysym::Return, kCtrlShiftMask));
  m_keyboard->ungrab(keysym::Return, kCtrlShiftMask);
  m_keyboard->tap({keysym::ControlL, keysym::ShiftL, keysym::Return});
  settle();
  QVERIFY(m_panelTimes.isEmpty());
  m_service->setPaused(false);
  m_keyboard->tap({keysym::ControlL, keysym::ShiftL, keysym::Return});
  QTRY_COMPARE(m_panelTimes.size(), 1);
}

// baseKey maps a shifted key to its unshifted key on the same keycode: Bar on the backslash key
// gives Backslash. Unshifted keys come back unchanged, and so does a key given keycode 0.
void HotKeysTest::baseKeyOfAShiftedKey() {
  const quint32 backslashKey = m_keyboard->keycode(keysym::backslash);
  QCOMPARE(m_service->backend()->baseKey(Qt::Key_Bar, backslashKey), int(Qt::Key_Backslash));
  QCOMPARE(m_service->backend()->baseKey(Qt::Key_Return, m_keyboard->keycode(keysym::Return)),
           int(Qt::Key_Return));
  QCOMPARE(m_service->backend()->baseKey(Qt::Key_J, m_keyboard->keycode(keysym::j)), int(Qt::Key_J));
  QCOMPARE(m_service->backend()->baseKey(Qt::Key_Exclam, 0), int(Qt::Key_Exclam));
}

// Runs under QGuiApplication because the backend needs the xcb platform. Any other platform exits
// with 1 before a test runs.
int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (QGuiApplication::platformName() != QLatin1String("xcb")) {
    qWarning("needs an X server");
    return 1;
  }
  HotKeysTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "tst_hotkeys.moc"
