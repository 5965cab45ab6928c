#pragma once

#include <QtGui/qguiapplication_platform.h>
#include <sched.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTest>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "ScriptedHttpServer.h"
#include "conversation/DataService.h"
#include "platform/Defaults.h"

// One server-sent event carrying a piece of the answer, as the chat API streams it.
inline QByteArray answerEvent(const QByteArray& content) {
  QByteArray escaped = content;
  escaped.replace("\\", "\\\\").replace("\"", "\\\"").replace("\n", "\\n");
  return "data: {\"choices\":[{\"delta\":{\"content\":\"" + escaped + "\"}}]}\n\n";
}

// The chat API for the conversation under test: answers every prompt with the
// given events (a piece every delayMs), or with an error status once one is set.
class ScriptedNivolt {
 public:
  explicit ScriptedNivolt(QList<QByteArray> answer, int delayMs = 0) {
    answer << "data: [DONE]\n\n";
    m_server.setHandler([this, answer, delayMs](const RecordedRequest& r) {
      if (r.path() != "/v1/chat/completions") return ScriptedResponse::json("[]");
      if (const int status = m_status; status != 0)
        return ScriptedResponse::json(R"({"error":"slow down"})", status);
      return ScriptedResponse::events(answer, delayMs);
    });
    qputenv("CHATNIVOLT_NIVOLT_BASE_URL", m_server.url().toEncoded());
    qputenv("CHATNIVOLT_HUB_BASE_URL", m_server.url().toEncoded());
    Defaults::standard().setString("apiKey", "test-key");
    DataService::saveActiveNivoltModel(ActiveNivoltModel(QStringLiteral("tiny"), false));
  }
  // 0 answers again.
  void failWith(int status) { m_status = status; }
  const ScriptedHttpServer& server() const { return m_server; }

 private:
  ScriptedHttpServer m_server;
  std::atomic_int m_status{0};
};

// Shows the panel as the hot key does and waits until it has the keyboard.
inline bool showPanel(QQuickWindow& panel) {
  QMetaObject::invokeMethod(&panel, "showAndFocus", Q_ARG(quint32, 0));
  return QTest::qWaitForWindowActive(&panel);
}

// Types text into a window through real key events, one key at a time.
inline void typeInto(QWindow* window, const QString& text) {
  for (QChar c : text) QTest::keyClick(window, c.toLatin1());
}

// The first item below `root` with this object name, in the object tree or,
// for what views and popups create, in the visual tree.
inline QQuickItem* itemNamed(QObject* root, const char* name) {
  if (!root) return nullptr;
  if (auto* found = root->findChild<QQuickItem*>(QLatin1String(name))) return found;
  auto* item = qobject_cast<QQuickItem*>(root);
  if (!item) return nullptr;
  const QList<QQuickItem*> children = item->childItems();
  for (QQuickItem* child : children) {
    if (child->objectName() == QLatin1String(name)) return child;
    if (QQuickItem* found = itemNamed(child, name)) return found;
  }
  return nullptr;
}

// A compositing manager as the panel tells one: the owner of the screen's
// _NET_WM_CM_S selection (Xvfb has none of its own). The panel draws its
// translucency and its shadow while one runs.
class FakeCompositor {
 public:
  FakeCompositor() {
    xcb_connection_t* c = connection();
    const char* name = "_NET_WM_CM_S0";
    auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t selection = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    m_owner = xcb_generate_id(c);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, m_owner, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_set_selection_owner(c, m_owner, selection, XCB_CURRENT_TIME);
    xcb_flush(c);
  }
  ~FakeCompositor() { stop(); }
  FakeCompositor(const FakeCompositor&) = delete;
  FakeCompositor& operator=(const FakeCompositor&) = delete;

  // The compositor goes away.
  void stop() {
    if (!m_owner) return;
    xcb_destroy_window(connection(), m_owner);
    xcb_flush(connection());
    m_owner = 0;
  }

 private:
  static xcb_connection_t* connection() {
    return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
  }
  xcb_window_t m_owner = 0;
};

// Keeps llama.cpp to one worker: it takes the processors it may run on, minus two.
inline void limitProcessors(int count) {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) return;
  cpu_set_t chosen;
  CPU_ZERO(&chosen);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) CPU_SET(cpu, &chosen), ++taken;
  sched_setaffinity(0, sizeof(chosen), &chosen);
}

// The entry of the panel's window tests: the xcb platform, OpenGL for the
// shader effects, the controls style the program uses.
#define PANEL_UI_TEST_MAIN(TestClass)                           \
  int main(int argc, char** argv) {                             \
    qputenv("QT_QPA_PLATFORM", "xcb");                          \
    QGuiApplication app(argc, argv);                            \
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL); \
    QQuickStyle::setStyle(QStringLiteral("Fusion"));            \
    TestClass test;                                             \
    return QTest::qExec(&test, argc, argv);                     \
  }
