#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

#include "markdownview/MarkdownDocumentWriter.h"
#include "markdownview/MarkdownMath.h"
#include "markdownview/MarkdownRenderer.h"
#include "rendering/AnswerText.h"

class ResponseParsingTask;
class QThread;

// One rendering of an answer, ready for the document writer.
struct MarkdownSnapshot {
  QList<AttributedString> segments;
  QList<MarkdownDecoration> decorations;
  quint64 serial = 0;  // of the request it answers
};

// Renders one view's text on the shared rendering thread with the parsing
// task, so a token costs the GUI thread only the paragraphs it changed.
// Requests made faster than it renders are merged: only the latest counts.
class MarkdownRenderWorker : public QObject {
  Q_OBJECT
 public:
  // A worker living on the rendering thread. Delete it with deleteLater().
  static MarkdownRenderWorker* create();

  // Any thread. `settled`: no more text is expected for now.
  quint64 request(const AnswerText& text, const MarkdownStyle& style, bool settled);
  // The newest finished rendering, once; nothing when none is new.
  std::optional<MarkdownSnapshot> take();

 signals:
  // A rendering is ready to take (emitted on the rendering thread).
  void ready();

 private:
  MarkdownRenderWorker();
  ~MarkdownRenderWorker() override;
  void schedule();
  void run();
  static QThread* renderThread();

  struct Request {
    AnswerText text;
    MarkdownStyle style;
    bool settled = false;
    quint64 serial = 0;
  };
  QMutex m_mutex;
  std::optional<Request> m_pending;
  bool m_scheduled = false;
  std::optional<MarkdownSnapshot> m_done;
  quint64 m_serial = 0;

  // Rendering thread only.
  QElapsedTimer m_clock;
  qint64 m_nextRun = 0;
  std::optional<MarkdownStyle> m_style;
  std::unique_ptr<ResponseParsingTask> m_task;
  MarkdownMathSource m_source;
  MarkdownDecorationIndex m_index;
};
