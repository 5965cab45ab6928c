/*
 * Turns table cells into column widths and wrapped lines. cellWidth gives each cell a natural
 * width (whole) and a least width (widest word). fittedWidths turns the columns' natural and least
 * widths into widths within the available room. wrapped then breaks each cell at its column's
 * width. rowWidth adds gap-separated widths up.
 */
#include "markdownview/MarkdownTableLayout.h"

#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <numeric>

#include "rendering/MarkdownAttributedStringParser.h"

namespace MarkdownTableLayout {

double cellWidth(const AttributedString& cell, const TextFont& rowFont, bool whole) {
  // Measured run by run like the columns' natural widths, so that a column
  // given its natural width never wraps.
  const QString& text = cell.string();
  double widest = 0;
  double word = 0;
  for (const AttributedRun& run : cell.runs()) {
    const TextFont font = run.attributes.font.value_or(rowFont);
    // Every run is added to one sum, so the result is the whole cell's width across all its fonts.
    if (whole) {
      word += measuredWidth(text.mid(run.location, run.length), font);
      continue;
    }
    int from = run.location;
    const int end = run.location + run.length;
    // word is not reset at a run's end, so a word split between two fonts counts as one word.
    while (from < end) {
      int to = from;
      while (to < end && !text.at(to).isSpace()) ++to;
      if (to > from) word += measuredWidth(text.mid(from, to - from), font);
      if (to < end) {
        widest = std::max(widest, word);
        word = 0;
        // Skips the single space that ended the word; a run of spaces only yields empty words.
        ++to;
      }
      from = to;
    }
  }
  return std::max(widest, word);
}

double rowWidth(const QList<double>& widths, double gap) {
  return std::accumulate(widths.cbegin(), widths.cend(), 0.0) +
         gap * double(std::max<qsizetype>(0, widths.size() - 1));
}

QList<double> fittedWidths(const QList<double>& natural, const QList<double>& least, double available,
                           double gap) {
  const qsizetype n = natural.size();
  // Gaps come off first: 3 columns 10 apart in 300 points leave a room of 280, and under 48
  // nothing is fitted.
  const double room = available - gap * double(n - 1);
  const double wanted = std::accumulate(natural.cbegin(), natural.cend(), 0.0);
  // Too narrow for any table to read: leave it as wide as it is.
  if (n == 0 || wanted <= room || room < 16 * double(n)) return natural;
  QList<double> out(n);
  double words = 0;
  for (qsizetype c = 0; c < n; ++c) {
    // A column missing from least gets 0 through value().
    out[c] = std::min(least.value(c), natural[c]);
    words += out[c];
  }
  if (words >= room) {
    // As many columns as can keep their words do, the narrowest first, while
    // those left still get a readable width; those left share the rest and
    // break their words.
    QList<qsizetype> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) { return out[a] < out[b]; });
    constexpr double kLeast = 40;
    double left = room;
    qsizetype kept = 0;
    while (kept < n && out[order[kept]] + kLeast * double(n - kept - 1) <= left) left -= out[order[kept++]];
    for (qsizetype i = kept; i < n; ++i) out[order[i]] = std::floor(left / double(n - kept));
    return out;
  }
  // Here words < room < wanted, so spread is positive. With natural 100 and 200, words 50 and 50,
  // and a room of 200, the columns get 75 and 125.
  const double spread = wanted - words;
  for (qsizetype c = 0; c < n; ++c)
    out[c] = std::floor(out[c] + (room - words) * (natural[c] - out[c]) / spread);
  return out;
}

QList<AttributedString> wrapped(const AttributedString& cell, const TextFont& rowFont, double width) {
  const QString& text = cell.string();
  QTextLayout layout(text, rowFont.toQFont());
  QTextOption option;
  // A word is broken only when it alone is wider than the line.
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  QList<QTextLayout::FormatRange> formats;
  for (const AttributedRun& run : cell.runs()) {
    if (run.attributes.font) formats.append({run.location, run.length, textCharFormat(run.attributes)});
  }
  layout.setFormats(formats);
  layout.beginLayout();
  QList<AttributedString> lines;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    int end = line.textStart() + line.textLength();
    while (end > line.textStart() && text.at(end - 1).isSpace()) --end;
    AttributedString piece;
    for (const AttributedRun& run : cell.runs(line.textStart(), end))
      piece.append(text.mid(run.location, run.length), run.attributes);
    lines.append(piece);
  }
  layout.endLayout();
  // An empty cell's layout makes no line, so one empty line stands for it.
  if (lines.isEmpty()) lines.append(AttributedString());
  return lines;
}

}  // namespace MarkdownTableLayout
