#pragma once

#include <QList>
#include <memory>
#include <optional>

#include "platform/NamedColors.h"
#include "rendering/AttributedString.h"
#include "rendering/MarkdownTree.h"
#include "rendering/ParserResult.h"
#include "rendering/SyntaxHighlighter.h"

// What one top-level block adds to the split of a document into segments:
// text for the running text buffer, or a code block or image that becomes a
// segment of its own.
struct SplitPiece {
  ParserResultType type;
  AttributedString string;
};

// Gathers the pieces of consecutive top-level blocks into segments: text
// pieces run together in a text buffer, the others stand alone.
class SegmentBuilder {
 public:
  // Where the split stood: how many segments, how long the text buffer.
  struct Checkpoint {
    qsizetype segmentCount = 0;
    int bufferLength = 0;
  };

  void addBlock(bool first, const QList<SplitPiece>& pieces, const AttributedString& spacer);
  // The segments so far and the buffer, as new results the caller owns.
  QList<ParserResult> results() const;

  Checkpoint checkpoint() const { return {m_segments.size(), m_buffer.length()}; }
  // Goes back to an earlier checkpoint of this builder.
  void restore(const Checkpoint& c);

 private:
  void flush();
  QList<SplitPiece> m_segments;
  AttributedString m_buffer;
};

// Renders a Markdown tree into styled text. Copies share one highlighter.
class MarkdownAttributedStringParser : public MarkdownVisitor<AttributedString> {
 public:
  explicit MarkdownAttributedStringParser(bool isDarkMode);
  MarkdownAttributedStringParser(bool isDarkMode, double baseFontSize,
                                 std::shared_ptr<SyntaxHighlighter> highlighter,
                                 double newLineFontSize = defaultNewLineFontSize);

  // highlight.js with the "atom-one-dark" theme, the monospaced system font at
  // 12 points and 5 points between lines. Stops the program when highlight.js
  // cannot be loaded.
  static std::shared_ptr<SyntaxHighlighter> makeHighlighter();

  bool isDarkMode;
  double baseFontSize;
  std::shared_ptr<SyntaxHighlighter> highlighter;
  double newLineFontSize;
  // The text is complete: a code block still open at its end gets no more
  // lines, so it is coloured in one piece like a closed one.
  bool textEnded = false;

  // A node and everything under it. A node nested too deep for its
  // indentation to mean anything (or to render in reasonable time: each level
  // restyles all it holds) renders flat: its text in order, blocks on lines of
  // their own. Once the program quits, nothing: renders stop at their next node.
  AttributedString render(const MarkdownNode& node) const;
  // Nesting from which nodes render flat: quotes and lists, and ancestors of
  // any kind (emphasis inside emphasis...).
  static constexpr int kMostNestedBlocks = 8;
  static constexpr int kMostNested = 48;
  // A rendering of a document (or of its last blocks) begins; a renderer that
  // keeps pieces of the last one may drop what went unused.
  virtual void startDocument() {}

  // The segments of a document, in order; new ids and new strings each call.
  QList<ParserResult> parserResults(const MarkdownDocument& document) const;
  QList<ParserResult> parserResults(const MarkdownNode& document) const;

  // What a top-level block adds to the split (see parserResults).
  QList<SplitPiece> splitPieces(const MarkdownNode& block) const;
  // The one-character line break put between blocks.
  AttributedString spacer() const;

  // Colours of this appearance.
  QColor runningTextColor() const;
  QColor inlineCodeColor() const;
  QColor orderedListNumberColor() const;
  QColor linkColor() const;
  QColor blockQuoteColor() const;

  AttributedString visitDefault(const MarkdownNode& node) const override;
  AttributedString visitText(const MarkdownNode& node) const override;
  AttributedString visitInlineCode(const MarkdownNode& node) const override;
  AttributedString visitEmphasis(const MarkdownNode& node) const override;
  AttributedString visitStrong(const MarkdownNode& node) const override;
  AttributedString visitStrikethrough(const MarkdownNode& node) const override;
  AttributedString visitLink(const MarkdownNode& node) const override;
  AttributedString visitImage(const MarkdownNode& node) const override;
  AttributedString visitUnorderedList(const MarkdownNode& node) const override;
  AttributedString visitOrderedList(const MarkdownNode& node) const override;
  AttributedString visitListItem(const MarkdownNode& node) const override;
  AttributedString visitParagraph(const MarkdownNode& node) const override;
  AttributedString visitHeading(const MarkdownNode& node) const override;
  AttributedString visitBlockQuote(const MarkdownNode& node) const override;
  AttributedString visitCodeBlock(const MarkdownNode& node) const override;

 private:
  AttributedString renderChildren(const MarkdownNode& node, bool skipImages = false) const;
  AttributedString renderFlat(const MarkdownNode& node) const;
  void appendSpacerIfNotLast(AttributedString& s, const MarkdownNode& node) const;
};

// The system font at a size and weight.
TextFont systemFont(double pointSize, int weight = QFont::Normal);
// The width of `text` set in `font`, in points.
double measuredWidth(const QString& text, const TextFont& font);

// Nesting depths of a node, the node itself not counted.
int listDepth(const MarkdownNode& node);
int quoteDepth(const MarkdownNode& node);
