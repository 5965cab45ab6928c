#pragma once

#include <sched.h>

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTest>
#include <atomic>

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
