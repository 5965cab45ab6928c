#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

struct cmark_node;
struct cmark_parser;

// A typed, read-only view of a cmark-gfm document: node kinds, parent links,
// child counts and indices, and a visitor that calls one operation per kind.

enum class MarkdownKind {
  document,
  blockQuote,
  orderedList,
  unorderedList,
  listItem,
  codeBlock,
  htmlBlock,
  paragraph,
  heading,
  thematicBreak,
  table,
  tableHead,
  tableRow,
  tableCell,
  text,
  softBreak,
  lineBreak,
  inlineCode,
  inlineHTML,
  emphasis,
  strong,
  strikethrough,
  link,
  image,
  other,  // custom blocks and inlines, footnotes and other extension nodes
};

template <typename Result>
class MarkdownVisitor;

// A node of a MarkdownDocument; valid while the document lives.
class MarkdownNode {
 public:
  MarkdownNode() = default;
  explicit MarkdownNode(cmark_node* node) : m_node(node) {}

  bool isNull() const { return m_node == nullptr; }
  cmark_node* raw() const { return m_node; }
  MarkdownKind kind() const;

  MarkdownNode parent() const;
  MarkdownNode firstChild() const;
  MarkdownNode nextSibling() const;
  QList<MarkdownNode> children() const;
  int childCount() const;
  int indexInParent() const;  // 0 for a node without parent
  // True when the node has a parent and is not its parent's last child.
  bool isNotLast() const;

  QString literal() const;                     // text, inline code, code block, HTML
  int headingLevel() const;                    // heading
  std::optional<QString> language() const;     // code block: first word of the fence info
  int listStart() const;                       // ordered list
  std::optional<QString> destination() const;  // link, image (absent when empty)
  bool isTaskItem() const;
  bool isChecked() const;
  // Code block: no more lines can join it (its closing fence came, or the
  // block that holds it ended).
  bool codeHasEnded() const;

  // 1-based source positions.
  int startLine() const;
  int endLine() const;

  // Everything a renderer reads of this node and the nodes under it (kinds,
  // texts, addresses, levels, list numbers, task marks, whether code ended),
  // in document order: equal keys render alike in equal surroundings.
  QByteArray subtreeKey() const;

  template <typename Result>
  Result accept(const MarkdownVisitor<Result>& visitor) const;

  bool operator==(const MarkdownNode& o) const { return m_node == o.m_node; }
  bool operator!=(const MarkdownNode& o) const { return m_node != o.m_node; }

 private:
  cmark_node* m_node = nullptr;
};

// A parsed document; owns the cmark tree.
class MarkdownDocument {
 public:
  // CommonMark with the table, strikethrough and task-list extensions, smart
  // punctuation and source positions.
  explicit MarkdownDocument(const QString& markdown);
  explicit MarkdownDocument(const QByteArray& utf8);
  MarkdownNode root() const { return MarkdownNode(m_root.get()); }

 private:
  struct NodeFree {
    void operator()(cmark_node* n) const;
  };
  std::unique_ptr<cmark_node, NodeFree> m_root;
};

// One operation per node kind; each defaults to visitDefault.
template <typename Result>
class MarkdownVisitor {
 public:
  virtual ~MarkdownVisitor() = default;
  virtual Result visitDefault(const MarkdownNode& node) const = 0;

  virtual Result visitDocument(const MarkdownNode& n) const { return visitDefault(n); }
  virtual Result visitBlockQuote(const MarkdownNode& n) const { return visitDefault(n); }
  virtual Result visitOrderedList(const MarkdownNode& n) const { return visitDefault(n); }
  virtual Result visitUnorderedList(const MarkdownNode& n) const { return visitDefault(n); }
  virtual Result visitListItem(const MarkdownNode& n) const { return visitDefault(n); }
  virtual Result visitCodeBlock(const MarkdownNode& n) const { return visitDefault(n); }
  virtual Result visitHTMLBlock(const MarkdownNode& n) const { return visitDefault(n); }
  virtual Result visitParagraph(const MarkdownNode& n) const { return visitDefault(n); }
  virtual Result visitHeading(const MarkdownNode& n) const { return visitDefault(n); }
  virtual Result visitThematicBreak(const MarkdownNode& n) const { return visitDefault(n); }
  virtual Result visitTable(const MarkdownNode& n) const { return visitDefault(n); }
  virtual Result visitTableHead(const MarkdownNode& n) const { return visitDefault(n); }
  virtual Result visitTableRow(const MarkdownNode& n) const { return visitDefault(n); }
  virtual Result visitTableCell(const MarkdownNode& n) const { return visitDefault(n); }
  virtual Result visitText(const MarkdownNode& n) const { return visitDefault(n); }
  virtual Result visitSoftBreak(const MarkdownNode& n) const { return visitDefault(n); }
  virtual Result visitLineBreak(const MarkdownNode& n) const { return visitDefault(n); }
  virtual Result visitInlineCode(const MarkdownNode& n) const { return visitDefault(n); }
  virtual Result visitInlineHTML(const MarkdownNode& n) const { return visitDefault(n); }
  virtual Result visitEmphasis(const MarkdownNode& n) const { return visitDefault(n); }
  virtual Result visitStrong(const MarkdownNode& n) const { return visitDefault(n); }
  virtual Result visitStrikethrough(const MarkdownNode& n) const { return visitDefault(n); }
  virtual Result visitLink(const MarkdownNode& n) const { return visitDefault(n); }
  virtual Result visitImage(const MarkdownNode& n) const { return visitDefault(n); }
};

template <typename Result>
Result MarkdownNode::accept(const MarkdownVisitor<Result>& v) const {
  switch (kind()) {
    case MarkdownKind::document:
      return v.visitDocument(*this);
    case MarkdownKind::blockQuote:
      return v.visitBlockQuote(*this);
    case MarkdownKind::orderedList:
      return v.visitOrderedList(*this);
    case MarkdownKind::unorderedList:
      return v.visitUnorderedList(*this);
    case MarkdownKind::listItem:
      return v.visitListItem(*this);
    case MarkdownKind::codeBlock:
      return v.visitCodeBlock(*this);
    case MarkdownKind::htmlBlock:
      return v.visitHTMLBlock(*this);
    case MarkdownKind::paragraph:
      return v.visitParagraph(*this);
    case MarkdownKind::heading:
      return v.visitHeading(*this);
    case MarkdownKind::thematicBreak:
      return v.visitThematicBreak(*this);
    case MarkdownKind::table:
      return v.visitTable(*this);
    case MarkdownKind::tableHead:
      return v.visitTableHead(*this);
    case MarkdownKind::tableRow:
      return v.visitTableRow(*this);
    case MarkdownKind::tableCell:
      return v.visitTableCell(*this);
    case MarkdownKind::text:
      return v.visitText(*this);
    case MarkdownKind::softBreak:
      return v.visitSoftBreak(*this);
    case MarkdownKind::lineBreak:
      return v.visitLineBreak(*this);
    case MarkdownKind::inlineCode:
      return v.visitInlineCode(*this);
    case MarkdownKind::inlineHTML:
      return v.visitInlineHTML(*this);
    case MarkdownKind::emphasis:
      return v.visitEmphasis(*this);
    case MarkdownKind::strong:
      return v.visitStrong(*this);
    case MarkdownKind::strikethrough:
      return v.visitStrikethrough(*this);
    case MarkdownKind::link:
      return v.visitLink(*this);
    case MarkdownKind::image:
      return v.visitImage(*this);
    case MarkdownKind::other:
      break;
  }
  return v.visitDefault(*this);
}
