/*
 * answerShapes pairs each shape name with a maker taking a target size in characters. The list,
 * table, code-block and paragraph makers all call repeatedUntil: a fixed head, then numbered lines
 * of one Markdown kind until the size is reached, so each of those answers is one block that
 * lengthens line by line. The mixed maker hands the size to sampleAnswer.
 */
#pragma once

// Answers of one shape each, whose last Markdown block keeps growing while
// they stream, and the mixed answer of many short blocks.

#include <QString>
#include <QStringList>
#include <functional>

#include "MixedAnswer.h"

struct AnswerShape {
  const char* name;
  std::function<QString(int)> make;  // an answer of about that many characters
};

// Appends part(0), part(1) and so on after the head until the size reaches targetChars, so the
// result overshoots by less than one part; for example, a target of 100 with an 8-character head
// and 60-character parts gives 128 characters. A head already at the target is returned alone.
inline QString repeatedUntil(int targetChars, const QString& head, const std::function<QString(int)>& part) {
  QString out = head;
  for (int i = 0; out.size() < targetChars; ++i) out += part(i);
  return out;
}

inline QList<AnswerShape> answerShapes() {
  return {
      {"list",
       [](int n) {
         return repeatedUntil(n, QStringLiteral("Steps:\n\n"), [](int i) {
           return QStringLiteral("- Item %1 keeps **rows** in memory and calls `reload` when needed\n")
               .arg(i);
         });
       }},
      {"table",
       [](int n) {
         return repeatedUntil(
             n, QStringLiteral("| Option | Default | Meaning |\n|---|:---:|---|\n"), [](int i) {
               // i % 97 varies the Default column, so rows differ in width as well as in name.
               return QStringLiteral("| `opt%1` | %2 | Seconds before *giving up* |\n").arg(i).arg(i % 97);
             });
       }},
      {"code block",
       [](int n) {
         // The opening fence is never closed, so the whole answer stays a single open code block
         // however long it grows.
         return repeatedUntil(n, QStringLiteral("```python\n"), [](int i) {
           return QStringLiteral("def step_%1(rows):\n    return [r for r in rows if r > %1]  # keep\n")
               .arg(i);
         });
       }},
      {"line-broken paragraph",
       [](int n) {
         // The empty head makes the first line start the answer; the two trailing spaces are
         // Markdown hard line breaks that keep every line inside one paragraph.
         return repeatedUntil(n, QString(), [](int i) {
           return QStringLiteral("Line %1 of a poem with *some* words and `code`  \n").arg(i);
         });
       }},
      {"mixed", [](int n) { return sampleAnswer(n); }},
  };
}
