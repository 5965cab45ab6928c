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
    if (whole) {
      word += measuredWidth(text.mid(run.location, run.length), font);
      continue;
    }
    int from = run.location;
    const int end = run.location + run.length;
    while (from < end) {
      int to = from;
      while (to < end && !text.at(to).isSpace()) ++to;
      if (to > from) word += measuredWidth(text.mid(from, to - from), font);
      if (to < end) {
        widest = std::max(widest, word);
        word = 0;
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
  const double room = available - gap * double(n - 1);
  const double wanted = std::accumulate(natural.cbegin(), natural.cend(), 0.0);
  // Too narrow for any table to read: leave it as wide as it is.
  if (n == 0 || wanted <= room || room < 16 * double(n)) return natural;
  QList<double> out(n);
  double words = 0;
  for (qsizetype c = 0; c < n; ++c) {
    out[c] = std::min(least.value(c), natural[c]);
    words += out[c];
  }
  if (words >= room) {
    // The narrow columns keep their words; the widest ones share what is
    // left and break their words.
    QList<double> ascending = out;
    std::sort(ascending.begin(), ascending.end());
    double left = room;
    double cap = 0;
    for (qsizetype i = 0; i < n; ++i) {
      cap = left / double(n - i);
      if (ascending[i] > cap) break;
      left -= ascending[i];
    }
    for (double& w : out) w = std::floor(std::min(w, cap));
    return out;
  }
  const double spread = wanted - words;
  for (qsizetype c = 0; c < n; ++c)
    out[c] = std::floor(out[c] + (room - words) * (natural[c] - out[c]) / spread);
  return out;
}

QList<AttributedString> wrapped(const AttributedString& cell, const TextFont& rowFont, double width) {
  const QString& text = cell.string();
  QTextLayout layout(text, rowFont.toQFont());
  QTextOption option;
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
  if (lines.isEmpty()) lines.append(AttributedString());
  return lines;
}

}  // namespace MarkdownTableLayout
