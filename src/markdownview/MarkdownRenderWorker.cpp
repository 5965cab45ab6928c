#include "markdownview/MarkdownRenderWorker.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QThread>
#include <QTimer>
#include <algorithm>

#include "rendering/ResponseParsingTask.h"

QThread* MarkdownRenderWorker::renderThread() {
  // One thread for every view: it holds the highlighting and TeX engines,
  // which take a while to load, once.
  static QThread* const t = ResponseParsingTask::startRenderingThread(QStringLiteral("markdown rendering"));
  return t;
}

namespace {
constexpr qint64 kFrameMs = 16;
constexpr qint64 kLongestPauseMs = 250;
}  // namespace

MarkdownRenderWorker::MarkdownRenderWorker() = default;
MarkdownRenderWorker::~MarkdownRenderWorker() = default;

MarkdownRenderWorker* MarkdownRenderWorker::create() {
  auto* w = new MarkdownRenderWorker;
  w->moveToThread(renderThread());
  return w;
}

quint64 MarkdownRenderWorker::request(const AnswerText& text, const MarkdownStyle& style, bool settled) {
  QMutexLocker lock(&m_mutex);
  m_pending = Request{text, style, settled, ++m_serial};
  if (!m_scheduled) {
    m_scheduled = true;
    QMetaObject::invokeMethod(this, &MarkdownRenderWorker::schedule, Qt::QueuedConnection);
  }
  return m_serial;
}

std::optional<MarkdownSnapshot> MarkdownRenderWorker::take() {
  QMutexLocker lock(&m_mutex);
  std::optional<MarkdownSnapshot> out = std::move(m_done);
  m_done.reset();
  return out;
}

void MarkdownRenderWorker::schedule() {
  // At most one rendering per frame, and after a long one a pause of twice
  // its time (a quarter of a second at most, so that one slow rendering, such
  // as the first, which loads the highlighter, does not hold back the next):
  // a growing answer whose last block is long costs the rendering thread
  // about a third of a core, and the tokens that came meanwhile are rendered
  // together.
  const qint64 wait = m_clock.isValid() ? m_nextRun - m_clock.elapsed() : 0;
  if (wait <= 0) {
    run();
  } else {
    QTimer::singleShot(int(wait), this, &MarkdownRenderWorker::run);
  }
}

void MarkdownRenderWorker::run() {
  std::optional<Request> request;
  {
    QMutexLocker lock(&m_mutex);
    request = std::move(m_pending);
    m_pending.reset();
    m_scheduled = false;
  }
  if (!request) return;
  if (!m_clock.isValid()) m_clock.start();
  const qint64 started = m_clock.elapsed();
  if (!m_task || m_style != request->style) {
    m_style = request->style;
    m_task = std::make_unique<ResponseParsingTask>(std::make_unique<MarkdownRenderer>(
        request->style, MarkdownRenderer::makeHighlighter(request->style)));
  }
  const QString& markdown = m_source.rewrite(request->text.view(), request->settled);
  request->text = {};  // the storage the answer has moved out of can go
  MarkdownSnapshot snapshot;
  snapshot.serial = request->serial;
  const QList<ParserResult> results = m_task->parserResults(markdown);
  snapshot.segments.reserve(results.size());
  for (const ParserResult& r : results) snapshot.segments.append(*r.attributedString);
  snapshot.decorations = m_index.update(snapshot.segments);
  const qint64 took = m_clock.elapsed() - started;
  m_nextRun = started + took + std::clamp<qint64>(2 * took, kFrameMs, kLongestPauseMs);
  {
    QMutexLocker lock(&m_mutex);
    m_done = std::move(snapshot);
  }
  emit ready();
}
