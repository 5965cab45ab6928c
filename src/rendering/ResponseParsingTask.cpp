#include "rendering/ResponseParsingTask.h"

#include "rendering/AttributedString.h"

// First cut: the whole answer as one plain text segment until the renderer lands.
class MarkdownAttributedStringParser {};
struct ResponseParsingTask::Cache {};

ResponseParsingTask::ResponseParsingTask(bool isDarkMode) : m_isDarkMode(isDarkMode) {}
ResponseParsingTask::~ResponseParsingTask() = default;

MarkdownAttributedStringParser& ResponseParsingTask::markdownParser() {
  if (!m_markdownParser) m_markdownParser = std::make_unique<MarkdownAttributedStringParser>();
  return *m_markdownParser;
}

QList<ParserResult> ResponseParsingTask::parserResults(const QString& markdown) {
  if (markdown.isEmpty()) return {};
  ParserResult r;
  r.attributedString = std::make_shared<AttributedString>(markdown);
  return {r};
}
