#include "markdownview/MarkdownRenderWorker.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QThread>

#include "rendering/ResponseParsingTask.h"

QThread* MarkdownRenderWorker::renderThread() {
  // One thread for every view: it holds the highlighting and TeX engines,
  // which take a while to load, once.
  static QThread* const t = [] {
    auto* thread = new QThread;
    thread->setObjectName(QStringLiteral("markdown rendering"));
    thread->start(QThread::LowPriority);
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, thread, [thread] {
      thread->quit();
      thread->wait();
    });
    return thread;
  }();
  return t;
}

MarkdownRenderWorker::MarkdownRenderWorker() = default;
MarkdownRenderWorker::~MarkdownRenderWorker() = default;

MarkdownRenderWorker* MarkdownRenderWorker::create() {
  auto* w = new MarkdownRenderWorker;
  w->moveToThread(renderThread());
  return w;
}

quint64 MarkdownRenderWorker::request(const QString& text, const MarkdownStyle& style, bool settled) {
  QMutexLocker lock(&m_mutex);
  m_pending = Request{text, style, settled, ++m_serial};
  if (!m_scheduled) {
    m_scheduled = true;
    QMetaObject::invokeMethod(this, &MarkdownRenderWorker::run, Qt::QueuedConnection);
  }
  return m_serial;
}

std::optional<MarkdownSnapshot> MarkdownRenderWorker::take() {
  QMutexLocker lock(&m_mutex);
  std::optional<MarkdownSnapshot> out = std::move(m_done);
  m_done.reset();
  return out;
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
  if (!m_task || m_style != request->style) {
    m_style = request->style;
    m_task = std::make_unique<ResponseParsingTask>(std::make_unique<MarkdownRenderer>(
        request->style, MarkdownRenderer::makeHighlighter(request->style)));
  }
  const QString& markdown = m_source.rewrite(request->text, request->settled);
  request->text = QString();  // the caller may now grow its text in place
  MarkdownSnapshot snapshot;
  snapshot.serial = request->serial;
  const QList<ParserResult> results = m_task->parserResults(markdown);
  snapshot.segments.reserve(results.size());
  for (const ParserResult& r : results) snapshot.segments.append(*r.attributedString);
  snapshot.decorations = m_index.update(snapshot.segments);
  {
    QMutexLocker lock(&m_mutex);
    m_done = std::move(snapshot);
  }
  emit ready();
}
