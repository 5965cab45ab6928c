// The application shell in one process on a real X server: the launch
// sequence, hot keys, tray clicks, the window scenes and their menu commands.
#include <QApplication>
#include <QDir>
#include <QQuickItem>
#include <QQuickStyle>
#include <QScreen>
#include <QStandardPaths>
#include <QtTest>

#include "../platform/tst_hotkeys_keyboard.h"
#include "StdoutCapture.h"
#include "TestSupport.h"
#include "app/ChatNivoltApp.h"
#include "app/StatusItem.h"
#include "conversation/ConversationViewModel.h"
#include "local/ModelManager.h"
#include "platform/Defaults.h"
#include "platform/HotKeyService.h"
#include "themes/ThemingEngine.h"

namespace {
// Every test builds its own ChatNivoltApp in m_app, launches it and drives it through the delegate
// or commands, then checks Qt windows, stored defaults and X properties. init clears the shared
// defaults keys that tests change, and cleanup destroys the app, so no test sees another's
// settings or windows. The helpers read _NET_WM_STATE through Qt's own X connection and find
// windows and menu actions by name or text. main refuses any platform but xcb, because several
// tests talk to the X server directly.
Defaults& defaults() { return Defaults::standard(); }

// The _NET_WM_STATE atoms a window carries, by name.
QStringList netWmState(QWindow* window) {
  // Uses the connection Qt itself talks to the server on, so the window id from winId() is valid
  // on it and no second connection is opened.
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* c = x11->connection();
  auto intern = [c](const char* name) {
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
    const xcb_atom_t a = r->atom;
    free(r);
    return a;
  };
  // Reads at most 64 32-bit units of type ATOM from offset 0; a reply of another format yields an
  // empty list.
  auto* reply = xcb_get_property_reply(
      c, xcb_get_property(c, 0, xcb_window_t(window->winId()), intern("_NET_WM_STATE"), XCB_ATOM_ATOM, 0, 64),
      nullptr);
  QStringList names;
  if (reply && reply->format == 32) {
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
    // The value length is in bytes, so two atoms give 8 bytes and two loop turns.
    for (int i = 0; i < xcb_get_property_value_length(reply) / 4; ++i) {
      auto* name = xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atoms[i]), nullptr);
      names << QString::fromLatin1(xcb_get_atom_name_name(name), xcb_get_atom_name_name_length(name));
      free(name);
    }
  }
  free(reply);
  return names;
}

// Matches objectName among Qt's top-level windows; a count above one means a scene was opened
// twice instead of reused.
QList<QWindow*> windowsNamed(const QString& identifier) {
  QList<QWindow*> found;
  for (QWindow* w : QGuiApplication::topLevelWindows())
    if (w->objectName() == identifier) found << w;
  return found;
}

// Any descendant exposing a checkable property counts as an action, so both actions and menu items
// match; the first hit in findChildren order is returned, or nullptr.
QObject* actionTitled(QObject* root, const QString& text) {
  for (QObject* o : root->findChildren<QObject*>())
    if (o->metaObject()->indexOfProperty("checkable") >= 0 && o->property("text").toString() == text)
      return o;
  return nullptr;
}
}  // namespace

// QTest runs the private slots in declaration order; each _data slot supplies the rows of the test
// slot that shares its name.
class AppShellTest : public QObject {
  Q_OBJECT
 private slots:
  void init();
  void cleanup();
  void launchSequence();
  void noTrayHostIsSaidOnce();
  void hotKeysWorkWithThePanelHidden();
  void trayClicks_data();
  void trayClicks();
  void trayMenuOutlastsTheLostKeyboard();
  void aboutWindowIsReused();
  void menuCommands();
  void colourScheme_data();
  void colourScheme();
  void taskbarPolicy();
  void aboutFollowsTheCompositor();
  void heapTrimWaitsForQuiet_data();
  void heapTrimWaitsForQuiet();

 private:
  // Null until a test creates the app; cleanup destroys it after every test.
  std::unique_ptr<ChatNivoltApp> m_app;
};

void AppShellTest::init() {
  // Tests set these keys, for example colourScheme sets appearance, so they are removed before
  // each test to keep every test on the same starting values.
  for (const QString& key : {QStringLiteral("hideDock"), QStringLiteral("localModel"),
                             QStringLiteral("appearance"), QStringLiteral("isLocalGeneration")})
    defaults().remove(key);
}

void AppShellTest::cleanup() { m_app.reset(); }

void AppShellTest::launchSequence() {
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  // A tiny model file in Documents plus the localModel key lets the launch begin loading a real
  // model.
  QVERIFY(!TestSupport::makeTinyGguf(documents, QStringLiteral("tiny.gguf")).isEmpty());
  defaults().setString(QStringLiteral("localModel"), QStringLiteral("tiny"));
  defaults().setData(QStringLiteral("stream_nivolt_message"), R"([{"role":"user","content":"old"}])");
  // Written to disk before the app exists, so the launch finds the stale stream message stored.
  defaults().sync();

  m_app = std::make_unique<ChatNivoltApp>();
  // No panel exists until launch runs.
  QCOMPARE(m_app->delegate().floatingPanel(), nullptr);
  // The panel and the settings get the theme engine that QML reads.
  QCOMPARE(&m_app->delegate().themeEngine(), ThemingEngine::shared());
  m_app->launch();

  // The panel comes right after the launch, hidden.
  QTRY_VERIFY(m_app->delegate().floatingPanel());
  QWindow* panel = m_app->delegate().floatingPanel();
  QVERIFY(!panel->isVisible());
  QCOMPARE(panel->size(), QSize(500, 300));
  const QRect screen = panel->screen()->availableGeometry();
  // Centred as a 500 by 300 panel, to the pixel.
  const QPoint offCentre = panel->geometry().topLeft() + QPoint(250, 150) - screen.center();
  QVERIFY2(offCentre.manhattanLength() <= 2,
           qPrintable(QStringLiteral("%1,%2").arg(offCentre.x()).arg(offCentre.y())));
  for (const QString& name : HotKeyService::shared().names())
    QCOMPARE(HotKeyService::shared().problem(name), HotKeyProblem::none);
  // Loading the configured model has begun.
  QVERIFY(m_app->delegate().modelManager().status().kind() != LocalModelState::NoModel);
  QVERIFY(m_app->delegate().statusItem()->isInstalled());
  QVERIFY(!defaults().contains(QStringLiteral("stream_nivolt_message")));
  // A fresh Defaults on the same file shows what reached the disk, not just the in-memory copy.
  Defaults onDisk(defaults().fileName());
  QVERIFY(!onDisk.contains(QStringLiteral("stream_nivolt_message")));
  // Loading the tiny model may take up to 60 seconds before it reports Ready.
  QTRY_VERIFY_WITH_TIMEOUT(m_app->delegate().modelManager().status().kind() == LocalModelState::Ready, 60000);
}

void AppShellTest::noTrayHostIsSaidOnce() {
  // Expects no tray host in the test session; toggling the panel twice must not print the notice
  // again, so exactly one line is required.
  StdoutCapture out;
  m_app = std::make_unique<ChatNivoltApp>();
  m_app->launch();
  m_app->delegate().toggleFloatingPanel();
  m_app->delegate().toggleFloatingPanel();
  const QString line = QStringLiteral(
      "No system tray is running, so ChatNivolt shows no tray icon; Ctrl+Shift+Return opens the chat panel");
  QCOMPARE(out.lines().count(line), 1);
}

void AppShellTest::hotKeysWorkWithThePanelHidden() {
  m_app = std::make_unique<ChatNivoltApp>();
  m_app->launch();
  QWindow* panel = m_app->delegate().panel();
  TestKeyboard keyboard;
  // The taps go through the real keyboard, so the global hot key path is exercised, not a direct
  // call.
  keyboard.tap({keysym::ControlL, keysym::ShiftL, keysym::Return});
  QTRY_VERIFY(panel->isVisible());
  keyboard.tap({keysym::ControlL, keysym::ShiftL, keysym::Return});
  QTRY_VERIFY(!panel->isVisible());

  // init removed isLocalGeneration, so the first tap gives true and the second false, and the
  // panel must stay hidden throughout.
  keyboard.tap({keysym::ControlL, keysym::ShiftL, keysym::backslash});
  QTRY_COMPARE(defaults().flag(QStringLiteral("isLocalGeneration")), std::optional<bool>(true));
  keyboard.tap({keysym::ControlL, keysym::ShiftL, keysym::backslash});
  QTRY_COMPARE(defaults().flag(QStringLiteral("isLocalGeneration")), std::optional<bool>(false));
  QVERIFY(!panel->isVisible());
}

void AppShellTest::trayClicks_data() {
  // Reason and modifiers travel as ints and are cast back after QFETCH.
  QTest::addColumn<int>("reason");
  QTest::addColumn<int>("modifiers");
  QTest::addColumn<bool>("toggles");
  QTest::newRow("left click") << int(QSystemTrayIcon::Trigger) << 0 << true;
  QTest::newRow("right click") << int(QSystemTrayIcon::Context) << 0 << false;
  QTest::newRow("Ctrl+left click") << int(QSystemTrayIcon::Trigger) << int(Qt::ControlModifier) << false;
  QTest::newRow("middle click") << int(QSystemTrayIcon::MiddleClick) << 0 << false;
  QTest::newRow("double click") << int(QSystemTrayIcon::DoubleClick) << 0 << true;
  QTest::newRow("no event") << int(QSystemTrayIcon::Unknown) << 0 << true;
}

void AppShellTest::trayClicks() {
  QFETCH(int, reason);
  QFETCH(int, modifiers);
  QFETCH(bool, toggles);
  const auto r = QSystemTrayIcon::ActivationReason(reason);
  // The pure mapping is checked on every row, including the modified one that skips the live part.
  QCOMPARE(trayClickAction(r, Qt::KeyboardModifiers(modifiers)) == TrayClick::toggle, toggles);
  if (modifiers) return;  // the delegate reads the real keyboard
  m_app = std::make_unique<ChatNivoltApp>();
  m_app->launch();
  m_app->delegate().handleStatusItemClick(r);
  // The panel starts hidden, so after one click its visibility equals whether the reason toggles;
  // no row, right click included, may leave the menu showing.
  QCOMPARE(m_app->delegate().panel()->isVisible(), toggles);
  QCOMPARE(m_app->delegate().statusItem()->menu()->isVisible(), false);
}

void AppShellTest::trayMenuOutlastsTheLostKeyboard() {
  // A tray menu opened while the program is active: its window then loses
  // the keyboard, and a moment later Qt counts the program inactive and
  // closes open menus. A tray click right after the panel hid meets this.
  m_app = std::make_unique<ChatNivoltApp>();
  m_app->launch();
  m_app->delegate().toggleFloatingPanel();
  // Waits until the panel really holds activation, so the program counts as active when the menu
  // opens.
  QTRY_VERIFY(m_app->delegate().panel()->isActive());
  m_app->delegate().showStatusMenu();
  QMenu* menu = m_app->delegate().statusItem()->menu();
  QVERIFY(menu->isVisible());
  QSignalSpy states(qGuiApp, &QGuiApplication::applicationStateChanged);
  m_app->delegate().panel()->hide();
  // Waits for the transition to inactive that follows the panel hiding.
  QTRY_VERIFY(states.contains(QVariantList{QVariant::fromValue(Qt::ApplicationInactive)}));
  // Lets any queued reaction to the inactive state run before the menu is checked.
  QCoreApplication::processEvents();
  QVERIFY2(menu->isVisible(), "the menu stays open");
  // Hidden so the open menu does not carry into the next test.
  menu->hide();
}

void AppShellTest::aboutWindowIsReused() {
  m_app = std::make_unique<ChatNivoltApp>();
  m_app->launch();
  m_app->aboutCommand();
  QQuickWindow* about = m_app->windows().window(QStringLiteral("about"));
  QVERIFY(about);
  QVERIFY(about->isVisible());
  QCOMPARE(about->width(), 450);
  // The content must fill exactly the 450-pixel window width.
  QCOMPARE(about->contentItem()->childrenRect().width(), 450.0);
  QCOMPARE(about->title(), QStringLiteral("About"));
  // The command and the tray's About reach the same window, open or closed.
  m_app->aboutCommand();
  m_app->delegate().openAboutWindow();
  // Three opens, two by command and one from the tray path, must still leave a single window.
  QCOMPARE(windowsNamed(QStringLiteral("about")).size(), 1);
  about->close();
  QVERIFY(!about->isVisible());
  m_app->delegate().openAboutWindow();
  // Closing hides the window; reopening must return the same object, not a new one.
  QCOMPARE(m_app->windows().window(QStringLiteral("about")), about);
  QVERIFY(about->isVisible());
}

void AppShellTest::menuCommands() {
  m_app = std::make_unique<ChatNivoltApp>();
  m_app->launch();
  m_app->delegate().openPreferencesWindow();
  QQuickWindow* settings = m_app->windows().window(QStringLiteral("setting"));
  QVERIFY(settings && settings->isVisible());
  // A second request for settings must reuse the first window.
  m_app->openSettings();
  QCOMPARE(windowsNamed(QStringLiteral("setting")).size(), 1);

  QObject* check = actionTitled(settings, QStringLiteral("Check for Updates…"));
  QVERIFY(check);
  // The update command exists but stays disabled.
  QCOMPARE(check->property("enabled").toBool(), false);
  QVERIFY(actionTitled(settings, QStringLiteral("About ChatNivolt")));
  QVERIFY(actionTitled(settings, QStringLiteral("Settings…")));
  QVERIFY(actionTitled(settings, QStringLiteral("Quit")));
  // The update command follows the settings group.
  QObject* appMenu = nullptr;
  // Keeps the last QQuickMenu titled ChatNivolt found among the window's descendants.
  for (QObject* o : settings->findChildren<QObject*>())
    if (o->inherits("QQuickMenu") && o->property("title").toString() == QStringLiteral("ChatNivolt"))
      appMenu = o;
  QVERIFY(appMenu);
  QStringList entries;
  for (int i = 0; i < appMenu->property("count").toInt(); ++i) {
    QQuickItem* entry = nullptr;
    // itemAt is invoked through the meta-object; anything that is not a QQuickMenuItem, such as a
    // separator, is recorded as a dash, so the expected list also fixes where the separators sit.
    QMetaObject::invokeMethod(appMenu, "itemAt", Q_RETURN_ARG(QQuickItem*, entry), Q_ARG(int, i));
    entries << (entry && entry->inherits("QQuickMenuItem") ? entry->property("text").toString()
                                                           : QStringLiteral("-"));
  }
  QCOMPARE(entries,
           (QStringList{QStringLiteral("About ChatNivolt"), QStringLiteral("-"), QStringLiteral("Settings…"),
                        QStringLiteral("Check for Updates…"), QStringLiteral("-"), QStringLiteral("Quit")}));

  // "Open Login" names a window no scene declares: nothing opens.
  QObject* login = actionTitled(settings, QStringLiteral("Open Login"));
  QVERIFY(login);
  // Counting top-level windows before and after the trigger shows that nothing was created.
  const int windows = int(QGuiApplication::topLevelWindows().size());
  QMetaObject::invokeMethod(login, "trigger");
  QCOMPARE(int(QGuiApplication::topLevelWindows().size()), windows);
  // openWindow reports false for an identifier no scene declares.
  QVERIFY(!m_app->openWindow(QStringLiteral("login")));

  QObject* aboutItem = actionTitled(settings, QStringLiteral("About ChatNivolt"));
  QMetaObject::invokeMethod(aboutItem, "trigger");
  QVERIFY(m_app->windows().window(QStringLiteral("about"))->isVisible());
}

void AppShellTest::colourScheme_data() {
  QTest::addColumn<QString>("appearance");
  QTest::addColumn<bool>("dark");
  QTest::newRow("light") << "light" << false;
  QTest::newRow("dark") << "dark" << true;
  QTest::newRow("auto follows the desktop (light here)") << "auto" << false;
}

void AppShellTest::colourScheme() {
  QFETCH(QString, appearance);
  QFETCH(bool, dark);
  defaults().setString(QStringLiteral("appearance"), appearance);
  m_app = std::make_unique<ChatNivoltApp>();
  m_app->launch();
  m_app->openSettings();
  m_app->aboutCommand();
  for (const QString& id : {QStringLiteral("setting"), QStringLiteral("about")}) {
    QQuickWindow* window = m_app->windows().window(id);
    // Checks both the QML dark property and the painted window colour, with lightness under 128
    // counting as dark.
    QCOMPARE(window->property("dark").toBool(), dark);
    QCOMPARE(window->color().lightness() < 128, dark);
  }
  // A change while the windows are open follows at once.
  defaults().setString(QStringLiteral("appearance"), dark ? QStringLiteral("light") : QStringLiteral("dark"));
  QTRY_COMPARE(m_app->windows().window(QStringLiteral("setting"))->property("dark").toBool(), !dark);
}

void AppShellTest::taskbarPolicy() {
  // Set before the launch so the windows open with the taskbar hint.
  defaults().setFlag(QStringLiteral("hideDock"), true);
  m_app = std::make_unique<ChatNivoltApp>();
  m_app->launch();
  m_app->aboutCommand();
  m_app->openSettings();
  QQuickWindow* about = m_app->windows().window(QStringLiteral("about"));
  QQuickWindow* settings = m_app->windows().window(QStringLiteral("setting"));
  for (QWindow* w : {static_cast<QWindow*>(about), static_cast<QWindow*>(settings)})
    QVERIFY(netWmState(w).contains(QStringLiteral("_NET_WM_STATE_SKIP_TASKBAR")));
  // Switching it off shows them at once; switching it on waits for the next launch.
  defaults().setFlag(QStringLiteral("hideDock"), false);
  QTRY_VERIFY(!netWmState(about).contains(QStringLiteral("_NET_WM_STATE_SKIP_TASKBAR")));
  QTRY_VERIFY(!netWmState(settings).contains(QStringLiteral("_NET_WM_STATE_SKIP_TASKBAR")));
  defaults().setFlag(QStringLiteral("hideDock"), true);
  // A one-off check after a 50 ms pause, not QTRY, because the hint must stay absent, not merely
  // become absent.
  QTest::qWait(50);
  QVERIFY(!netWmState(about).contains(QStringLiteral("_NET_WM_STATE_SKIP_TASKBAR")));
}

void AppShellTest::aboutFollowsTheCompositor() {
  // A compositing manager announces itself by owning the screen's selection.
  xcb_connection_t* c = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
  // 13 is the length of the selection name passed alongside it.
  auto* cm = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 13, "_NET_WM_CM_S0"), nullptr);
  // A 1 by 1 input-only window on the root, owned through Qt's connection, holds the selection, so
  // the app sees a compositor without one running.
  const xcb_window_t owner = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, owner, xcb_setup_roots_iterator(xcb_get_setup(c)).data->root, 0,
                    0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  xcb_set_selection_owner(c, owner, cm->atom, XCB_CURRENT_TIME);
  free(cm);
  xcb_flush(c);
  m_app = std::make_unique<ChatNivoltApp>();
  m_app->launch();
  m_app->aboutCommand();
  QQuickWindow* about = m_app->windows().window(QStringLiteral("about"));
  QVERIFY(QTest::qWaitForWindowExposed(about));
  // Reads the alpha of the colour of the QML background item, which is below 1 while translucency
  // is on.
  const auto backgroundAlpha = [about] {
    return about->property("background").value<QQuickItem*>()->property("color").value<QColor>().alphaF();
  };
  QVERIFY(m_app->translucentWindows());
  QVERIFY(backgroundAlpha() < 1);
  // The compositor stops while About shows: see-through pixels would turn
  // flat grey, so the window turns opaque at once.
  xcb_destroy_window(c, owner);
  xcb_flush(c);
  QTRY_VERIFY(!m_app->translucentWindows());
  // Both the window colour and the QML background must become fully opaque.
  QCOMPARE(about->color().alpha(), 255);
  QCOMPARE(backgroundAlpha(), 1.0);
}

// Freed memory goes back to the system after start-up and after each answer,
// never in the middle of one.
void AppShellTest::heapTrimWaitsForQuiet_data() {
  QTest::addColumn<ConversationState>("state");
  QTest::addColumn<bool>("trims");
  QTest::newRow("sending") << ConversationState::loading << false;
  QTest::newRow("streaming") << ConversationState::generating << false;
  QTest::newRow("answered") << ConversationState::loaded << true;
  QTest::newRow("failed") << ConversationState::error << true;
  QTest::newRow("new conversation") << ConversationState::empty << true;
}

void AppShellTest::heapTrimWaitsForQuiet() {
  QFETCH(ConversationState, state);
  QFETCH(bool, trims);
  m_app = std::make_unique<ChatNivoltApp>();
  HeapTrim& trim = m_app->heapTrim();
  // Nothing is scheduled before launch; launch schedules a trim that must then run within 5
  // seconds.
  QVERIFY(!trim.pending());
  m_app->launch();
  QTRY_VERIFY(trim.pending());
  QTRY_VERIFY_WITH_TIMEOUT(!trim.pending(), 5000);
  ConversationViewModel& conversation = m_app->delegate().conversationModel();
  // Generating is busy, so it must not schedule a trim.
  conversation.setState(ConversationState::generating);
  QVERIFY(!trim.pending());
  conversation.setState(state);
  // Checked right away, without QTRY, so moving into a quiet state must schedule the trim at once.
  QCOMPARE(trim.pending(), trims);
}

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Closing About or settings in a test must not end the application.
  QApplication::setQuitOnLastWindowClosed(false);
  QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
  // Fixes the renderer and the control style so window sizes and colours do not depend on the
  // desktop.
  QQuickStyle::setStyle(QStringLiteral("Fusion"));
  // The tests call xcb directly, so any other platform exits with 1 before a test runs.
  if (QGuiApplication::platformName() != QLatin1String("xcb")) {
    qWarning("needs an X server");
    return 1;
  }
  AppShellTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "tst_app_shell.moc"
