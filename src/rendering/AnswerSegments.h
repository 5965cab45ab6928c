#pragma once

#include <QList>
#include <QMutex>
#include <QString>
#include <memory>
#include <optional>

#include "rendering/AnswerText.h"
#include "rendering/ParserResult.h"

class ResponseParsingTask;

// An answer's Markdown source with its rendered segments, in document order.
struct AttributedOutput {
  QString string;
  QList<ParserResult> results;
};

// The parsing task of one streamed answer, shared by the texts it rendered
// and whoever reads one, on any thread: one call at a time.
class SharedParsingTask {
 public:
  explicit SharedParsingTask(bool isDarkMode);
  explicit SharedParsingTask(std::unique_ptr<ResponseParsingTask> task);
  ~SharedParsingTask();
  QList<ParserResult> parserResults(const QString& markdown, bool ended);

 private:
  QMutex m_mutex;
  std::unique_ptr<ResponseParsingTask> m_task;
};

// One text of a streamed answer and its segments, rendered once, when first
// read (on any thread; a second reader waits for the first). So a token costs
// the thread that receives it nothing but the append, and texts nobody reads
// are never rendered.
class AnswerSegments {
 public:
  AnswerSegments(AnswerText text, bool ended, std::shared_ptr<SharedParsingTask> task)
      : m_text(std::move(text)), m_ended(ended), m_task(std::move(task)) {}

  const AnswerText& text() const { return m_text; }
  // Any thread.
  const AttributedOutput& output();
  bool isRendered() const;

 private:
  const AnswerText m_text;
  const bool m_ended;
  const std::shared_ptr<SharedParsingTask> m_task;
  mutable QMutex m_mutex;
  std::optional<AttributedOutput> m_output;
};
