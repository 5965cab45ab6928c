/*
 * Implements the prompt bar's text rules as free functions over QString: trimming that keeps line
 * breaks, folding runs of line breaks into blanks, and appending text attachments to a prompt.
 * Each returns a new string and leaves its input as it was.
 */
#include "panel/InputRules.h"

#include <QStringList>

namespace InputRules {

QString trimBlanksAndTabs(const QString& text) {
  auto blank = [](QChar c) {
    // The horizontal white space: blank, tab and the other space separators.
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
  };
  qsizetype begin = 0;
  // Two indices close in from each end: " \ta\n\t" stops begin at 2 and end at 4, giving "a\n".
  qsizetype end = text.size();
  while (begin < end && blank(text.at(begin))) ++begin;
  while (end > begin && blank(text.at(end - 1))) --end;
  return text.mid(begin, end - begin);
}

QString oneLine(const QString& text) {
  auto lineBreak = [](QChar c) {
    return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::LineSeparator ||
           c == QChar::ParagraphSeparator;
  };
  QString line;
  line.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (!lineBreak(text.at(i))) {
      line += text.at(i);
      continue;
    }
    while (i + 1 < text.size() && lineBreak(text.at(i + 1))) ++i;
    line += QLatin1Char(' ');
  }
  return line;
}

QString inlineAttachments(const QString& prompt, const QList<LLMAttachment>& attachments) {
  QStringList blocks;
  for (const LLMAttachment& a : attachments) {
    if (AttachmentTypes::isSourceCode(a.fileType) || AttachmentTypes::isText(a.fileType))
      blocks << a.filename + QStringLiteral(":\n") + a.content.text;
  }
  // Images and other kinds never add a block.
  if (blocks.isEmpty()) return prompt;
  return prompt + QStringLiteral("\n\n") + blocks.join(QStringLiteral("\n\n"));
}

}  // namespace InputRules
