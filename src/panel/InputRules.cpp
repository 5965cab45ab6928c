#include "panel/InputRules.h"

#include <QStringList>

namespace InputRules {

QString trimBlanksAndTabs(const QString& text) {
  auto blank = [](QChar c) {
    // The horizontal white space: blank, tab and the other space separators.
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
  };
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && blank(text.at(begin))) ++begin;
  while (end > begin && blank(text.at(end - 1))) --end;
  return text.mid(begin, end - begin);
}

QString inlineAttachments(const QString& prompt, const QList<LLMAttachment>& attachments) {
  QStringList blocks;
  for (const LLMAttachment& a : attachments) {
    if (AttachmentTypes::isSourceCode(a.fileType) || AttachmentTypes::isText(a.fileType))
      blocks << a.filename + QStringLiteral(":\n") + a.content.text;
  }
  if (blocks.isEmpty()) return prompt;
  return prompt + QStringLiteral("\n\n") + blocks.join(QStringLiteral("\n\n"));
}

}  // namespace InputRules
