#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <optional>

#include "rendering/AttributedString.h"

class QTextBlock;
class QTextCursor;
class QTextDocument;

// Something drawn behind the text of a rendered answer: the panel of a code
// block, or a thin line across (a thematic break, the rule under a table's
// header). The text item leaves block backgrounds out, so the view draws these
// itself; `start` and `end` are the document positions of the first and last
// character it covers.
struct MarkdownDecoration {
  enum Kind { codeBlock, rule };
  Kind kind = codeBlock;
  int start = 0;
  int end = 0;
  QRgb color = 0;
  QString code;  // a code block's code, for its copy button

  bool sameShape(const MarkdownDecoration& o) const {
    return kind == o.kind && start == o.start && end == o.end && color == o.color;
  }
  bool operator==(const MarkdownDecoration& o) const { return sameShape(o) && code == o.code; }
  bool operator!=(const MarkdownDecoration& o) const { return !(*this == o); }
};

// Finds the decorations of a rendering given as segments. Segments that did
// not change since the last call are not searched again.
class MarkdownDecorationIndex {
 public:
  QList<MarkdownDecoration> update(const QList<AttributedString>& segments);

 private:
  struct Found {
    AttributedString segment;
    QList<MarkdownDecoration> decorations;  // positions within the segment
  };
  QList<Found> m_found;
};

// Keeps a QTextDocument equal to a rendering given as segments, the text of
// each following the one before. A new rendering rewrites the document from
// the start of the first paragraph that differs: while an answer streams in
// that is its last paragraph or two, whatever its length. A long stretch of
// new text (the tokens that came while a long block rendered, or a whole
// answer) is written a few milliseconds' worth at a time, as inserting and
// laying out a thousand lines at once would hold the frame for 100 ms.
class MarkdownDocumentWriter {
 public:
  struct Change {
    int position = 0;
    int removed = 0;
    int added = 0;
  };

  // Nothing when the document already shows `segments`. Writes as much of the
  // new text as the write budget allows: call writeNext() once a frame until
  // written(). Paragraphs whose text stays but whose format changed (the rows
  // above a row that widened a table's column) are restyled a few
  // milliseconds' worth at a time, the nearest to the end first: call
  // restyle() once a frame until restyled().
  std::optional<Change> apply(QTextDocument& doc, const QList<AttributedString>& segments);
  // Writes the next stretch of text left waiting; nothing when none was.
  std::optional<Change> writeNext(QTextDocument& doc);
  bool written() const { return m_written >= m_length; }
  // How long one call may insert text, beyond its first run; more in a
  // document of many blocks.
  void setWriteBudget(qint64 ns) { m_writeBudgetNs = ns; }
  // Restyles the next paragraphs left waiting; true when none are left.
  bool restyle(QTextDocument& doc);
  bool restyled() const { return m_restyleFrom >= m_restyleTo; }
  // How long one call may restyle, beyond its first few paragraphs.
  void setRestyleBudget(qint64 ns) { m_restyleBudgetNs = ns; }
  // Forgets what the document shows (call after anyone else changed it).
  void reset() {
    m_segments.clear();
    m_starts.clear();
    m_length = 0;
    m_written = 0;
    m_restyleFrom = m_restyleTo = 0;
  }
  // Of the whole rendering, written or not.
  int length() const { return m_length; }

  // `leadingTab`: the paragraph starts with the tab of a list or quote prefix.
  static QTextBlockFormat blockFormat(const TextAttributes& a, bool leadingTab);

 private:
  void restyleBlock(QTextDocument& doc, const QTextBlock& block) const;
  // Inserts the rendering's text from `from` (the document's end) on, until
  // done or over budget, and formats the paragraphs it touched.
  void write(QTextDocument& doc, QTextCursor& cursor, int from);

  QList<AttributedString> m_segments;
  QList<int> m_starts;
  int m_length = 0;
  // The document holds the rendering's first m_written characters.
  int m_written = 0;
  // Paragraphs starting in [m_restyleFrom, m_restyleTo) wait for their format.
  int m_restyleFrom = 0;
  int m_restyleTo = 0;
  // Laying a paragraph out again costs far more than setting its format; a
  // long table restyled at once would hold the frame for hundreds of ms.
  qint64 m_restyleBudgetNs = 6'000'000;
  // Laying out the inserted text costs about as much again, after the edit.
  qint64 m_writeBudgetNs = 6'000'000;
};
