#pragma once

// Answers no renderer should choke on: nesting thousands deep and megabytes
// of code. Each holds the words "deepest words" at its deepest point, and a
// renderer shows them however deep they sit.

#include <QList>
#include <QString>
#include <functional>

namespace HostileDocuments {

// `depth` block quotes, one inside the other.
inline QString nestedQuotes(int depth) {
  return QString(depth, QLatin1Char('>')) + QStringLiteral(" deepest words\n");
}

// `depth` list items, one inside the other, on one line.
inline QString nestedItems(int depth) {
  return QStringLiteral("- ").repeated(depth) + QStringLiteral("deepest words\n");
}

// A list `levels` deep, each level on a line of its own, indented under the
// one before: the text grows with the square of the depth.
inline QString indentedList(int levels) {
  QString s;
  for (int i = 0; i + 1 < levels; ++i)
    s += QString(2 * i, QLatin1Char(' ')) + QStringLiteral("- level %1\n").arg(i);
  return s + QString(2 * (levels - 1), QLatin1Char(' ')) + QStringLiteral("- deepest words\n");
}

// A Python code block of about `chars` characters.
inline QString codeBlock(int chars) {
  QString s = QStringLiteral("```python\n");
  for (int i = 0; s.size() < chars; ++i)
    s += QStringLiteral("def step_%1(rows):\n    return [r for r in rows if r > %1]  # keep\n").arg(i);
  return s + QStringLiteral("# deepest words\n```\n");
}

// Quotes, ordered and unordered lists `depth` times each, one inside the
// other, then emphasis and strong emphasis inside each other `depth` / 6
// times around a link and inline code.
inline QString mixedNesting(int depth) {
  const int emphasis = depth / 6;
  return QStringLiteral("> 1. - ").repeated(depth) + QStringLiteral("*a **b ").repeated(emphasis) +
         QStringLiteral("deepest words, [a link](https://example.org) and `code`") +
         QStringLiteral(" b** a*").repeated(emphasis) + QStringLiteral("\n");
}

struct Shape {
  const char* name;
  std::function<QString(int)> make;
  int size;  // the depth, levels or characters of the case the tests render
};

inline QList<Shape> shapes() {
  return {
      {"quotes nested", nestedQuotes, 10000},
      {"list items nested", nestedItems, 10000},
      {"indented list", indentedList, 2000},
      {"code block", codeBlock, 3400 * 1024},
      {"quotes, lists and emphasis", mixedNesting, 3000},
  };
}

}  // namespace HostileDocuments
