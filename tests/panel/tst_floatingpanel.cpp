// The panel window on a real X server: placement, workspaces, hiding rules,
// the remembered frame and the shape it takes without a compositing manager.
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <cstdlib>

#include "PanelUiSupport.h"
#include "panel/FloatingPanel.h"
#include "panel/ToastPanel.h"
#include "platform/Defaults.h"
#include "platform/X11Desktop.h"

namespace {
xcb_connection_t* x11() {
  return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
}

xcb_atom_t atom(const char* name) {
  auto* c = x11();
  auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
  const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
  std::free(r);
  return a;
}

QList<quint32> windowProperty(xcb_window_t w, const char* name, xcb_atom_t type) {
  auto* c = x11();
  auto* r = xcb_get_property_reply(c, xcb_get_property(c, 0, w, atom(name), type, 0, 64), nullptr);
  QList<quint32> out;
  if (r && r->format == 32) {
    const auto* v = static_cast<const quint32*>(xcb_get_property_value(r));
    for (int i = 0; i < xcb_get_property_value_length(r) / 4; ++i) out << v[i];
  }
  std::free(r);
  return out;
}

QList<quint32> windowProperty(QWindow* w, const char* name, xcb_atom_t type) {
  return windowProperty(xcb_window_t(w->winId()), name, type);
}

// The window itself, or the window manager's frame around it.
xcb_window_t outermost(QWindow* window) {
  auto* c = x11();
  xcb_window_t w = xcb_window_t(window->winId());
  for (;;) {
    auto* r = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
    const bool top = !r || r->parent == r->root;
    if (r && !top) w = r->parent;
    std::free(r);
    if (top) return w;
  }
}

xcb_window_t rootWindow() { return xcb_setup_roots_iterator(xcb_get_setup(x11())).data->root; }

bool windowManagerRuns() {
  return !windowProperty(rootWindow(), "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW).isEmpty();
}

// A card of the chat view as the panel sees one: a rounded item named "panelCard".
QQuickItem* addCard(QQmlEngine& engine, FloatingPanel& panel) {
  QQmlComponent component(&engine);
  component.setData(
      "import QtQuick\nRectangle { objectName: \"panelCard\"; x: 20; y: 20; width: 200; "
      "height: 64; radius: 32; color: \"white\"\n"
      " TextInput { objectName: \"field\"; anchors.centerIn: parent; width: 150; focus: true } }",
      QUrl());
  auto* item = qobject_cast<QQuickItem*>(component.create());
  item->setParentItem(panel.contentItem());
  return item;
}
}  // namespace

class FloatingPanelTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { Defaults::standard().remove(FloatingPanel::frameKey()); }

  void frameAndPlacement() {
    FloatingPanel panel;
    QVERIFY(panel.flags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(panel.flags().testFlag(Qt::WindowStaysOnTopHint));
    QCOMPARE(panel.size(), QSize(500, 300));
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QVERIFY(qAbs(panel.geometry().center().x() - area.center().x()) <= 1);
    QVERIFY(qAbs(panel.geometry().center().y() - area.center().y()) <= 1);

    QVERIFY(showPanel(panel));
    panel.setPosition(100, 120);
    QTRY_COMPARE(Defaults::standard().string(FloatingPanel::frameKey(), QString()).section(' ', 0, 1),
                 QStringLiteral("100 120"));
    FloatingPanel next;
    QCOMPARE(next.position(), QPoint(100, 120));
  }

  // On every workspace and never on the taskbar or pager, on each showing: a
  // window manager drops the states of a window it withdraws.
  void onEveryWorkspace() {
    FloatingPanel panel;
    for (int showing = 0; showing < 2; ++showing) {
      panel.showAndFocus();
      QVERIFY(QTest::qWaitForWindowExposed(&panel));
      // A window manager writes the states once it has taken the window in.
      QTRY_COMPARE(windowProperty(&panel, "_NET_WM_DESKTOP", XCB_ATOM_CARDINAL), QList<quint32>{0xFFFFFFFFu});
      for (const char* state : {"_NET_WM_STATE_STICKY", "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR",
                                "_NET_WM_STATE_SKIP_PAGER"})
        QTRY_VERIFY2(windowProperty(&panel, "_NET_WM_STATE", XCB_ATOM_ATOM).contains(atom(state)), state);
      panel.hide();
      QTRY_VERIFY(!panel.isExposed());
    }
  }

  // Escape hides; showing again finds the content as it was.
  void escapeKeepsContent() {
    QQmlEngine engine;
    FloatingPanel panel;
    QQuickItem* card = addCard(engine, panel);
    QVERIFY(showPanel(panel));
    auto* field = card->findChild<QQuickItem*>("field");
    QTRY_VERIFY(field->hasActiveFocus());
    for (char ch : QByteArray("kept")) QTest::keyClick(&panel, ch);
    QTest::keyClick(&panel, Qt::Key_Escape);
    QVERIFY(!panel.isVisible());
    QVERIFY(showPanel(panel));
    QCOMPARE(field->property("text").toString(), QStringLiteral("kept"));
    delete card;
  }

  // Losing the keyboard: which windows close, by kind, file importer and new focus.
  void losingTheKeyboard_data() {
    QTest::addColumn<bool>("toast");
    QTest::addColumn<bool>("importerVisible");
    QTest::addColumn<bool>("toOwnDialog");  // else another normal window
    QTest::addColumn<bool>("staysOpen");
    QTest::newRow("panel, other window") << false << false << false << false;
    QTest::newRow("panel, importer open, other window") << false << true << false << false;
    QTest::newRow("panel, importer open, its dialog") << false << true << true << true;
    // Qt counts a window's own dialogs as part of it: the panel stays active.
    QTest::newRow("panel, its dialog without importer") << false << false << true << true;
    QTest::newRow("toast, importer open, other window") << true << true << false << true;
    QTest::newRow("toast, other window") << true << false << false << false;
  }
  void losingTheKeyboard() {
    QFETCH(bool, toast);
    QFETCH(bool, importerVisible);
    QFETCH(bool, toOwnDialog);
    QFETCH(bool, staysOpen);
    std::unique_ptr<FloatingPanel> panel(toast ? new ToastPanel : new FloatingPanel);
    panel->setIsFileImporterVisible(importerVisible);
    QVERIFY(showPanel(*panel));
    QWindow other;
    if (toOwnDialog) other.setTransientParent(panel.get());
    other.setGeometry(700, 100, 200, 100);
    other.show();
    other.requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    // The panel heard of the change before the other window did.
    if (staysOpen)
      QVERIFY(panel->isVisible());
    else
      QTRY_VERIFY(!panel->isVisible());
  }

  // Qt tells a loss of focus a while after the X server did. Shown again
  // within that while, the panel hears of its last showing's loss before
  // anything gave it the keyboard, and stays.
  void lossOfTheLastShowing() {
    // A window manager may focus the new showing before Qt tells the old
    // loss, and then Qt tells nothing: only a bare X server shows the case.
    if (windowManagerRuns()) QSKIP("the bare X server's run shows this");
    FloatingPanel panel;
    QVERIFY(showPanel(panel));
    QTRY_VERIFY(panel.isActive());
    QSignalSpy activeChanges(&panel, &QWindow::activeChanged);
    panel.hide();
    panel.show();
    // Nothing focuses the panel now, so the loss arrives.
    QTRY_VERIFY(!activeChanges.isEmpty());
    QCoreApplication::processEvents();
    QVERIFY(panel.isVisible());
  }

  // A window manager moving the panel grabs the keyboard until the move ends;
  // Qt calls that a loss of focus, but the panel keeps it and stays.
  void keyboardGrabKeepsThePanel() {
    FloatingPanel panel;
    QVERIFY(showPanel(panel));
    QTRY_VERIFY(panel.isActive());
    xcb_connection_t* mover = xcb_connect(nullptr, nullptr);
    QVERIFY(!xcb_connection_has_error(mover));
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(mover)).data->root;
    auto* grab = xcb_grab_keyboard_reply(
        mover, xcb_grab_keyboard(mover, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
        nullptr);
    QVERIFY(grab && grab->status == XCB_GRAB_STATUS_SUCCESS);
    std::free(grab);
    QTRY_VERIFY(!panel.isActive());
    QCoreApplication::processEvents();
    QVERIFY(panel.isVisible());
    xcb_ungrab_keyboard(mover, XCB_CURRENT_TIME);
    xcb_flush(mover);
    QTRY_VERIFY(panel.isActive());
    QVERIFY(panel.isVisible());
    xcb_disconnect(mover);
  }

  void compositorDetection() {
    QQmlEngine engine;
    FloatingPanel panel;
    QQuickItem* card = addCard(engine, panel);
    panel.showAndFocus();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    QVERIFY(!X11Desktop::hasCompositingManager(&panel));  // Xvfb has none
    QVERIFY(!panel.compositing());
    // A compositing manager announces itself by owning the screen's selection.
    FakeCompositor compositor;
    QVERIFY(X11Desktop::hasCompositingManager(&panel));
    panel.hide();
    // Until a window manager has let go of the last showing's frame and
    // framed the new one, the outermost window is the old frame or the panel
    // itself, both with the wish: a check then would pass too early.
    const auto panelWindow = xcb_window_t(panel.winId());
    QTRY_COMPARE(outermost(&panel), panelWindow);
    panel.showAndFocus();
    QVERIFY(panel.compositing());
    // The shape takes in the card's own shadow; clicks beside it still pass.
    QTRY_VERIFY(panel.mask().contains(QPoint(120, 20 + 64 + 5)));
    QVERIFY(!panel.mask().contains(QPoint(300, 200)));
    // A compositor that shadows windows would cast a box as large as the
    // whole window around the cards: it is asked for none, where it reads
    // the wish (the outermost window, a window manager's frame if any).
    if (windowManagerRuns()) QTRY_VERIFY(outermost(&panel) != panelWindow);
    QTRY_COMPARE(windowProperty(outermost(&panel), "_COMPTON_SHADOW", XCB_ATOM_CARDINAL), QList<quint32>{0});
    // A compositor that stops while the panel shows is noticed at once: the
    // panel turns opaque without waiting for its next showing.
    compositor.stop();
    QTRY_VERIFY(!panel.compositing());
    QVERIFY(panel.isVisible());
    QTRY_VERIFY(!panel.mask().contains(QPoint(120, 20 + 64 - 1)));
    delete card;
  }

  // A window manager that frames the panel anew while it shows (openbox
  // after a quick hide and show) gives it a frame without the wish for no
  // shadow: it is made again on the new frame.
  void noShadowInANewFrame() {
    auto* c = x11();
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    // The test's frame stands in for a window manager's; a real one would
    // take the panel back meanwhile.
    if (windowManagerRuns()) QSKIP("a window manager runs");
    FloatingPanel panel;
    panel.showAndFocus();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    QTRY_COMPARE(windowProperty(&panel, "_COMPTON_SHADOW", XCB_ATOM_CARDINAL), QList<quint32>{0});
    const xcb_window_t frame = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, frame, screen->root, 0, 0, 600, 400, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_map_window(c, frame);
    xcb_reparent_window(c, xcb_window_t(panel.winId()), frame, 0, 0);
    xcb_flush(c);
    QTRY_COMPARE(outermost(&panel), frame);
    QTRY_COMPARE(windowProperty(frame, "_COMPTON_SHADOW", XCB_ATOM_CARDINAL), QList<quint32>{0});
    xcb_reparent_window(c, xcb_window_t(panel.winId()), screen->root, 0, 0);
    xcb_destroy_window(c, frame);
    xcb_flush(c);
  }

  // Without a compositor the window is cut to its cards: no dark corners, no dead area.
  void shapeWithoutCompositor() {
    QQmlEngine engine;
    FloatingPanel panel;
    QQuickItem* card = addCard(engine, panel);
    panel.showAndFocus();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    QTRY_VERIFY(!panel.mask().isEmpty());
    const QRegion shape = panel.mask();
    QVERIFY(shape.contains(QPoint(120, 52)));    // middle of the card
    QVERIFY(shape.contains(QPoint(52, 52)));     // inside the rounded end
    QVERIFY(!shape.contains(QPoint(21, 21)));    // the card's corner lies outside its rounding
    QVERIFY(!shape.contains(QPoint(300, 200)));  // empty window area
    card->setX(60);
    QTRY_VERIFY(panel.mask().contains(QPoint(255, 52)));
    card->setOpacity(0);
    QTRY_VERIFY(!panel.mask().contains(QPoint(120, 52)));
    delete card;
  }
};

PANEL_UI_TEST_MAIN(FloatingPanelTest)
#include "tst_floatingpanel.moc"
