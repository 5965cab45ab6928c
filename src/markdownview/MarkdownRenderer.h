#pragma once

#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariantList>
#include <memory>

#include "rendering/MarkdownAttributedStringParser.h"
#include "themes/Theme.h"

// Everything that decides how the view draws an answer, apart from its text.
struct MarkdownStyle {
  QList<QFont> fonts;  // one per role, always complete
  QColor inlineCodeTint;
  QString themeName;  // the highlighting theme of the chosen appearance
  bool dark = false;
  // The width a table must fit in, its columns wrapping; 0: any width.
  double tableWidth = 0;

  // The view's own fonts: the desktop's families at its text-style sizes.
  static QList<QFont> defaultFonts();
  // A font group from QML: eleven fonts in role order, or the default group
  // when it is empty or not a full group.
  static QList<QFont> fontsFrom(const QVariantList& group);

  const QFont& font(MarkdownRole role) const { return fonts[int(role)]; }
  bool operator==(const MarkdownStyle& o) const {
    return fonts == o.fonts && inlineCodeTint == o.inlineCodeTint && themeName == o.themeName &&
           dark == o.dark && tableWidth == o.tableWidth;
  }
  bool operator!=(const MarkdownStyle& o) const { return !(*this == o); }
};

// Keys of our own attributes, read back by the document writer.
namespace MarkdownKeys {
const QString& codeBackground();  // on every character of a code block: its panel's colour, as ARGB
const QString& codeIndent();      // on a line of code: the width of its leading white space
const QString& rule();            // a thin line across (a thematic break), its colour as ARGB
const QString& centered();        // 1 on a paragraph of display math alone
const QString& math();            // id of a rendered formula (MarkdownMath)
}  // namespace MarkdownKeys

TextFont textFont(const QFont& font);

// Renderings of the pieces of a long block (list items, table rows, lines of
// a paragraph) by key, so a block that grows renders again only its new
// pieces. What one document's rendering left unused goes with the next.
template <typename T>
class PieceCache {
 public:
  const T* find(const QByteArray& key) {
    if (auto it = m_now.constFind(key); it != m_now.constEnd()) return &*it;
    auto old = m_before.constFind(key);
    if (old == m_before.constEnd()) return nullptr;
    return &*m_now.insert(key, *old);
  }
  const T& insert(const QByteArray& key, T value) { return *m_now.insert(key, std::move(value)); }
  void nextDocument() {
    m_before = std::move(m_now);
    m_now.clear();
  }

 private:
  QHash<QByteArray, T> m_now;
  QHash<QByteArray, T> m_before;
};

// Renders Markdown for the view: the engine's renderer, restyled with a font
// group, an inline-code tint and a highlighting theme, plus what a reader
// needs on screen (spaces at soft breaks, tables in columns, rules, TeX).
// Used on one thread at a time, as its highlighter is.
class MarkdownRenderer : public MarkdownAttributedStringParser {
 public:
  MarkdownRenderer(const MarkdownStyle& style, std::shared_ptr<SyntaxHighlighter> highlighter);

  // A highlighter with the style's theme and code font.
  static std::shared_ptr<SyntaxHighlighter> makeHighlighter(const MarkdownStyle& style);

  const MarkdownStyle& style() const { return m_style; }

  AttributedString visitText(const MarkdownNode& node) const override;
  AttributedString visitSoftBreak(const MarkdownNode& node) const override;
  AttributedString visitLineBreak(const MarkdownNode& node) const override;
  AttributedString visitInlineCode(const MarkdownNode& node) const override;
  AttributedString visitInlineHTML(const MarkdownNode& node) const override;
  AttributedString visitHTMLBlock(const MarkdownNode& node) const override;
  AttributedString visitImage(const MarkdownNode& node) const override;
  AttributedString visitParagraph(const MarkdownNode& node) const override;
  AttributedString visitHeading(const MarkdownNode& node) const override;
  AttributedString visitUnorderedList(const MarkdownNode& node) const override;
  AttributedString visitOrderedList(const MarkdownNode& node) const override;
  AttributedString visitBlockQuote(const MarkdownNode& node) const override;
  AttributedString visitCodeBlock(const MarkdownNode& node) const override;
  AttributedString visitThematicBreak(const MarkdownNode& node) const override;
  AttributedString visitTable(const MarkdownNode& node) const override;
  void startDocument() override;

 private:
  struct TableRow {
    bool header = false;
    QList<AttributedString> cells;
    // Each cell's width with its words whole, and broken where they must.
    QList<double> wholeWidths;
    QList<double> brokenWidths;
  };
  TableRow tableRow(const MarkdownNode& row, const QString& bodyFamily) const;
  AttributedString paragraphLines(const MarkdownNode& node) const;
  AttributedString children(const MarkdownNode& node) const;
  AttributedString list(const MarkdownNode& node, bool ordered) const;
  AttributedString plain(const QString& text, MarkdownRole role) const;
  AttributedString math(const QString& tex, bool display) const;
  AttributedString ruleLine() const;
  ParagraphStyle bodyParagraph() const;

  MarkdownStyle m_style;
  mutable PieceCache<AttributedString> m_items;
  mutable PieceCache<TableRow> m_rows;
  mutable PieceCache<AttributedString> m_lines;
};
