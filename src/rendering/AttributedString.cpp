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

AttributedString::AttributedString(const QString& text, const TextAttributes& attributes) {
  append(text, attributes);
}

TextAttributes AttributedString::attributesAt(int index) const {
  auto it = std::upper_bound(m_runs.cbegin(), m_runs.cend(), index,
                             [](int i, const AttributedRun& r) { return i < r.location; });
  if (it == m_runs.cbegin()) return {};
  --it;
  return index < it->location + it->length ? it->attributes : TextAttributes{};
}

void AttributedString::append(const QString& text, const TextAttributes& attributes) {
  if (text.isEmpty()) return;
  const int at = length();
  m_text += text;
  if (!m_runs.isEmpty() && m_runs.last().attributes == attributes) {
    m_runs.last().length += int(text.size());
  } else {
    m_runs.append({at, int(text.size()), attributes});
  }
}

void AttributedString::append(const AttributedString& other) {
  if (other.isEmpty()) return;
  if (isEmpty()) {
    *this = other;
    return;
  }
  const int at = length();
  m_text += other.m_text;
  auto it = other.m_runs.cbegin();
  if (m_runs.last().attributes == it->attributes) {
    m_runs.last().length += it->length;
    ++it;
  }
  m_runs.reserve(m_runs.size() + (other.m_runs.cend() - it));
  for (; it != other.m_runs.cend(); ++it) m_runs.append({it->location + at, it->length, it->attributes});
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
  auto pos = std::lower_bound(m_runs.begin(), m_runs.end(), index,
                              [](const AttributedRun& r, int i) { return r.location < i; });
  const qsizetype first = pos - m_runs.begin();
  for (qsizetype i = first; i < m_runs.size(); ++i) m_runs[i].location += shift;
  QList<AttributedRun> inserted = other.m_runs;
  for (auto& r : inserted) r.location += index;
  m_runs.insert(first, inserted.size(), AttributedRun{});
  std::copy(inserted.cbegin(), inserted.cend(), m_runs.begin() + first);
  m_text.insert(index, other.m_text);
  mergeRuns();
}

void AttributedString::modifyAttributes(int location, int len,
                                        const std::function<void(TextAttributes&)>& change) {
  location = std::clamp(location, 0, length());
  const int end = std::clamp(location + len, location, length());
  if (end == location) return;
  splitAt(location);
  splitAt(end);
  for (auto& r : m_runs) {
    if (r.location >= location && r.location < end) change(r.attributes);
  }
  mergeRuns();
}

void AttributedString::splitAt(int index) {
  if (index <= 0 || index >= length()) return;
  auto it = std::upper_bound(m_runs.begin(), m_runs.end(), index,
                             [](int i, const AttributedRun& r) { return i < r.location; });
  --it;
  if (it->location == index) return;
  AttributedRun tail{index, it->location + it->length - index, it->attributes};
  it->length = index - it->location;
  m_runs.insert(it + 1, tail);
}

void AttributedString::mergeRuns() {
  if (m_runs.size() < 2) return;
  qsizetype out = 0;
  for (qsizetype i = 1; i < m_runs.size(); ++i) {
    if (m_runs[i].attributes == m_runs[out].attributes) {
      m_runs[out].length += m_runs[i].length;
    } else {
      ++out;
      if (out != i) m_runs[out] = m_runs[i];
    }
  }
  m_runs.resize(out + 1);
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
    tabs.append(QTextOption::Tab(t.location, t.alignment == TextTab::Alignment::right ? QTextOption::RightTab
                                                                                       : QTextOption::LeftTab));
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
  for (const auto& r : m_runs) cursor.insertText(m_text.mid(r.location, r.length), charFormat(r.attributes));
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
  for (const auto& r : m_runs) {
    const auto& a = r.attributes;
    QString line = QStringLiteral("[%1,%2) \"%3\"").arg(r.location).arg(r.location + r.length)
                       .arg(m_text.mid(r.location, r.length).replace(QLatin1Char('\n'), QStringLiteral("\\n")));
    if (a.font) {
      line += QStringLiteral(" font=%1/%2/w%3%4").arg(a.font->family).arg(a.font->pointSize).arg(a.font->weight)
                  .arg(a.font->italic ? QStringLiteral("/i") : QString());
    }
    if (a.foregroundColor) line += QStringLiteral(" fg=") + a.foregroundColor->name();
    if (a.backgroundColor) line += QStringLiteral(" bg=") + a.backgroundColor->name();
    if (a.paragraphStyle) {
      line += QStringLiteral(" para(lhm=%1 ls=%2 head=%3 tabs=").arg(a.paragraphStyle->lineHeightMultiple)
                  .arg(a.paragraphStyle->lineSpacing).arg(a.paragraphStyle->headIndent);
      for (const auto& t : a.paragraphStyle->tabStops) {
        line += (t.alignment == TextTab::Alignment::right ? QStringLiteral("R") : QStringLiteral("L")) +
                QString::number(t.location) + QLatin1Char(' ');
      }
      line += QLatin1Char(')');
    }
    if (a.link) line += QStringLiteral(" link=") + a.link->toString();
    if (a.strikethroughStyle) line += QStringLiteral(" strike=%1").arg(a.strikethroughStyle);
    for (auto it = a.custom.cbegin(); it != a.custom.cend(); ++it) line += QStringLiteral(" %1=%2").arg(it.key()).arg(it.value());
    out += line + QLatin1Char('\n');
  }
  return out;
}
