#include "rendering/AnswerSegments.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutexLocker>
#include <QThread>
#include <functional>

#include "rendering/ResponseParsingTask.h"

SharedParsingTask::SharedParsingTask(bool isDarkMode)
    : m_task(std::make_unique<ResponseParsingTask>(isDarkMode)) {}

SharedParsingTask::SharedParsingTask(std::unique_ptr<ResponseParsingTask> task) : m_task(std::move(task)) {}

SharedParsingTask::~SharedParsingTask() = default;

QList<ParserResult> SharedParsingTask::parserResults(const QString& markdown, bool ended) {
  QMutexLocker lock(&m_mutex);
  return m_task->parserResults(markdown, ended);
}

const AttributedOutput& AnswerSegments::output() {
  QMutexLocker lock(&m_mutex);
  if (!m_output) m_output = AttributedOutput{m_text, m_task->parserResults(m_text, m_ended)};
  return *m_output;
}

bool AnswerSegments::isRendered() const {
  QMutexLocker lock(&m_mutex);
  return m_output.has_value();
}

namespace {
// One thread for every answer: it holds its own highlighting engine, which
// takes a while to load, once.
QObject* parsingContext() {
  static QObject* const context = [] {
    auto* object = new QObject;
    object->moveToThread(ResponseParsingTask::startRenderingThread(QStringLiteral("answer parsing")));
    return object;
  }();
  return context;
}
}  // namespace

void AnswerSegments::renderAhead(std::shared_ptr<AnswerSegments> segments, std::function<void(qint64)> done) {
  QMetaObject::invokeMethod(
      parsingContext(),
      [segments = std::move(segments), done = std::move(done)] {
        QElapsedTimer timer;
        timer.start();
        segments->output();
        done(timer.elapsed());
      },
      Qt::QueuedConnection);
}
