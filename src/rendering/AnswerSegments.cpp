/*
 * Renders one answer text on demand: AnswerSegments parses its text once through a
 * SharedParsingTask, whose own mutex lets many texts share one parser, and caches the result.
 */
#include "rendering/AnswerSegments.h"

#include <QMutexLocker>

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
  // The lock is held while parsing, so a concurrent reader waits and then takes the cached result;
  // after this one, the task's own mutex is taken.
  if (!m_output) {
    const QString text = m_text.toString();
    m_output = AttributedOutput{text, m_task->parserResults(text, m_ended)};
  }
  return *m_output;
}

bool AnswerSegments::isRendered() const {
  QMutexLocker lock(&m_mutex);
  return m_output.has_value();
}
