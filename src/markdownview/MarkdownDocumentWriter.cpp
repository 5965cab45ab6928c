#include "markdownview/MarkdownDocumentWriter.h"

#include <QElapsedTimer>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextImageFormat>
#include <algorithm>

#include "markdownview/MarkdownMath.h"
#include "markdownview/MarkdownRenderer.h"

QList<MarkdownDecoration> MarkdownDecorationIndex::update(const QList<AttributedString>& segments) {
  QList<Found> found;
  found.reserve(segments.size());
  QList<MarkdownDecoration> out;
  int start = 0;
  for (qsizetype i = 0; i < segments.size(); ++i) {
    const AttributedString& segment = segments[i];
    if (i < m_found.size() && m_found[i].segment == segment) {
      found.append(m_found[i]);
    } else {
      Found f;
      f.segment = segment;
      std::optional<MarkdownDecoration> code;
      const auto close = [&] {
        if (code) {
          code->code = segment.string().mid(code->start, code->end - code->start + 1);
          f.decorations.append(*code);
        }
        code.reset();
      };
      for (const AttributedRun& r : segment.runs()) {
        const auto& custom = r.attributes.custom;
        if (const auto rule = custom.constFind(MarkdownKeys::rule()); rule != custom.constEnd()) {
          close();
          f.decorations.append({MarkdownDecoration::rule, r.location, r.location, QRgb(*rule), {}});
          continue;
        }
        const auto background = custom.constFind(MarkdownKeys::codeBackground());
        if (background == custom.constEnd()) {
          close();
          continue;
        }
        if (!code)
          code = MarkdownDecoration{MarkdownDecoration::codeBlock, r.location, 0, QRgb(*background), {}};
        code->end = r.location + r.length - 1;
      }
      close();
      found.append(f);
    }
    for (MarkdownDecoration d : found.last().decorations) {
      d.start += start;
      d.end += start;
      out.append(d);
    }
    start += segment.length();
  }
  m_found = found;
  return out;
}

namespace {
// Room between a code panel's edge and its text.
constexpr double kCodePadding = 10;
// Characters to drop from which clearing the document is worth rewriting
// what stays.
constexpr int kAfreshFrom = 64 * 1024;
}  // namespace

QTextBlockFormat MarkdownDocumentWriter::blockFormat(const TextAttributes& a, bool leadingTab) {
  QTextBlockFormat f = textBlockFormat(a.paragraphStyle);
  // A prefixed first line starts at the margin and tabs to the text; later
  // paragraphs of a list item or quote start at the text.
  if (!leadingTab) f.setTextIndent(0);
  // The view draws code panels and rules behind the text (decorations).
  if (a.custom.contains(MarkdownKeys::codeBackground())) {
    f.setLeftMargin(f.leftMargin() + kCodePadding);
    f.setRightMargin(kCodePadding);
    // A long line of code wraps to where its text starts, not to the margin:
    // wrapped Python keeps its visible indentation.
    if (const int indent = a.custom.value(MarkdownKeys::codeIndent()); indent > 0) {
      f.setLeftMargin(f.leftMargin() + indent);
      f.setTextIndent(f.textIndent() - indent);
    }
  }
  if (a.custom.contains(MarkdownKeys::rule())) {
    f.setTopMargin(6);
    f.setBottomMargin(6);
  }
  if (a.custom.contains(MarkdownKeys::centered())) f.setAlignment(Qt::AlignHCenter);
  return f;
}

namespace {
void insertRun(QTextCursor& cursor, QTextDocument& doc, const QString& text, const TextAttributes& a) {
  const QTextCharFormat format = textCharFormat(a);
  const auto math = a.custom.constFind(MarkdownKeys::math());
  if (math == a.custom.constEnd()) {
    // A hard line break starts a block of its own, laid out as the next line
    // of the same paragraph would be (the formats are the paragraph's; a block
    // has no margins to add): a paragraph that grows by broken lines is then
    // laid out anew by its last line, not as a whole.
    qsizetype start = 0;
    for (qsizetype brk; (brk = text.indexOf(QChar::LineSeparator, start)) >= 0; start = brk + 1) {
      if (brk > start) cursor.insertText(text.mid(start, brk - start), format);
      cursor.insertBlock(QTextBlockFormat(), format);
    }
    if (start < text.size()) cursor.insertText(start == 0 ? text : text.mid(start), format);
    return;
  }
  const QUrl url = MarkdownMath::resourceUrl(*math);
  const QImage image = MarkdownMath::image(*math);
  if (!doc.resource(QTextDocument::ImageResource, url).isValid())
    doc.addResource(QTextDocument::ImageResource, url, image);
  QTextImageFormat f;
  f.merge(format);
  f.setName(url.toString());
  f.setWidth(image.deviceIndependentSize().width());
  f.setHeight(image.deviceIndependentSize().height());
  f.setVerticalAlignment(QTextCharFormat::AlignMiddle);
  for (qsizetype i = 0; i < text.size(); ++i) cursor.insertImage(f);
}
}  // namespace

namespace {
// How far from `from` on (both equal before it) two renderings have the same
// characters in the same looks, paragraph formats aside.
int sameCharactersLength(const AttributedString& a, const AttributedString& b, int from) {
  const QString& x = a.string();
  const QString& y = b.string();
  const qsizetype n = std::min(x.size(), y.size());
  const int end =
      from >= n ? int(n)
                : int(std::mismatch(x.cbegin() + from, x.cbegin() + n, y.cbegin() + from).first - x.cbegin());
  return a.sameLooksLength(b, from, end);
}
}  // namespace

std::optional<MarkdownDocumentWriter::Change> MarkdownDocumentWriter::apply(
    QTextDocument& doc, const QList<AttributedString>& segments) {
  const qsizetype common = std::min(m_segments.size(), segments.size());
  qsizetype k = 0;
  while (k < common && m_segments[k] == segments[k]) ++k;
  if (k == common && m_segments.size() == segments.size()) return std::nullopt;

  QList<int> starts;
  starts.reserve(segments.size());
  int total = 0;
  for (const AttributedString& s : segments) {
    starts.append(total);
    total += s.length();
  }
  int differs = k < m_starts.size() ? m_starts[k] : m_length;
  // Where the characters or their looks differ; before it only paragraph
  // formats may (a table's columns widened): those paragraphs keep their text.
  int textDiffers = differs;
  if (k < common) {
    const int same = m_segments[k].commonPrefixLength(segments[k]);
    differs += same;
    textDiffers += sameCharactersLength(m_segments[k], segments[k], same);
  }
  // Past what was written, nothing in the document differs: writing goes on
  // from there.
  differs = std::min(differs, m_written);
  // Whole paragraphs are rewritten, so each takes its format from its start.
  int from = m_written;
  if (textDiffers < m_written) {
    const QTextBlock first = doc.findBlock(textDiffers);
    from = first.isValid() ? first.position() : 0;
  }
  const QTextBlock firstFormat = doc.findBlock(differs);
  int formatFrom = firstFormat.isValid() ? std::min(from, firstFormat.position()) : from;
  // Taking text out costs by the block, and clearing costs next to nothing:
  // a new answer, or one that keeps less of the old text than it drops, is
  // written afresh (which also drops the old answer's formula images).
  const bool afresh = from == 0 || (m_written - from > kAfreshFrom && from < m_written - from);
  if (afresh) from = formatFrom = 0;
  const int removed = m_written - formatFrom;

  if (afresh) {
    doc.clear();
    m_restyleFrom = m_restyleTo = 0;
  }
  QTextCursor cursor(&doc);
  cursor.beginEditBlock();
  if (!afresh && from < m_written) {
    cursor.setPosition(from);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
  }
  m_segments = segments;
  m_starts = starts;
  m_length = total;
  m_written = from;
  // The rewritten paragraphs take their formats now; those above that kept
  // their text wait their turn, with any still waiting from before.
  write(doc, cursor, from);
  cursor.endEditBlock();
  if (formatFrom < from) {
    m_restyleFrom = restyled() ? formatFrom : std::min(m_restyleFrom, formatFrom);
    m_restyleTo = std::max(m_restyleTo, from);
  }
  m_restyleTo = std::min(m_restyleTo, from);
  // A frame that wrote its fill restyles in a later one.
  if (written()) restyle(doc);
  return Change{formatFrom, removed, m_written - formatFrom};
}

std::optional<MarkdownDocumentWriter::Change> MarkdownDocumentWriter::writeNext(QTextDocument& doc) {
  if (written()) return std::nullopt;
  const int from = m_written;
  QTextCursor cursor(&doc);
  cursor.beginEditBlock();
  write(doc, cursor, from);
  cursor.endEditBlock();
  return Change{from, 0, m_written - from};
}

void MarkdownDocumentWriter::write(QTextDocument& doc, QTextCursor& cursor, int from) {
  // Runs are fetched a window at a time: the rest of a long segment may take
  // many calls.
  constexpr int kWindow = 4096;
  const qint64 budget = m_writeBudgetNs;
  QElapsedTimer clock;
  clock.start();
  cursor.movePosition(QTextCursor::End);
  int at = from;
  const auto segmentAt = [&](int position) {
    return qsizetype(std::upper_bound(m_starts.cbegin(), m_starts.cend(), position) - m_starts.cbegin()) - 1;
  };
  bool over = false;
  for (qsizetype i = std::max<qsizetype>(0, segmentAt(from)); i < m_segments.size() && !over; ++i) {
    const AttributedString& s = m_segments[i];
    const QString& text = s.string();
    for (int w = std::max(0, at - m_starts[i]); w < s.length() && !over;) {
      int end = std::min(s.length(), w + kWindow);
      if (end < s.length() && text[end - 1].isHighSurrogate()) ++end;
      for (const AttributedRun& r : s.runs(w, end)) {
        insertRun(cursor, doc, text.mid(r.location, r.length), r.attributes);
        if (clock.nsecsElapsed() >= budget) {
          end = r.location + r.length;
          over = true;
          break;
        }
      }
      w = end;
      at = m_starts[i] + end;
    }
  }
  m_written = over ? at : m_length;
  for (QTextBlock b = doc.findBlock(from); b.isValid(); b = b.next()) restyleBlock(doc, b);
}

void MarkdownDocumentWriter::restyleBlock(QTextDocument& doc, const QTextBlock& b) const {
  const int p = b.position();
  const qsizetype i =
      qsizetype(std::upper_bound(m_starts.cbegin(), m_starts.cend(), p) - m_starts.cbegin()) - 1;
  const TextAttributes a =
      i >= 0 && p < m_length ? m_segments[i].attributesAt(p - m_starts[i]) : TextAttributes{};
  QTextCursor(b).setBlockFormat(blockFormat(a, doc.characterAt(p) == QLatin1Char('\t')));
}

bool MarkdownDocumentWriter::restyle(QTextDocument& doc) {
  constexpr int kChunk = 32;
  QElapsedTimer clock;
  clock.start();
  while (!restyled()) {
    QTextCursor cursor(&doc);
    cursor.beginEditBlock();
    QTextBlock b = doc.findBlock(m_restyleTo - 1);
    for (int n = 0; n < kChunk && b.isValid() && b.position() >= m_restyleFrom; ++n, b = b.previous()) {
      restyleBlock(doc, b);
      m_restyleTo = b.position();
    }
    if (!b.isValid() || b.position() < m_restyleFrom) m_restyleTo = m_restyleFrom;
    cursor.endEditBlock();
    if (clock.nsecsElapsed() >= m_restyleBudgetNs) break;
  }
  return restyled();
}
