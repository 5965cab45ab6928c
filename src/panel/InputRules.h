#pragma once

#include <QList>
#include <QString>

#include "panel/LLMAttachment.h"

// The pure rules of the prompt bar, kept apart from the view so tests reach them.
namespace InputRules {

// The Easter-egg phrase, matched exactly: case, full stop and all.
inline const QString& dreamPhrase() {
  static const QString phrase = QStringLiteral("Dream backwards.");
  return phrase;
}

// Removes blanks and tabs from both ends; line breaks stay.
QString trimBlanksAndTabs(const QString& text);

// The text as the one-line prompt field holds it: each run of line breaks
// (CR, LF, CRLF, the Unicode line and paragraph separators) becomes one blank.
QString oneLine(const QString& text);

// Appends the texts of the source and text attachments, in list order, each as
// "name:\ntext", joined and set off from the prompt by blank lines. Other
// kinds are left out; with none left the prompt comes back unchanged.
QString inlineAttachments(const QString& prompt, const QList<LLMAttachment>& attachments);

}  // namespace InputRules
