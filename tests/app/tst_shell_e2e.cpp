// The unchanged program on a throwaway desktop with trayer as its tray, the
// scripted server as the Nivolt service and the key in the Secret Service.
// Input goes only through xdotool; what happened is read back as a person
// would see it: windows on the screen, the accessibility tree, the store.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QtTest>
#include <algorithm>

#include "../platform/tst_hotkeys_keyboard.h"
#include "AtSpi.h"
#include "DesktopWatch.h"
#include "ScriptedHttpServer.h"
#include "TestSupport.h"
#include "platform/Defaults.h"
#include "platform/SecureStore.h"

namespace {
const QByteArray kAnswer = "The capital of France is Paris.";
// Asked for code, the service answers with one block of it.
const QByteArray kCode = "for f in *.txt; do\n  wc -l \"$f\"\ndone";
const QByteArray kCodeAnswer = "Count the lines:\n\n```sh\n" + kCode + "\n```\n\nThat is all.";
// Each look at the accessibility tree asks the program over D-Bus item by
// item, which takes seconds on a busy machine.
constexpr int kTreeWait = 20000;

void xdotool(const QStringList& args) { QProcess::execute(QStringLiteral("xdotool"), args); }
void key(const QString& keys) { xdotool({QStringLiteral("key"), keys}); }
void clickAt(const QPoint& p, int button = 1) {
  xdotool({QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y()),
           QStringLiteral("click"), QString::number(button)});
}
// How far the pointer goes before a press becomes a drag.
const QPoint kDragStart(12, 12);
void drag(const QPoint& from, const QPoint& to) {
  const auto at = [](const QPoint& p) { return QStringList{QString::number(p.x()), QString::number(p.y())}; };
  // Past the drag threshold first, then the rest of the way.
  xdotool(QStringList{QStringLiteral("mousemove")} + at(from) +
          QStringList{QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("mousemove")} +
          at(from + kDragStart));
  QTest::qWait(100);
  xdotool(QStringList{QStringLiteral("mousemove")} + at(from + (to - from) / 2));
  xdotool(QStringList{QStringLiteral("mousemove")} + at(to));
  QTest::qWait(100);
  xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
}
void typeText(const QString& text) {
  xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("10"), text});
}
// Owns an X selection ("clipboard" or "primary") with this text until
// another client takes it, as a program that copied it would.
void offer(const QString& selection, const QByteArray& text) {
  QProcess xclip;
  xclip.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), selection});
  xclip.waitForStarted();
  xclip.write(text);
  xclip.closeWriteChannel();
  // xclip stays behind, serving the selection, once it has read the text.
  xclip.waitForFinished(5000);
}
QString clipboard() {
  QProcess xclip;
  xclip.start(QStringLiteral("xclip"),
              {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
  xclip.waitForFinished(5000);
  return QString::fromUtf8(xclip.readAllStandardOutput());
}
bool offTaskbar(const QList<QByteArray>& states) {
  return states.contains("_NET_WM_STATE_SKIP_TASKBAR") && states.contains("_NET_WM_STATE_SKIP_PAGER");
}
QString storeFile() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/ChatNivolt/ChatNivolt.conf");
}
}  // namespace

// A tray host that talks over D-Bus: the program's icon registers with it,
// and a click arrives as Activate, without an X event.
class StatusNotifierHost : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
  Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
  Q_PROPERTY(int ProtocolVersion READ protocolVersion)
  Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
 public:
  bool isHostRegistered() const { return true; }
  int protocolVersion() const { return 0; }
  QStringList items() const { return m_items; }

 public slots:
  void RegisterStatusNotifierItem(const QString& service) { m_items << service; }
  void RegisterStatusNotifierHost(const QString&) {}

 private:
  QStringList m_items;
};

class ShellEndToEnd : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase();
  void cleanupTestCase();
  void hotKeyOpensThePanelWithTheFocus();
  void panelIsNeverOnTheTaskbar();
  void promptStreamsTheAnswerIntoTheCard();
  void escapeHidesAndATrayClickShowsTheSameAnswer();
  void dragOnTheBackgroundMovesThePanel();
  void localCardComesToTheFront();
  void fieldKeepsTheKeysAfterTheQuickMenu();
  void copyPutsTheCodeOnTheClipboard();
  void answerLeavesTheKeysWithTheField();
  void pastedLinesShowAsTheyAreSent_data();
  void pastedLinesShowAsTheyAreSent();
  void longLineStaysInsideTheField();
  void ctrlClickOnTheTrayOpensTheMenu();
  void trayMenuOpensSettingsAndAbout();
  void aboutTellsTheWindowManagerItsSizeIsFixed();
  void settingsAndAboutStayOffTheTaskbarWhenReopened();
  void quitFromTheTrayMenuEndsWithZero();
  void menuKeysOfSettingsAndAbout_data();
  void menuKeysOfSettingsAndAbout();
  void sigtermEndsWithZero();
  void takenHotKeyIsToldInTheTray();
  void trayActivationOverDBusFocusesThePanel();

 private:
  void startApp(bool trayer = true);
  QRect answerCard();
  QPoint iconCentre();
  // Text pixels on a light card within the rectangle; 0 where no card shows.
  int inkIn(const QRect& rect);
  // The screen within the rectangle once it stayed the same for a second (on
  // a busy machine two grabs in a row can fall between two frames of a fade);
  // a null image when it did not settle.
  QImage settledGrab(const QRect& rect);
  // Opens the tray menu and picks an entry with the keyboard.
  void trayMenu(const QString& keys);
  // Whether a prompt with this text reached the service.
  bool promptSent(const QString& text);
  // Whether an item of this role and accessible name shows.
  bool shows(const QString& role, const QString& name);
  // Clicks the middle of a showing item found by role and accessible name.
  bool clickItem(const QString& role, const QString& name);
  // Clicks the menu button beside the field that has the keyboard: with the
  // local card the panel holds two cards, one behind the other.
  bool clickMenuButton();
  // Waits until `check`, which reads the accessibility tree, holds. Each look
  // takes a while, so the wait is counted in time, not in looks.
  bool treeShows(const std::function<bool()>& check);
  // The first showing text item that `which` accepts; an empty node when none.
  AtSpi::Node textNode(const std::function<bool(const AtSpi::Node&)>& which);
  // The text item that has the keyboard.
  AtSpi::Node focusedText();
  // The answer's text, which shows but cannot be edited.
  AtSpi::Node answerText();
  // Opens the panel with the hot key, with an empty prompt field that has
  // the keyboard, which it returns; hidden first when it shows.
  AtSpi::Node openPanel();
  void hidePanel();

  DesktopWatch m_watch;
  AtSpi m_atspi;
  ScriptedHttpServer m_server;
  QProcess m_trayer;
  QProcess m_app;
  xcb_window_t m_icon = 0;
  xcb_window_t m_panel = 0;
  QImage m_answer;
};

void ShellEndToEnd::initTestCase() {
  QVERIFY(m_atspi.start());
  m_server.setHandler([](const RecordedRequest& request) {
    if (request.path() == "/v1/chat/completions" && request.body.contains("code")) {
      const QJsonObject delta{{QStringLiteral("content"), QString::fromUtf8(kCodeAnswer)}};
      const QJsonObject event{
          {QStringLiteral("choices"), QJsonArray{QJsonObject{{QStringLiteral("delta"), delta}}}}};
      return ScriptedResponse::events(
          {"data: " + QJsonDocument(event).toJson(QJsonDocument::Compact) + "\n\n", "data: [DONE]\n\n"});
    }
    if (request.path() == "/v1/chat/completions") {
      return ScriptedResponse::events(
          {"data: {\"choices\":[{\"delta\":{\"content\":\"" + kAnswer + "\"}}]}\n\n", "data: [DONE]\n\n"});
    }
    return ScriptedResponse::json("{\"data\":[]}");
  });
  QVERIFY(SecureStore::shared().setApiKey(QStringLiteral("e2e-secret-key")));
  // A local model, so the panel offers its local card.
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  QVERIFY(!TestSupport::makeTinyGguf(documents, QStringLiteral("tiny.gguf")).isEmpty());
  {
    Defaults store(storeFile());
    store.setString(QStringLiteral("localModel"), QStringLiteral("tiny"));
    // "Hide dock icon": Settings and About stay off the taskbar.
    store.setFlag(QStringLiteral("hideDock"), true);
    store.sync();
  }
  m_trayer.start(QStringLiteral("trayer"),
                 {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                  QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                  QStringLiteral("--height"), QStringLiteral("24")});
  QVERIFY(m_trayer.waitForStarted());
  QTest::qWait(500);
  startApp();
}

void ShellEndToEnd::cleanupTestCase() {
  if (m_app.state() != QProcess::NotRunning) {
    m_app.terminate();
    m_app.waitForFinished();
  }
  m_trayer.terminate();
  m_trayer.waitForFinished();
}

void ShellEndToEnd::startApp(bool trayer) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("CHATNIVOLT_NIVOLT_BASE_URL"), m_server.url().toString());
  env.insert(QStringLiteral("CHATNIVOLT_HUB_BASE_URL"), m_server.url().toString());
  m_app.setProcessEnvironment(env);
  m_app.setProcessChannelMode(QProcess::ForwardedChannels);
  // A window the window manager took into its frame before is no tray icon.
  m_watch.forgetPast();
  m_app.start(QStringLiteral(CN_APP_BINARY), {});
  QVERIFY(m_app.waitForStarted());
  if (!trayer) return;
  m_icon = m_watch.waitForEmbedded(10000);
  QVERIFY2(m_icon, "the tray icon is embedded in trayer");
  // Embedded, the icon is a sliver until the tray lays it out; a click
  // before then lands beside it.
  QTRY_VERIFY(m_watch.geometry(m_icon).width() >= 16);
}

QRect ShellEndToEnd::answerCard() {
  // Under the 60 high prompt card, as wide as the panel.
  const QRect panel = m_watch.geometry(m_panel);
  return QRect(panel.x() + 20, panel.y() + 80, panel.width() - 40, 40);
}

int ShellEndToEnd::inkIn(const QRect& rect) {
  // Dark text on the light card: pixels much darker than the card around them.
  const QImage image = m_watch.grab(rect);
  int ink = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const int l = QColor(image.pixel(x, y)).lightness();
      if (l < 90) ++ink;
    }
  // Without a card there is no light background at all.
  int light = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) light += QColor(image.pixel(x, y)).lightness() > 200;
  return light > image.width() * image.height() / 2 ? ink : 0;
}

QImage ShellEndToEnd::settledGrab(const QRect& rect) {
  QImage settled;
  QElapsedTimer unchanged;
  unchanged.start();
  const bool done = QTest::qWaitFor(
      [&] {
        const QImage now = m_watch.grab(rect);
        if (now != settled) unchanged.restart();
        settled = now;
        return unchanged.elapsed() >= 1000;
      },
      10000);
  return done ? settled : QImage();
}

QPoint ShellEndToEnd::iconCentre() {
  // The tray places its icons once they are in, so ask where it is now.
  return m_watch.geometry(m_icon).center();
}

void ShellEndToEnd::trayMenu(const QString& keys) {
  // Two right clicks on one spot within the double-click time are a double
  // click, which opens no menu; a person is rarely that quick, xdotool is.
  // So each click lands a few pixels from the last.
  static int side = 1;
  side = -side;
  clickAt(iconCentre() + QPoint(6 * side, 0), 3);
  // Keys typed before the menu is on the screen go to the window that has
  // the keyboard.
  const xcb_window_t menu = m_watch.waitForPopup("chatnivolt", 5000);
  QVERIFY2(menu, "the tray menu opens");
  for (const QString& k : keys.split(QLatin1Char(' '))) key(k);
  // The menu holds the pointer until it is gone: a click before then goes
  // to it, not to what is under the pointer.
  QTRY_VERIFY(!m_watch.isViewable(menu));
}

bool ShellEndToEnd::promptSent(const QString& text) {
  const QList<RecordedRequest> requests = m_server.requests();
  return std::any_of(requests.cbegin(), requests.cend(), [&](const RecordedRequest& r) {
    return r.path() == "/v1/chat/completions" && r.body.contains(text.toUtf8());
  });
}

bool ShellEndToEnd::shows(const QString& role, const QString& name) {
  return !m_atspi.find(QStringLiteral("ChatNivolt"), role, name).extents.isEmpty();
}

bool ShellEndToEnd::clickItem(const QString& role, const QString& name) {
  AtSpi::Node item;
  if (!QTest::qWaitFor(
          [&] { return !(item = m_atspi.find(QStringLiteral("ChatNivolt"), role, name)).extents.isEmpty(); },
          kTreeWait))
    return false;
  clickAt(item.extents.center());
  return true;
}

bool ShellEndToEnd::clickMenuButton() {
  QRect button;
  const bool found = treeShows([&] {
    const AtSpi::Node field = focusedText();
    if (field.extents.isEmpty()) return false;
    for (const AtSpi::Node& n : m_atspi.findAll(QStringLiteral("ChatNivolt"), QStringLiteral("push button"),
                                                QStringLiteral("Quick Menu")))
      if (n.extents.center().y() >= field.extents.top() && n.extents.center().y() <= field.extents.bottom())
        button = n.extents;
    return !button.isEmpty();
  });
  if (found) clickAt(button.center());
  return found;
}

bool ShellEndToEnd::treeShows(const std::function<bool()>& check) {
  return QTest::qWaitFor(check, kTreeWait);
}

AtSpi::Node ShellEndToEnd::textNode(const std::function<bool(const AtSpi::Node&)>& which) {
  const QList<AtSpi::Node> nodes = m_atspi.tree(QStringLiteral("ChatNivolt"));
  const auto it = std::find_if(nodes.cbegin(), nodes.cend(), [&](const AtSpi::Node& n) {
    return n.showing && n.role == QLatin1String("text") && which(n);
  });
  return it == nodes.cend() ? AtSpi::Node{} : *it;
}

AtSpi::Node ShellEndToEnd::focusedText() {
  return textNode([](const AtSpi::Node& n) { return n.focused; });
}

AtSpi::Node ShellEndToEnd::answerText() {
  return textNode([](const AtSpi::Node& n) { return n.readOnly && !n.text.isEmpty(); });
}

AtSpi::Node ShellEndToEnd::openPanel() {
  hidePanel();
  key(QStringLiteral("ctrl+shift+Return"));
  AtSpi::Node field;
  if (!QTest::qWaitFor([this] { return m_watch.isViewable(m_panel) && m_watch.focus() == m_panel; }, 5000))
    return field;
  key(QStringLiteral("ctrl+a"));
  key(QStringLiteral("BackSpace"));
  treeShows([&] { return !(field = focusedText()).readOnly && field.text.isEmpty(); });
  return field;
}

void ShellEndToEnd::hidePanel() {
  if (!m_watch.isViewable(m_panel)) return;
  key(QStringLiteral("Escape"));
  QTRY_VERIFY(!m_watch.isViewable(m_panel));
}

void ShellEndToEnd::hotKeyOpensThePanelWithTheFocus() {
  // Keys pressed while the accessibility registry takes the program in go
  // astray under a window manager, as with any program; a person would not
  // have pressed yet.
  QVERIFY(treeShows([this] { return !m_atspi.tree(QStringLiteral("ChatNivolt")).isEmpty(); }));
  key(QStringLiteral("ctrl+shift+Return"));
  m_panel = m_watch.waitForMappedWindow(500, 300, 5000);
  QVERIFY(m_panel);
  QTRY_COMPARE(m_watch.focus(), m_panel);
  // Within the panel, the prompt field has the keyboard.
  QVERIFY(treeShows([this] { return !focusedText().extents.isEmpty(); }));
}

void ShellEndToEnd::panelIsNeverOnTheTaskbar() {
  // Not on the taskbar, the pager nor a single workspace, also once the
  // window manager has withdrawn it and it maps again.
  for (int showing = 0; showing < 2; ++showing) {
    QTRY_VERIFY2(
        offTaskbar(m_watch.states(m_panel)) && m_watch.states(m_panel).contains("_NET_WM_STATE_STICKY"),
        m_watch.states(m_panel).join(' ').constData());
    if (showing == 1) break;
    key(QStringLiteral("Escape"));
    QTRY_VERIFY(!m_watch.isViewable(m_panel));
    QTRY_VERIFY(m_watch.focus() != m_panel);
    key(QStringLiteral("ctrl+shift+Return"));
    QTRY_VERIFY(m_watch.isViewable(m_panel));
    QTRY_COMPARE(m_watch.focus(), m_panel);
  }
}

void ShellEndToEnd::promptStreamsTheAnswerIntoTheCard() {
  xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("10"),
           QStringLiteral("What is the capital of France?")});
  key(QStringLiteral("Return"));
  QVERIFY(m_server.waitForRequests(1, 10000));
  const RecordedRequest sent = m_server.requests().constLast();
  QCOMPARE(sent.path(), QByteArray("/v1/chat/completions"));
  QVERIFY(sent.body.contains("What is the capital of France?"));
  QCOMPARE(sent.header("authorization"), QByteArray("Bearer e2e-secret-key"));
  // The answer card opens under the prompt card, and its text settles.
  QTRY_VERIFY(inkIn(answerCard()) > 100);
  m_answer = settledGrab(answerCard());
  QVERIFY(!m_answer.isNull());
  // A screen reader finds the answer as text that can be read, not edited.
  QVERIFY(treeShows([this] {
    return !textNode([](const AtSpi::Node& n) {
              return n.readOnly && !n.editable && n.text.contains(QString::fromUtf8(kAnswer));
            }).extents.isEmpty();
  }));
}

void ShellEndToEnd::escapeHidesAndATrayClickShowsTheSameAnswer() {
  key(QStringLiteral("Escape"));
  QTRY_VERIFY(!m_watch.isViewable(m_panel));
  clickAt(iconCentre());
  QTRY_VERIFY(m_watch.isViewable(m_panel));
  QTRY_COMPARE(m_watch.focus(), m_panel);
  QTRY_COMPARE(m_watch.grab(answerCard()), m_answer);
}

void ShellEndToEnd::dragOnTheBackgroundMovesThePanel() {
  if (!m_watch.hasWindowManager()) QSKIP("only a window manager moves windows on X11");
  const QRect before = m_watch.geometry(m_panel);
  // The prompt card's backing, left of its field.
  const QPoint grip = before.topLeft() + QPoint(26 + 6, 16 + 30);
  const QPoint by(-150, 120);
  drag(grip, grip + by);
  // The window manager moves the panel with the pointer from where the drag
  // began, past the threshold.
  QTRY_COMPARE(m_watch.geometry(m_panel).topLeft(), before.topLeft() + by - kDragStart);
  // The new place is remembered and the next showing keeps it.
  const QRect moved = m_watch.geometry(m_panel);
  QTRY_VERIFY(Defaults(storeFile())
                  .string(QStringLiteral("fennickChatBar"))
                  .value_or(QString())
                  .startsWith(QStringLiteral("%1 %2 ").arg(moved.x()).arg(moved.y())));
  key(QStringLiteral("Escape"));
  QTRY_VERIFY(!m_watch.isViewable(m_panel));
  key(QStringLiteral("ctrl+shift+Return"));
  QTRY_VERIFY(m_watch.isViewable(m_panel));
  QTRY_COMPARE(m_watch.focus(), m_panel);
  QCOMPARE(m_watch.geometry(m_panel).topLeft(), moved.topLeft());
  // A click on the same backing is a click: nothing moves, the panel stays.
  clickAt(moved.topLeft() + QPoint(26 + 6, 16 + 30));
  QTest::qWait(300);
  QVERIFY(m_watch.isViewable(m_panel));
  QCOMPARE(m_watch.geometry(m_panel).topLeft(), moved.topLeft());
}

void ShellEndToEnd::localCardComesToTheFront() {
  // The local card is drawn dark; the server card follows the light desktop.
  const auto cardLightness = [this] {
    const QRect panel = m_watch.geometry(m_panel);
    const QImage card = m_watch.grab(QRect(panel.x() + 60, panel.y() + 12, panel.width() - 120, 36));
    qint64 sum = 0;
    for (int y = 0; y < card.height(); ++y)
      for (int x = 0; x < card.width(); ++x) sum += QColor(card.pixel(x, y)).lightness();
    return sum / qMax(1, card.width() * card.height());
  };
  QVERIFY2(cardLightness() > 160, "the server card is in front");
  key(QStringLiteral("ctrl+shift+backslash"));
  QTRY_VERIFY2(cardLightness() < 100, "the local card came to the front");
  QCOMPARE(Defaults(storeFile()).flag(QStringLiteral("isLocalGeneration")), std::optional<bool>(true));
  // Once the flip is over, the same key flips back.
  for (qint64 last = -1, now = cardLightness(); now != last; now = cardLightness()) {
    last = now;
    QTest::qWait(150);
  }
  key(QStringLiteral("ctrl+shift+backslash"));
  QTRY_VERIFY2(cardLightness() > 160, "the server card is back in front");
  key(QStringLiteral("Escape"));
  QTRY_VERIFY(!m_watch.isViewable(m_panel));
}

void ShellEndToEnd::fieldKeepsTheKeysAfterTheQuickMenu() {
  // Right after the Escape that ended the last case, as a person pressing
  // Escape and the hot key in a row.
  key(QStringLiteral("ctrl+shift+Return"));
  QTRY_VERIFY(m_watch.isViewable(m_panel));
  QTRY_COMPARE(m_watch.focus(), m_panel);

  // Closed with Escape: the typing after it is the next prompt.
  QVERIFY(clickMenuButton());
  QVERIFY(
      treeShows([this] { return shows(QStringLiteral("menu item"), QStringLiteral("New Conversation")); }));
  key(QStringLiteral("Escape"));
  QVERIFY(
      treeShows([this] { return !shows(QStringLiteral("menu item"), QStringLiteral("New Conversation")); }));
  QVERIFY(m_watch.isViewable(m_panel));
  typeText(QStringLiteral("After the menu"));
  key(QStringLiteral("Return"));
  QTRY_VERIFY_WITH_TIMEOUT(promptSent(QStringLiteral("After the menu")), 10000);

  // Closed by a choice: the same.
  QVERIFY(clickMenuButton());
  QVERIFY(clickItem(QStringLiteral("menu item"), QStringLiteral("New Conversation")));
  typeText(QStringLiteral("After a new conversation"));
  key(QStringLiteral("Return"));
  QTRY_VERIFY_WITH_TIMEOUT(promptSent(QStringLiteral("After a new conversation")), 10000);

  // "Settings..." opens the window; the next showing of the panel types again.
  QVERIFY(clickMenuButton());
  QVERIFY(clickItem(QStringLiteral("menu item"), QStringLiteral("Settings...")));
  const xcb_window_t settings = m_watch.waitForWindowTitled(QStringLiteral("Settings"), 5000);
  QVERIFY(settings);
  // The panel gave way to the window that took the focus.
  QTRY_VERIFY(!m_watch.isViewable(m_panel));
  key(QStringLiteral("ctrl+shift+Return"));
  QTRY_VERIFY(m_watch.isViewable(m_panel));
  QTRY_COMPARE(m_watch.focus(), m_panel);
  typeText(QStringLiteral("After the settings, some code"));
  key(QStringLiteral("Return"));
  QTRY_VERIFY_WITH_TIMEOUT(promptSent(QStringLiteral("After the settings, some code")), 10000);
}

void ShellEndToEnd::copyPutsTheCodeOnTheClipboard() {
  // The answer of the last prompt holds a block of code.
  QVERIFY(treeShows([this] { return shows(QStringLiteral("push button"), QStringLiteral("Copy Code")); }));
  QVERIFY(clickItem(QStringLiteral("push button"), QStringLiteral("Copy Code")));
  QTRY_COMPARE(clipboard(), QString::fromUtf8(kCode));
  key(QStringLiteral("Escape"));
  QTRY_VERIFY(!m_watch.isViewable(m_panel));
}

void ShellEndToEnd::answerLeavesTheKeysWithTheField() {
  const auto hide = qScopeGuard([this] { hidePanel(); });
  QVERIFY(!openPanel().extents.isEmpty());
  // The answer of the last prompt, which asked for code.
  const QString firstLine = QStringLiteral("Count the lines:");
  AtSpi::Node answer;
  QVERIFY(treeShows([&] { return (answer = answerText()).text.startsWith(firstLine); }));
  const QPoint lineStart = answer.extents.topLeft() + QPoint(2, 10);
  const auto fieldHasTheKeys = [this] { return treeShows([this] { return !focusedText().readOnly; }); };

  // A click in the text: what is typed next is the next prompt.
  clickAt(lineStart + QPoint(40, 0));
  QVERIFY(fieldHasTheKeys());
  typeText(QStringLiteral("After a click in the answer"));
  key(QStringLiteral("Return"));
  QTRY_VERIFY_WITH_TIMEOUT(promptSent(QStringLiteral("After a click in the answer")), 10000);

  // A selection: Ctrl+C copies it, and typing and Return go on to the field.
  QVERIFY(treeShows([&] { return answerText().text.startsWith(firstLine); }));
  drag(lineStart, QPoint(answer.extents.right() - 2, lineStart.y()));
  key(QStringLiteral("ctrl+c"));
  QTRY_COMPARE(clipboard(), firstLine);
  QVERIFY(fieldHasTheKeys());
  typeText(QStringLiteral("After a selection in the answer"));
  key(QStringLiteral("Return"));
  QTRY_VERIFY_WITH_TIMEOUT(promptSent(QStringLiteral("After a selection in the answer")), 10000);

  // The panel's own keys too: Ctrl+N after a click clears the answer.
  QVERIFY(treeShows([&] { return answerText().text.startsWith(firstLine); }));
  clickAt(lineStart + QPoint(40, 0));
  key(QStringLiteral("ctrl+n"));
  QVERIFY(treeShows([this] { return answerText().extents.isEmpty(); }));
}

void ShellEndToEnd::pastedLinesShowAsTheyAreSent_data() {
  QTest::addColumn<QString>("selection");
  QTest::addColumn<QByteArray>("copied");
  QTest::addColumn<QString>("paste");
  QTest::newRow("ctrl+v") << QStringLiteral("clipboard")
                          << QByteArray("multi first line\nmulti second line\nthird")
                          << QStringLiteral("ctrl+v");
  QTest::newRow("shift+Insert, CRLF and a blank line")
      << QStringLiteral("clipboard") << QByteArray("multi first line\r\nmulti second line\r\n\r\nthird")
      << QStringLiteral("shift+Insert");
  QTest::newRow("middle click") << QStringLiteral("primary")
                                << QByteArray("multi first line\nmulti second line\nthird\n")
                                << QStringLiteral("middle");
}

void ShellEndToEnd::pastedLinesShowAsTheyAreSent() {
  QFETCH(QString, selection);
  QFETCH(QByteArray, copied);
  QFETCH(QString, paste);
  // The line breaks become blanks: the field shows one line, and that is sent.
  const QString shown = QStringLiteral("multi first line multi second line third");
  const auto hide = qScopeGuard([this] { hidePanel(); });
  AtSpi::Node field = openPanel();
  QVERIFY(!field.extents.isEmpty());
  offer(selection, copied);
  if (paste == QLatin1String("middle"))
    clickAt(field.extents.center(), 2);
  else
    key(paste);
  QVERIFY2(treeShows([&] { return (field = focusedText()).text.trimmed() == shown; }),
           qPrintable(field.text));
  key(QStringLiteral("Return"));
  QTRY_VERIFY_WITH_TIMEOUT(promptSent(shown), 10000);
}

void ShellEndToEnd::longLineStaysInsideTheField() {
  const auto hide = qScopeGuard([this] { hidePanel(); });
  const AtSpi::Node field = openPanel();
  QVERIFY(!field.extents.isEmpty());
  // The menu button and the card's rounded end left of the field, and the
  // card's end and what lies past it on the right.
  const QRect left(field.extents.left() - 40, field.extents.top(), 38, field.extents.height());
  const QRect right(field.extents.right() + 3, field.extents.top(), 40, field.extents.height());
  const QImage leftBefore = settledGrab(left);
  const QImage rightBefore = settledGrab(right);
  QVERIFY(!leftBefore.isNull() && !rightBefore.isNull());
  const QString line =
      QStringLiteral("A line far longer than the field, which scrolls within it as it is typed");
  typeText(line);
  QVERIFY(treeShows([&] { return focusedText().text == line; }));
  // The cursor at the end: the start of the line scrolled out to the left.
  QCOMPARE(settledGrab(left), leftBefore);
  // At the start: the rest of the line lies past the right end.
  key(QStringLiteral("Home"));
  QCOMPARE(settledGrab(right), rightBefore);
  QCOMPARE(settledGrab(left), leftBefore);
}

void ShellEndToEnd::ctrlClickOnTheTrayOpensTheMenu() {
  // The tray's Ctrl+click is a left click, which the program turns into the
  // menu; Ctrl stays down until the menu shows, as a person's finger does.
  xdotool({QStringLiteral("keydown"), QStringLiteral("ctrl")});
  clickAt(iconCentre());
  const xcb_window_t menu = m_watch.waitForPopup("chatnivolt", 5000);
  xdotool({QStringLiteral("keyup"), QStringLiteral("ctrl")});
  QVERIFY2(menu, "the tray menu opens");
  QVERIFY2(!m_watch.isViewable(m_panel), "the panel stays hidden");
  key(QStringLiteral("Escape"));
  // Closed before the next case opens it again: a click outside an open
  // menu only closes it.
  QTRY_VERIFY(!m_watch.isViewable(menu));
}

void ShellEndToEnd::trayMenuOpensSettingsAndAbout() {
  trayMenu(QStringLiteral("Down Down Return"));
  QVERIFY2(m_watch.waitForWindowTitled(QStringLiteral("Settings"), 5000),
           "Settings... opens the settings window");

  trayMenu(QStringLiteral("Down Return"));
  const xcb_window_t about = m_watch.waitForWindowTitled(QStringLiteral("About"), 5000);
  QVERIFY2(about, "About opens the About window");
  const QRect frame = m_watch.geometry(about);
  QCOMPARE(frame.width(), 450);
  QVERIFY(treeShows(
      [this] { return m_atspi.texts(QStringLiteral("ChatNivolt")).contains(QStringLiteral("ChatNivolt")); }));

  const qint64 before = Defaults(storeFile()).integer(QStringLiteral("numberOfTimesInteracted"), 0);
  // The logo sits 32 points in from the left, centred in the 175 high content.
  clickAt(QPoint(frame.x() + 32 + 60, frame.bottom() - 175 / 2));
  QTRY_COMPARE(Defaults(storeFile()).integer(QStringLiteral("numberOfTimesInteracted"), 0), before + 1);

  // About again brings the same window forward; no second one opens.
  trayMenu(QStringLiteral("Down Return"));
  QTest::qWait(300);
  QCOMPARE(m_watch.waitForWindowTitled(QStringLiteral("About"), 1000), about);
}

void ShellEndToEnd::aboutTellsTheWindowManagerItsSizeIsFixed() {
  const xcb_window_t about = m_watch.waitForWindowTitled(QStringLiteral("About"), 5000);
  QVERIFY(about);
  // WM_NORMAL_HINTS: flags, four unused fields, the least and the largest size.
  const QList<quint32> size = m_watch.values(about, "WM_NORMAL_HINTS");
  QVERIFY(size.size() >= 9);
  const quint32 minSize = 1u << 4, maxSize = 1u << 5;
  QVERIFY((size[0] & minSize) && (size[0] & maxSize));
  QCOMPARE(QSize(int(size[5]), int(size[6])), m_watch.geometry(about).size());
  QCOMPARE(QSize(int(size[7]), int(size[8])), m_watch.geometry(about).size());
  // _MOTIF_WM_HINTS: flags, functions, decorations. A field the flags leave
  // out allows everything; with its "all" bit set, the bits it holds are the
  // ones taken away.
  const QList<quint32> motif = m_watch.values(about, "_MOTIF_WM_HINTS");
  QVERIFY2(motif.size() >= 3, "without Motif hints a window manager offers every action");
  const auto offers = [&](int field, quint32 bit) {
    if (!(motif[0] & (1u << (field - 1)))) return true;
    const quint32 value = motif[field];
    return (value & 1u) ? !(value & bit) : bool(value & bit);
  };
  const int functions = 1, decorations = 2;
  QVERIFY2(!offers(functions, 1u << 4), "maximizing is not offered");
  QVERIFY2(!offers(decorations, 1u << 6), "no maximize button is drawn");
  QVERIFY2(offers(functions, 1u << 5), "closing is offered");
  if (m_watch.hasWindowManager()) {
    const QList<QByteArray> actions = m_watch.atomNames(about, "_NET_WM_ALLOWED_ACTIONS");
    QVERIFY2(actions.contains("_NET_WM_ACTION_CLOSE"), actions.join(' ').constData());
    QVERIFY2(!actions.contains("_NET_WM_ACTION_MAXIMIZE_HORZ") &&
                 !actions.contains("_NET_WM_ACTION_MAXIMIZE_VERT"),
             actions.join(' ').constData());
  }
}

void ShellEndToEnd::settingsAndAboutStayOffTheTaskbarWhenReopened() {
  // Closing drops the native window; the one made on reopening must carry
  // the states again.
  const QList<std::pair<QString, QString>> windows{
      {QStringLiteral("Settings"), QStringLiteral("Down Down Return")},
      {QStringLiteral("About"), QStringLiteral("Down Return")}};
  for (const auto& [title, menuKeys] : windows) {
    xcb_window_t window = m_watch.waitForWindowTitled(title, 5000);
    QVERIFY(window);
    QVERIFY2(offTaskbar(m_watch.states(window)), qPrintable(title));
    m_watch.close(window);
    QTRY_VERIFY(!m_watch.isViewable(window));
    trayMenu(menuKeys);
    window = m_watch.waitForWindowTitled(title, 5000);
    QVERIFY2(window, qPrintable(title + QStringLiteral(" opens again")));
    QTRY_VERIFY2(offTaskbar(m_watch.states(window)), qPrintable(title + QStringLiteral(" reopened")));
  }
}

void ShellEndToEnd::quitFromTheTrayMenuEndsWithZero() {
  trayMenu(QStringLiteral("Up Return"));
  QVERIFY(m_app.waitForFinished(10000));
  QCOMPARE(m_app.exitStatus(), QProcess::NormalExit);
  QCOMPARE(m_app.exitCode(), 0);
}

// The keys of the windows' menus, also where no title bar offers a close
// button: Ctrl+W closes either window, Escape closes About, Ctrl+Q ends the
// program as the tray's Quit does.
void ShellEndToEnd::menuKeysOfSettingsAndAbout_data() {
  QTest::addColumn<QString>("title");
  QTest::addColumn<QString>("menuKeys");
  QTest::addColumn<QString>("keys");
  QTest::addColumn<bool>("quits");
  const QString settings = QStringLiteral("Settings"), about = QStringLiteral("About");
  const QString openSettings = QStringLiteral("Down Down Return"), openAbout = QStringLiteral("Down Return");
  QTest::newRow("Ctrl+W closes Settings") << settings << openSettings << "ctrl+w" << false;
  QTest::newRow("Ctrl+W closes About") << about << openAbout << "ctrl+w" << false;
  QTest::newRow("Escape closes About") << about << openAbout << "Escape" << false;
  QTest::newRow("Ctrl+Q in Settings quits") << settings << openSettings << "ctrl+q" << true;
  QTest::newRow("Ctrl+Q in About quits") << about << openAbout << "ctrl+q" << true;
}

void ShellEndToEnd::menuKeysOfSettingsAndAbout() {
  QFETCH(QString, title);
  QFETCH(QString, menuKeys);
  QFETCH(QString, keys);
  QFETCH(bool, quits);
  if (m_app.state() == QProcess::NotRunning) {
    startApp();
    if (QTest::currentTestFailed()) return;
    // A click while the accessibility registry takes the program in goes
    // astray, as keys do; a person would not have clicked yet.
    QTRY_VERIFY_WITH_TIMEOUT(!m_atspi.tree(QStringLiteral("ChatNivolt")).isEmpty(), 10000);
  }
  // A program that did not end leaves no window to the next case.
  const auto leftOver = qScopeGuard([&] {
    if (!quits || m_app.state() == QProcess::NotRunning) return;
    m_app.terminate();
    m_app.waitForFinished(10000);
  });
  trayMenu(menuKeys);
  const xcb_window_t window = m_watch.waitForWindowTitled(title, 5000);
  QVERIFY(window);
  QTRY_COMPARE(m_watch.focus(), window);
  key(keys);
  if (quits) {
    QVERIFY2(m_app.waitForFinished(10000), "the program ended");
    QCOMPARE(m_app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_app.exitCode(), 0);
    return;
  }
  QTRY_VERIFY2(!m_watch.isViewable(window), "the window closed");
  QCOMPARE(m_app.state(), QProcess::Running);
}

void ShellEndToEnd::sigtermEndsWithZero() {
  startApp();
  m_app.terminate();
  QVERIFY(m_app.waitForFinished(10000));
  QCOMPARE(m_app.exitStatus(), QProcess::NormalExit);
  QCOMPARE(m_app.exitCode(), 0);
}

void ShellEndToEnd::takenHotKeyIsToldInTheTray() {
  // Another program holds the panel's keys before ChatNivolt starts.
  TestKeyboard other;
  QVERIFY(other.grab(keysym::Return, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT));
  startApp();
  QVERIFY(treeShows([this] {
    return !m_atspi.texts(QStringLiteral("ChatNivolt"))
                .filter(QStringLiteral("Ctrl+Shift+Return is taken by another program"))
                .isEmpty();
  }));
  m_app.terminate();
  QVERIFY(m_app.waitForFinished(10000));
}

void ShellEndToEnd::trayActivationOverDBusFocusesThePanel() {
  StatusNotifierHost host;
  QDBusConnection bus = QDBusConnection::sessionBus();
  QVERIFY(bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &host,
                             QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
  QVERIFY(bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));
  startApp(false);
  QTRY_VERIFY_WITH_TIMEOUT(!host.items().isEmpty(), 10000);

  // The user works in another program: the click on it is the latest action
  // the window manager knows of, newer than any event the program has seen.
  xcb_connection_t* c = m_watch.connection();
  const xcb_window_t other = xcb_generate_id(c);
  const quint32 white = 0xffffff;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, other, m_watch.root(), 700, 450, 300, 200, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL, &white);
  xcb_map_window(c, other);
  xcb_flush(c);
  QTRY_VERIFY(m_watch.isViewable(other));
  clickAt(m_watch.geometry(other).center());
  QTest::qWait(200);

  QDBusMessage activate = QDBusMessage::createMethodCall(
      host.items().constFirst(), QStringLiteral("/StatusNotifierItem"),
      QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Activate"));
  activate << 0 << 0;
  QVERIFY(bus.send(activate));
  const xcb_window_t panel = m_watch.waitForMappedWindow(500, 300, 10000);
  QVERIFY(panel);
  QTRY_COMPARE(m_watch.focus(), panel);

  xcb_destroy_window(c, other);
  xcb_flush(c);
  m_app.terminate();
  QVERIFY(m_app.waitForFinished(10000));
}

QTEST_GUILESS_MAIN(ShellEndToEnd)
#include "tst_shell_e2e.moc"
