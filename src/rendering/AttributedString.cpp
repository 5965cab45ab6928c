#include "rendering/AttributedString.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>

QFont TextFont::toQFont() const {
  QFont f(family);
  f.setPointSizeF(pointSize);
  f.setWeight(QFont::Weight(weight));
  f.setItalic(italic);
  return f;
}

TextFont TextFont::withBold() const {
  TextFont f = *this;
  f.weight = std::max(weight, int(QFont::Bold));
  return f;
}

TextFont TextFont::withItalic() const {
  TextFont f = *this;
  f.italic = true;
  return f;
}

bool TextAttributes::isEmpty() const { return *this == TextAttributes{}; }

const QString& listDepthAttributeKey() {
  static const QString key = QStringLiteral("ListDepth");
  return key;
}

namespace {
// Empty strings are common; they all share one data block until written.
const QSharedDataPointer<AttributedStringData>& emptyData() {
  static const QSharedDataPointer<AttributedStringData> empty(new AttributedStringData);
  return empty;
}
}  // namespace

AttributedString::AttributedString() : d(emptyData()) {}

AttributedString::AttributedString(const QString& text, const TextAttributes& attributes)
    : AttributedString() {
  append(text, attributes);
}

TextAttributes AttributedString::attributesAt(int index) const {
  auto it = std::upper_bound(d->runs.cbegin(), d->runs.cend(), index,
                             [](int i, const AttributedRun& r) { return i < r.location; });
  if (it == d->runs.cbegin()) return {};
  --it;
  return index < it->location + it->length ? it->attributes : TextAttributes{};
}

void AttributedString::append(const QString& text, const TextAttributes& attributes) {
  if (text.isEmpty()) return;
  const int at = length();
  d->text += text;
  if (!d->runs.isEmpty() && d->runs.last().attributes == attributes) {
    d->runs.last().length += int(text.size());
  } else {
    d->runs.append({at, int(text.size()), attributes});
  }
}

void AttributedString::append(const AttributedString& other) {
  if (other.isEmpty()) return;
  if (isEmpty()) {
    *this = other;
    return;
  }
  const int at = length();
  d->text += other.d->text;
  auto it = other.d->runs.cbegin();
  if (d->runs.last().attributes == it->attributes) {
    d->runs.last().length += it->length;
    ++it;
  }
  for (; it != other.d->runs.cend(); ++it) d->runs.append({it->location + at, it->length, it->attributes});
}

void AttributedString::insert(int index, const AttributedString& other) {
  index = std::clamp(index, 0, length());
  if (other.isEmpty()) return;
  if (index == length()) {
    append(other);
    return;
  }
  splitAt(index);
  const int shift = other.length();
  auto pos = std::lower_bound(d->runs.begin(), d->runs.end(), index,
                              [](const AttributedRun& r, int i) { return r.location < i; });
  const qsizetype first = pos - d->runs.begin();
  for (qsizetype i = first; i < d->runs.size(); ++i) d->runs[i].location += shift;
  QList<AttributedRun> inserted = other.d->runs;
  for (auto& r : inserted) r.location += index;
  d->runs.insert(first, inserted.size(), AttributedRun{});
  std::copy(inserted.cbegin(), inserted.cend(), d->runs.begin() + first);
  d->text.insert(index, other.d->text);
  mergeRuns();
}

void AttributedString::modifyAttributes(int location, int len,
                                        const std::function<void(TextAttributes&)>& change) {
  location = std::clamp(location, 0, length());
  const int end = std::clamp(location + len, location, length());
  if (end == location) return;
  splitAt(location);
  splitAt(end);
  for (auto& r : d->runs) {
    if (r.location >= location && r.location < end) change(r.attributes);
  }
  mergeRuns();
}

void AttributedString::splitAt(int index) {
  if (index <= 0 || index >= length()) return;
  auto it = std::upper_bound(d->runs.begin(), d->runs.end(), index,
                             [](int i, const AttributedRun& r) { return i < r.location; });
  --it;
  if (it->location == index) return;
  AttributedRun tail{index, it->location + it->length - index, it->attributes};
  it->length = index - it->location;
  d->runs.insert(it + 1, tail);
}

void AttributedString::mergeRuns() {
  if (d->runs.size() < 2) return;
  qsizetype out = 0;
  for (qsizetype i = 1; i < d->runs.size(); ++i) {
    if (d->runs[i].attributes == d->runs[out].attributes) {
      d->runs[out].length += d->runs[i].length;
    } else {
      ++out;
      if (out != i) d->runs[out] = d->runs[i];
    }
  }
  d->runs.resize(out + 1);
}

static QTextCharFormat charFormat(const TextAttributes& a) {
  QTextCharFormat f;
  if (a.font) {
    f.setFontFamilies({a.font->family});
    f.setFontPointSize(a.font->pointSize);
    f.setFontWeight(a.font->weight);
    f.setFontItalic(a.font->italic);
  }
  if (a.foregroundColor) f.setForeground(*a.foregroundColor);
  if (a.backgroundColor) f.setBackground(*a.backgroundColor);
  if (a.link) {
    f.setAnchor(true);
    f.setAnchorHref(a.link->toString());
  }
  if (a.strikethroughStyle != 0) f.setFontStrikeOut(true);
  return f;
}

static QTextBlockFormat blockFormat(const std::optional<ParagraphStyle>& style) {
  QTextBlockFormat f;
  if (!style) return f;
  if (style->lineHeightMultiple > 0) {
    f.setLineHeight(style->lineHeightMultiple * 100, QTextBlockFormat::ProportionalHeight);
  } else if (style->lineSpacing > 0) {
    f.setLineHeight(style->lineSpacing, QTextBlockFormat::LineDistanceHeight);
  }
  QList<QTextOption::Tab> tabs;
  for (const auto& t : style->tabStops) {
    tabs.append(QTextOption::Tab(
        t.location, t.alignment == TextTab::Alignment::right ? QTextOption::RightTab : QTextOption::LeftTab));
  }
  f.setTabPositions(tabs);
  if (style->headIndent > 0) {
    // Wrapped lines start at the head indent; the first line starts at the margin.
    f.setLeftMargin(style->headIndent);
    f.setTextIndent(-style->headIndent);
  }
  return f;
}

void AttributedString::writeTo(QTextDocument& doc) const {
  doc.clear();
  QTextCursor cursor(&doc);
  for (const auto& r : d->runs)
    cursor.insertText(d->text.mid(r.location, r.length), charFormat(r.attributes));
  // One character per paragraph separator, so block positions match our indices.
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
    QTextCursor c(b);
    c.setBlockFormat(blockFormat(attributesAt(b.position()).paragraphStyle));
  }
}

std::unique_ptr<QTextDocument> AttributedString::toTextDocument() const {
  auto doc = std::make_unique<QTextDocument>();
  writeTo(*doc);
  return doc;
}

QString AttributedString::debugDescription() const {
  QString out;
  for (const auto& r : d->runs) {
    const auto& a = r.attributes;
    QString line =
        QStringLiteral("[%1,%2) \"%3\"")
            .arg(r.location)
            .arg(r.location + r.length)
            .arg(d->text.mid(r.location, r.length).replace(QLatin1Char('\n'), QStringLiteral("\\n")));
    if (a.font) {
      line += QStringLiteral(" font=%1/%2/w%3%4")
                  .arg(a.font->family)
                  .arg(a.font->pointSize)
                  .arg(a.font->weight)
                  .arg(a.font->italic ? QStringLiteral("/i") : QString());
    }
    if (a.foregroundColor) line += QStringLiteral(" fg=") + a.foregroundColor->name();
    if (a.backgroundColor) line += QStringLiteral(" bg=") + a.backgroundColor->name();
    if (a.paragraphStyle) {
      line += QStringLiteral(" para(lhm=%1 ls=%2 head=%3 tabs=")
                  .arg(a.paragraphStyle->lineHeightMultiple)
                  .arg(a.paragraphStyle->lineSpacing)
                  .arg(a.paragraphStyle->headIndent);
      for (const auto& t : a.paragraphStyle->tabStops) {
        line += (t.alignment == TextTab::Alignment::right ? QStringLiteral("R") : QStringLiteral("L")) +
                QString::number(t.location) + QLatin1Char(' ');
      }
      line += QLatin1Char(')');
    }
    if (a.link) line += QStringLiteral(" link=") + a.link->toString();
    if (a.strikethroughStyle) line += QStringLiteral(" strike=%1").arg(a.strikethroughStyle);
    for (auto it = a.custom.cbegin(); it != a.custom.cend(); ++it)
      line += QStringLiteral(" %1=%2").arg(it.key()).arg(it.value());
    out += line + QLatin1Char('\n');
  }
  return out;
}
