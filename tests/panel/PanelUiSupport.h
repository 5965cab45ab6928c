#pragma once

#include <sched.h>

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

// One server-sent event carrying a piece of the answer, as the chat API streams it.
inline QByteArray answerEvent(const QByteArray& content) {
  QByteArray escaped = content;
  escaped.replace("\\", "\\\\").replace("\"", "\\\"").replace("\n", "\\n");
  return "data: {\"choices\":[{\"delta\":{\"content\":\"" + escaped + "\"}}]}\n\n";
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
