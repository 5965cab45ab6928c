#pragma once

#include <QList>
#include <QString>
#include <QTextBlockFormat>
#include <QTextCharFormat>

#include "rendering/AttributedString.h"

class QTextDocument;

// A code block of a rendered answer: where it starts in the document and the
// code it shows.
struct MarkdownCodeBlock {
  int position = 0;
  QString code;
  bool operator==(const MarkdownCodeBlock& o) const { return position == o.position && code == o.code; }
  bool operator!=(const MarkdownCodeBlock& o) const { return !(*this == o); }
};

// Finds the code blocks of a rendering given as segments. Segments that did
// not change since the last call are not searched again.
class MarkdownCodeBlockIndex {
 public:
  QList<MarkdownCodeBlock> update(const QList<AttributedString>& segments);

 private:
  struct Found {
    AttributedString segment;
    QList<MarkdownCodeBlock> blocks;  // positions within the segment
  };
  QList<Found> m_found;
};

// Keeps a QTextDocument equal to a rendering given as segments, the text of
// each following the one before. A new rendering rewrites the document from
// the start of the first paragraph that differs, in one edit: while an answer
// streams in that is its last paragraph or two, whatever its length.
class MarkdownDocumentWriter {
 public:
  struct Change {
    int position = 0;
    int removed = 0;
    int added = 0;
  };

  // Nothing when the document already shows `segments`.
  std::optional<Change> apply(QTextDocument& doc, const QList<AttributedString>& segments);
  // Forgets what the document shows (call after anyone else changed it).
  void reset() { m_segments.clear(); m_starts.clear(); m_length = 0; }
  int length() const { return m_length; }

  static QTextCharFormat charFormat(const TextAttributes& a);
  // `leadingTab`: the paragraph starts with the tab of a list or quote prefix.
  static QTextBlockFormat blockFormat(const TextAttributes& a, bool leadingTab);

 private:
  QList<AttributedString> m_segments;
  QList<int> m_starts;
  int m_length = 0;
};
