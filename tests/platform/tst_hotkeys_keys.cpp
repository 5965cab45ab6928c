// What needs no display: key translation, stored texts, the choice of backend.
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "platform/Defaults.h"
#include "platform/HotKeyService.h"
#include "platform/HotKeyServiceKeys.h"

namespace {
// Grabs nothing and reports nothing: only the stored choice matters here.
class InertBackend : public HotKeyBackend {
 public:
  void setGrabs(const QList<HotKeyGrab>&) override {}
};
}  // namespace

class HotKeyKeysTest : public QObject {
  Q_OBJECT
 private slots:
  void keysyms_data();
  void keysyms();
  void portalTriggers_data();
  void portalTriggers();
  void storedTexts_data();
  void storedTexts();
  void storedValuesInTheFile_data();
  void storedValuesInTheFile();
  void backendChoice_data();
  void backendChoice();
};

void HotKeyKeysTest::keysyms_data() {
  QTest::addColumn<int>("qtKey");
  QTest::addColumn<quint32>("keysym");
  QTest::addColumn<int>("backToQt");
  QTest::newRow("Return") << int(Qt::Key_Return) << 0xff0du << int(Qt::Key_Return);
  QTest::newRow("Backslash") << int(Qt::Key_Backslash) << 0x5cu << int(Qt::Key_Backslash);
  QTest::newRow("letter grabs its lower-case keysym") << int(Qt::Key_J) << 0x6au << int(Qt::Key_J);
  QTest::newRow("digit") << int(Qt::Key_5) << 0x35u << int(Qt::Key_5);
  QTest::newRow("space") << int(Qt::Key_Space) << 0x20u << int(Qt::Key_Space);
  QTest::newRow("F1") << int(Qt::Key_F1) << 0xffbeu << int(Qt::Key_F1);
  QTest::newRow("F35") << int(Qt::Key_F35) << 0xffe0u << int(Qt::Key_F35);
  QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << 0xff8du << int(Qt::Key_Enter);
  QTest::newRow("Latin-1 letter") << int(Qt::Key_Adiaeresis) << 0xe4u << int(Qt::Key_Adiaeresis);
  QTest::newRow("no key") << int(Qt::Key_unknown) << 0u << 0;
}

void HotKeyKeysTest::keysyms() {
  QFETCH(int, qtKey);
  QFETCH(quint32, keysym);
  QFETCH(int, backToQt);
  QCOMPARE(HotKeyKeys::keysymForQtKey(qtKey), keysym);
  if (keysym) QCOMPARE(HotKeyKeys::qtKeyForKeysym(keysym), backToQt);
}

void HotKeyKeysTest::portalTriggers_data() {
  QTest::addColumn<QKeyCombination>("combination");
  QTest::addColumn<QString>("trigger");
  QTest::newRow("panel default") << QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Return)
                                 << "CTRL+SHIFT+Return";
  QTest::newRow("local default") << QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier,
                                                    Qt::Key_Backslash)
                                 << "CTRL+SHIFT+backslash";
  QTest::newRow("Super is LOGO") << QKeyCombination(Qt::MetaModifier, Qt::Key_A) << "LOGO+a";
  QTest::newRow("all four") << QKeyCombination(Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier |
                                                   Qt::MetaModifier,
                                               Qt::Key_F5)
                            << "CTRL+ALT+SHIFT+LOGO+F5";
}

void HotKeyKeysTest::portalTriggers() {
  QFETCH(QKeyCombination, combination);
  QFETCH(QString, trigger);
  QCOMPARE(HotKeyKeys::portalTrigger(combination), trigger);
}

void HotKeyKeysTest::storedTexts_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<std::optional<QKeyCombination>>("combination");
  QTest::newRow("panel default") << "Ctrl+Shift+Return"
                                 << std::optional(QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier,
                                                                  Qt::Key_Return));
  QTest::newRow("local default") << "Ctrl+Shift+\\"
                                 << std::optional(QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier,
                                                                  Qt::Key_Backslash));
  QTest::newRow("Meta") << "Meta+Space" << std::optional(QKeyCombination(Qt::MetaModifier, Qt::Key_Space));
  QTest::newRow("garbage") << "Ctrl+Nonsense+" << std::optional<QKeyCombination>();
  QTest::newRow("two chords") << "Ctrl+A, Ctrl+B" << std::optional<QKeyCombination>();
}

void HotKeyKeysTest::storedTexts() {
  QFETCH(QString, text);
  QFETCH(std::optional<QKeyCombination>, combination);
  QCOMPARE(HotKeyService::fromStoredText(text), combination);
  if (combination) QCOMPARE(HotKeyService::storedText(*combination), text);
}

void HotKeyKeysTest::storedValuesInTheFile_data() {
  // The line as it stands in the settings file, hand-edited or left by another program.
  QTest::addColumn<QByteArray>("line");
  QTest::addColumn<std::optional<QKeyCombination>>("shortcut");
  const auto fallback =
      std::optional(QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Return));
  QTest::newRow("absent") << QByteArray() << fallback;
  QTest::newRow("the user's choice") << QByteArray("hotKey_showFloatingPanel=Ctrl+Alt+J")
                                     << std::optional(QKeyCombination(Qt::ControlModifier | Qt::AltModifier,
                                                                      Qt::Key_J));
  QTest::newRow("empty: no shortcut")
      << QByteArray("hotKey_showFloatingPanel=") << std::optional<QKeyCombination>();
  QTest::newRow("garbage text") << QByteArray("hotKey_showFloatingPanel=Ctrl+Nonsense+") << fallback;
  QTest::newRow("a rectangle") << QByteArray("hotKey_showFloatingPanel=@Rect(0 0 0 0)") << fallback;
  QTest::newRow("a size") << QByteArray("hotKey_showFloatingPanel=@Size(0 0)") << fallback;
  QTest::newRow("bytes") << QByteArray("hotKey_showFloatingPanel=@ByteArray(Ctrl+Alt+J)") << fallback;
  QTest::newRow("an empty list") << QByteArray("hotKey_showFloatingPanel=@Invalid()") << fallback;
  QTest::newRow("a list") << QByteArray("hotKey_showFloatingPanel=Ctrl+A, Ctrl+B") << fallback;
}

void HotKeyKeysTest::storedValuesInTheFile() {
  QFETCH(QByteArray, line);
  QFETCH(std::optional<QKeyCombination>, shortcut);
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("store.conf"));
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write("[General]\n" + line + '\n');
  file.close();
  Defaults defaults(path);
  HotKeyService service(defaults, std::make_unique<InertBackend>());
  service.makeShortcut(HotKeyNames::showFloatingPanel,
                       QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Return));
  QCOMPARE(service.shortcut(HotKeyNames::showFloatingPanel), shortcut);
}

void HotKeyKeysTest::backendChoice_data() {
  QTest::addColumn<QString>("platform");
  QTest::addColumn<bool>("wayland");
  QTest::addColumn<bool>("portal");
  QTest::addColumn<int>("kind");
  QTest::newRow("X11 session") << "xcb" << false << false << int(HotKeyBackendKind::x11);
  QTest::newRow("Wayland with the portal") << "xcb" << true << true << int(HotKeyBackendKind::portal);
  QTest::newRow("Wayland without it, on XWayland") << "xcb" << true << false << int(HotKeyBackendKind::x11);
  QTest::newRow("native Wayland without it") << "wayland" << true << false << int(HotKeyBackendKind::none);
  QTest::newRow("offscreen") << "offscreen" << false << false << int(HotKeyBackendKind::none);
}

void HotKeyKeysTest::backendChoice() {
  QFETCH(QString, platform);
  QFETCH(bool, wayland);
  QFETCH(bool, portal);
  QFETCH(int, kind);
  QCOMPARE(int(hotKeyBackendFor(platform, wayland, portal)), kind);
}

QTEST_APPLESS_MAIN(HotKeyKeysTest)
#include "tst_hotkeys_keys.moc"
