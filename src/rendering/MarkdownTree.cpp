/*
 * Parses Markdown into a cmark-gfm tree and gives MarkdownNode its typed reads of the raw nodes.
 * Before parsing, withNestingCapped removes the quote and list markers past the allowed number on
 * each line outside fenced code, which bounds the parser's work on deeply nested input. The parser
 * then builds the tree with the table, strikethrough and tasklist extensions, and MarkdownDocument
 * owns it. Each node accessor returns an empty, false or zero value on a null node. subtreeKey
 * walks a subtree with a cmark iterator and packs what a renderer reads into bytes, so two
 * subtrees compare with a byte comparison.
 */
#include "rendering/MarkdownTree.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <cstring>

namespace {
// Deleter for the unique_ptr in the constructor, so the parser is freed however that constructor
// leaves.
struct ParserFree {
  void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};

// A null C string becomes a null QString, which the callers treat as empty.
QString fromUtf8(const char* s) { return s ? QString::fromUtf8(s) : QString(); }
}  // namespace

// Defined here, where the cmark header is included, because the header only declares cmark_node.
void MarkdownDocument::NodeFree::operator()(cmark_node* n) const { cmark_node_free(n); }

namespace {
// Quote and list markers one line may open; those after them are left out,
// so the rest of the line is the text of the innermost of those it opened.
// cmark-gfm walks up from a node to the root for every node it adds, so a
// line of thousands of markers with a paragraph of inlines at its end took
// time with the square of its length.
constexpr int kMostMarkersOnALine = 32;

// The quote and list markers a line starts with.
struct Markers {
  // Counts every marker found, those past the allowed number included.
  int count = 0;
  qsizetype excessFrom = -1;  // where those past the allowed number begin
  qsizetype end = 0;          // where the line's text begins
};

// Reads markers from `at` up to `end`, the end of the line. For "> - 1. text" it counts '>', then
// "- ", then "1. ", stops at 't', and gives count 3 with end at 't'. The 33rd marker records its
// position, after any blanks before it, in excessFrom.
Markers markersOf(const char* d, qsizetype at, qsizetype end) {
  Markers m;
  qsizetype i = at;
  for (;;) {
    const qsizetype start = i;
    while (i < end && (d[i] == ' ' || d[i] == '\t')) ++i;
    // Indented four spaces or more, the first line is code.
    if (m.count == 0 && i - start > 3) return {0, -1, start};
    qsizetype next = -1;  // past the marker
    if (i < end && d[i] == '>') {
      next = i + 1;
    } else if (i + 1 < end && (d[i] == '-' || d[i] == '+' || d[i] == '*') &&
               (d[i + 1] == ' ' || d[i + 1] == '\t')) {
      next = i + 1;
    } else {
      qsizetype digits = i;
      while (digits < end && digits - i < 9 && d[digits] >= '0' && d[digits] <= '9') ++digits;
      // The delimiter needs a blank after it on the same line, so "1." at the end of a line is not
      // a marker.
      if (digits > i && digits + 1 < end && (d[digits] == '.' || d[digits] == ')') &&
          (d[digits + 1] == ' ' || d[digits + 1] == '\t'))
        next = digits + 1;
    }
    if (next < 0) {
      m.end = i;
      return m;
    }
    if (++m.count == kMostMarkersOnALine + 1) m.excessFrom = i;
    i = next;
  }
}

// True when the text after the markers starts with three backticks or three tildes; each such line
// flips the fence state in withNestingCapped.
bool isFence(const char* d, qsizetype at, qsizetype end) {
  return end - at >= 3 && (std::strncmp(d + at, "```", 3) == 0 || std::strncmp(d + at, "~~~", 3) == 0);
}

// `utf8` without the markers past the allowed number on each line (outside
// fenced code); lines keep their number and order.
QByteArray withNestingCapped(const QByteArray& utf8) {
  QByteArray out;
  bool cut = false;
  bool inFence = false;
  const char* d = utf8.constData();
  const qsizetype n = utf8.size();
  qsizetype copied = 0;
  // Walks line by line; the last line may have no '\n', and then `end` is n.
  for (qsizetype at = 0; at < n;) {
    const char* newline = static_cast<const char*>(std::memchr(d + at, '\n', size_t(n - at)));
    const qsizetype end = newline ? newline - d : n;
    const Markers m = markersOf(d, at, end);
    if (isFence(d, m.end, end)) {
      inFence = !inFence;
    } else if (m.excessFrom >= 0 && !inFence && m.end < end && d[m.end] != '\r') {
      // (A line of markers alone, such as the thematic break "- - -", stays.)
      if (!cut) out.reserve(n);
      cut = true;
      // Keeps everything up to the first excess marker and resumes at the line's text. Forty "> "
      // before "x" become thirty-two "> " and then "x", so the text lands in the innermost quote
      // that is kept.
      out.append(d + copied, m.excessFrom - copied);
      copied = m.end;
    }
    at = end + 1;
  }
  // With no line cut, the source is returned as it came.
  if (!cut) return utf8;
  out.append(d + copied, n - copied);
  return out;
}
}  // namespace

MarkdownDocument::MarkdownDocument(const QString& markdown) : MarkdownDocument(markdown.toUtf8()) {}

MarkdownDocument::MarkdownDocument(const QByteArray& source) {
  const QByteArray utf8 = withNestingCapped(source);
  // A static local is set up once, even when several threads construct documents.
  static const bool registered = [] {
    cmark_gfm_core_extensions_ensure_registered();
    return true;
  }();
  (void)registered;
  // Source positions are needed: startLine and endLine feed codeHasEnded and subtreeKey.
  std::unique_ptr<cmark_parser, ParserFree> parser(cmark_parser_new(CMARK_OPT_SMART | CMARK_OPT_SOURCEPOS));
  // An extension that is not registered is skipped, and the parse goes on without it.
  for (const char* name : {"table", "strikethrough", "tasklist"}) {
    if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name)) {
      cmark_parser_attach_syntax_extension(parser.get(), ext);
    }
  }
  cmark_parser_feed(parser.get(), utf8.constData(), size_t(utf8.size()));
  // The parser is freed at the end of this scope; the tree it returned stays with the document.
  m_root.reset(cmark_parser_finish(parser.get()));
}

MarkdownKind MarkdownNode::kind() const {
  if (!m_node) return MarkdownKind::other;
  switch (cmark_node_get_type(m_node)) {
    case CMARK_NODE_DOCUMENT:
      return MarkdownKind::document;
    case CMARK_NODE_BLOCK_QUOTE:
      return MarkdownKind::blockQuote;
    case CMARK_NODE_LIST:
      return cmark_node_get_list_type(m_node) == CMARK_ORDERED_LIST ? MarkdownKind::orderedList
                                                                    : MarkdownKind::unorderedList;
    case CMARK_NODE_ITEM:
      return MarkdownKind::listItem;
    case CMARK_NODE_CODE_BLOCK:
      return MarkdownKind::codeBlock;
    case CMARK_NODE_HTML_BLOCK:
      return MarkdownKind::htmlBlock;
    case CMARK_NODE_PARAGRAPH:
      return MarkdownKind::paragraph;
    case CMARK_NODE_HEADING:
      return MarkdownKind::heading;
    case CMARK_NODE_THEMATIC_BREAK:
      return MarkdownKind::thematicBreak;
    case CMARK_NODE_TEXT:
      return MarkdownKind::text;
    case CMARK_NODE_SOFTBREAK:
      return MarkdownKind::softBreak;
    case CMARK_NODE_LINEBREAK:
      return MarkdownKind::lineBreak;
    case CMARK_NODE_CODE:
      return MarkdownKind::inlineCode;
    case CMARK_NODE_HTML_INLINE:
      return MarkdownKind::inlineHTML;
    case CMARK_NODE_EMPH:
      return MarkdownKind::emphasis;
    case CMARK_NODE_STRONG:
      return MarkdownKind::strong;
    case CMARK_NODE_LINK:
      return MarkdownKind::link;
    case CMARK_NODE_IMAGE:
      return MarkdownKind::image;
    default:
      break;
  }
  // Extension nodes only tell their kind by name.
  const char* name = cmark_node_get_type_string(m_node);
  if (!name) return MarkdownKind::other;
  if (std::strcmp(name, "table") == 0) return MarkdownKind::table;
  if (std::strcmp(name, "table_header") == 0) return MarkdownKind::tableHead;
  if (std::strcmp(name, "table_row") == 0) return MarkdownKind::tableRow;
  if (std::strcmp(name, "table_cell") == 0) return MarkdownKind::tableCell;
  if (std::strcmp(name, "strikethrough") == 0) return MarkdownKind::strikethrough;
  // A task item is still a list item; isTaskItem and isChecked tell it apart.
  if (std::strcmp(name, "tasklist") == 0) return MarkdownKind::listItem;
  return MarkdownKind::other;
}

MarkdownNode MarkdownNode::parent() const {
  return MarkdownNode(m_node ? cmark_node_parent(m_node) : nullptr);
}
MarkdownNode MarkdownNode::firstChild() const {
  return MarkdownNode(m_node ? cmark_node_first_child(m_node) : nullptr);
}
MarkdownNode MarkdownNode::nextSibling() const {
  return MarkdownNode(m_node ? cmark_node_next(m_node) : nullptr);
}

QList<MarkdownNode> MarkdownNode::children() const {
  QList<MarkdownNode> out;
  for (MarkdownNode c = firstChild(); !c.isNull(); c = c.nextSibling()) out.append(c);
  return out;
}

int MarkdownNode::childCount() const {
  int n = 0;
  for (MarkdownNode c = firstChild(); !c.isNull(); c = c.nextSibling()) ++n;
  return n;
}

// Counts earlier siblings one by one, so the cost grows with the node's position.
int MarkdownNode::indexInParent() const {
  int n = 0;
  if (!m_node || !cmark_node_parent(m_node)) return 0;
  for (cmark_node* p = cmark_node_previous(m_node); p; p = cmark_node_previous(p)) ++n;
  return n;
}

bool MarkdownNode::isNotLast() const {
  return m_node && cmark_node_parent(m_node) && cmark_node_next(m_node);
}

QString MarkdownNode::literal() const {
  return m_node ? fromUtf8(cmark_node_get_literal(m_node)) : QString();
}
int MarkdownNode::headingLevel() const { return m_node ? cmark_node_get_heading_level(m_node) : 0; }

std::optional<QString> MarkdownNode::language() const {
  if (!m_node || kind() != MarkdownKind::codeBlock) return std::nullopt;
  // Fence info "python title=x" gives "python"; blank info gives no language.
  const QString info = fromUtf8(cmark_node_get_fence_info(m_node)).trimmed();
  if (info.isEmpty()) return std::nullopt;
  qsizetype end = 0;
  while (end < info.size() && !info[end].isSpace()) ++end;
  return info.left(end);
}

bool MarkdownNode::codeHasEnded() const {
  // A block still open at the end of the text spans its opening line and its
  // code lines; one that was closed also spans the line that closed it.
  if (kind() != MarkdownKind::codeBlock) return false;
  return endLine() - startLine() > literal().count(QLatin1Char('\n'));
}

int MarkdownNode::listStart() const { return m_node ? cmark_node_get_list_start(m_node) : 0; }

std::optional<QString> MarkdownNode::destination() const {
  const QString url = m_node ? fromUtf8(cmark_node_get_url(m_node)) : QString();
  if (url.isEmpty()) return std::nullopt;
  return url;
}

bool MarkdownNode::isTaskItem() const {
  const char* name = m_node ? cmark_node_get_type_string(m_node) : nullptr;
  return name && std::strcmp(name, "tasklist") == 0;
}

bool MarkdownNode::isChecked() const {
  return isTaskItem() && cmark_gfm_extensions_get_tasklist_item_checked(m_node);
}

int MarkdownNode::startLine() const { return m_node ? cmark_node_get_start_line(m_node) : 0; }
int MarkdownNode::endLine() const { return m_node ? cmark_node_get_end_line(m_node) : 0; }

namespace {
// Length first, then bytes, so "ab" followed by "c" and "a" followed by "bc" give different keys.
void appendText(QByteArray& key, const char* s) {
  const qsizetype n = s ? qsizetype(std::strlen(s)) : 0;
  key.append(reinterpret_cast<const char*>(&n), sizeof n);
  key.append(s, n);
}
void appendInt(QByteArray& key, int v) { key.append(reinterpret_cast<const char*>(&v), sizeof v); }
}  // namespace

QByteArray MarkdownNode::subtreeKey() const {
  QByteArray key;
  if (!m_node) return key;
  cmark_iter* iter = cmark_iter_new(m_node);
  // Exit events add 'x', so the key records where each container closes and not only the order of
  // nodes.
  for (cmark_event_type ev; (ev = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
    cmark_node* n = cmark_iter_get_node(iter);
    if (ev == CMARK_EVENT_EXIT) {
      key.append('x');
      continue;
    }
    key.append('e');
    appendInt(key, int(cmark_node_get_type(n)));
    const MarkdownNode node(n);
    switch (node.kind()) {
      case MarkdownKind::codeBlock:
        appendText(key, cmark_node_get_fence_info(n));
        // The line span tells an open code block from a closed one with the same text, as
        // codeHasEnded does.
        appendInt(key, node.endLine() - node.startLine());
        appendText(key, cmark_node_get_literal(n));
        break;
      case MarkdownKind::text:
      case MarkdownKind::inlineCode:
      case MarkdownKind::inlineHTML:
      case MarkdownKind::htmlBlock:
        appendText(key, cmark_node_get_literal(n));
        break;
      case MarkdownKind::heading:
        appendInt(key, node.headingLevel());
        break;
      case MarkdownKind::orderedList:
        appendInt(key, node.listStart());
        break;
      case MarkdownKind::link:
      case MarkdownKind::image:
        appendText(key, cmark_node_get_url(n));
        break;
      case MarkdownKind::listItem:
      // Extension nodes differ by type name, and task items also by their check mark.
      case MarkdownKind::other:
        appendText(key, cmark_node_get_type_string(n));
        appendInt(key, node.isChecked() ? 1 : 0);
        break;
      default:
        break;
    }
  }
  cmark_iter_free(iter);
  return key;
}
