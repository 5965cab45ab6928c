/*
 * Turns a parsed markdown tree into AttributedStrings. render hands each node to its visit rule
 * through accept; rules build styled runs, restyle their children's output with modifyAttributes
 * for emphasis, links and headings, or put tab-aligned markers before list and quote items. Nodes
 * nested past kMostNested levels, or past kMostNestedBlocks lists and quotes, go to renderFlat, a
 * loop that renders leaves only. parserResults splits the top-level blocks into pieces by kind,
 * and SegmentBuilder joins consecutive text into one buffer while code blocks and images become
 * segments of their own. RenderStop is polled so a stop request cuts rendering short.
 */
#include "rendering/MarkdownAttributedStringParser.h"

#include <QFontMetricsF>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <cmath>
#include <vector>

#include "rendering/RenderStop.h"

namespace {
constexpr double kBodySize = 14;
// Line height multiple for running text and list item prefixes.
constexpr double kLineHeightMultiple = 1.45;
// Points added per level of list or quote nesting.
constexpr double kIndentPerLevel = 20;

// The desktop's stand-ins for the system blue and gray of each appearance.
QColor systemBlue(bool dark) { return dark ? QColor(0x0a, 0x84, 0xff) : QColor(0x00, 0x7a, 0xff); }
QColor systemGray(bool dark) { return dark ? QColor(0x98, 0x98, 0x9d) : QColor(0x8e, 0x8e, 0x93); }

// Walks the parent chain and counts ancestors whose kind is among kinds; the node itself is not
// counted.
int countAncestors(const MarkdownNode& node, std::initializer_list<MarkdownKind> kinds) {
  int n = 0;
  for (MarkdownNode p = node.parent(); !p.isNull(); p = p.parent()) {
    for (MarkdownKind k : kinds) {
      if (p.kind() == k) ++n;
    }
  }
  return n;
}

// The right tab at x ends the marker, the left tab at x + gap starts the text, and wrapped lines
// indent to x + gap to line up under it. For x 10 and gap 8 the marker ends at 10 and text starts
// at 18.
ParagraphStyle listParagraphStyle(double x, double gap) {
  ParagraphStyle p;
  p.lineHeightMultiple = kLineHeightMultiple;
  p.tabStops = {TextTab{TextTab::Alignment::right, x}, TextTab{TextTab::Alignment::left, x + gap}};
  p.headIndent = x + gap;
  return p;
}
}  // namespace

TextFont systemFont(double pointSize, int weight) {
  return TextFont{systemFontFamily(), pointSize, weight, false};
}

double measuredWidth(const QString& text, const TextFont& font) {
  // Measuring builds a font engine; the same few texts come back all the time.
  static QMutex mutex;
  static QHash<QString, double> cache;
  // The key joins every font field with the text, so one text measured in two fonts gets two
  // entries.
  const QString key = QStringLiteral("%1|%2|%3|%4|%5")
                          .arg(font.family)
                          .arg(font.pointSize)
                          .arg(font.weight)
                          .arg(font.italic)
                          .arg(text);
  // The cache is static and shared by all callers, so both lookup and insert run under the lock;
  // measuring on a miss also happens while holding it.
  QMutexLocker lock(&mutex);
  auto it = cache.constFind(key);
  if (it != cache.constEnd()) return *it;
  const double w = QFontMetricsF(font.toQFont()).horizontalAdvance(text);
  // Entries are kept for the life of the process.
  cache.insert(key, w);
  return w;
}

// Called with the list node, so a top-level list has depth 0.
int listDepth(const MarkdownNode& node) {
  return countAncestors(node, {MarkdownKind::orderedList, MarkdownKind::unorderedList});
}
int quoteDepth(const MarkdownNode& node) { return countAncestors(node, {MarkdownKind::blockQuote}); }

// Body size as base and a fresh highlighter; newLineFontSize comes from the declaration's default
// argument.
MarkdownAttributedStringParser::MarkdownAttributedStringParser(bool dark)
    : MarkdownAttributedStringParser(dark, kBodySize, makeHighlighter()) {}

MarkdownAttributedStringParser::MarkdownAttributedStringParser(bool dark, double base,
                                                               std::shared_ptr<SyntaxHighlighter> h,
                                                               double newLine)
    : isDarkMode(dark), baseFontSize(base), highlighter(std::move(h)), newLineFontSize(newLine) {}

// qFatal ends the process if the highlighter or its theme cannot be made, so a returned pointer is
// never null.
std::shared_ptr<SyntaxHighlighter> MarkdownAttributedStringParser::makeHighlighter() {
  auto h = SyntaxHighlighter::create();
  if (!h) qFatal("highlight.js could not be loaded");
  h->setTheme(QStringLiteral("atom-one-dark"), QStringLiteral(".AppleSystemNSFontMonospaced-Regular"), 12);
  HighlightTheme* theme = h->theme();
  if (!theme) qFatal("highlight.js has no theme");
  // Changes the theme in place through the pointer the highlighter handed out.
  theme->lineSpacing = 5;
  return h;
}

// Each colour picks its dark or light variant from isDarkMode, fixed at construction.
QColor MarkdownAttributedStringParser::runningTextColor() const {
  return isDarkMode ? NamedColors::gray300() : NamedColors::gray700();
}
QColor MarkdownAttributedStringParser::inlineCodeColor() const {
  return isDarkMode ? NamedColors::fennickWhite() : NamedColors::gray900();
}
QColor MarkdownAttributedStringParser::orderedListNumberColor() const {
  return isDarkMode ? NamedColors::gray400() : NamedColors::gray500();
}
QColor MarkdownAttributedStringParser::linkColor() const { return systemBlue(isDarkMode); }
QColor MarkdownAttributedStringParser::blockQuoteColor() const { return systemGray(isDarkMode); }

// A newline sized by newLineFontSize, so gaps between blocks can differ in height from body text.
AttributedString MarkdownAttributedStringParser::spacer() const {
  TextAttributes a;
  a.font = systemFont(newLineFontSize);
  return AttributedString(QStringLiteral("\n"), a);
}

void MarkdownAttributedStringParser::appendSpacerIfNotLast(AttributedString& s,
                                                           const MarkdownNode& node) const {
  // The last node adds no newline, so output does not end with an empty line.
  if (node.isNotLast()) s.append(spacer());
}

// Paragraphs pass skipImages so images inside them add no text, where visitImage would add the
// destination.
AttributedString MarkdownAttributedStringParser::renderChildren(const MarkdownNode& node,
                                                                bool skipImages) const {
  AttributedString out;
  for (MarkdownNode c = node.firstChild(); !c.isNull(); c = c.nextSibling()) {
    if (skipImages && c.kind() == MarkdownKind::image) continue;
    out.append(render(c));
  }
  return out;
}

namespace {
// Counts every ancestor and, apart from that, the quotes and lists among them; true as soon as
// either count reaches its limit. The bool added to blocks counts 1 or 0.
bool nestedTooDeep(const MarkdownNode& node) {
  int blocks = 0;
  int all = 0;
  for (MarkdownNode p = node.parent(); !p.isNull(); p = p.parent()) {
    const MarkdownKind k = p.kind();
    blocks +=
        k == MarkdownKind::blockQuote || k == MarkdownKind::orderedList || k == MarkdownKind::unorderedList;
    if (blocks >= MarkdownAttributedStringParser::kMostNestedBlocks ||
        ++all >= MarkdownAttributedStringParser::kMostNested)
      return true;
  }
  return false;
}

// Kinds after which renderFlat ends the line.
bool isBlock(MarkdownKind k) {
  switch (k) {
    case MarkdownKind::document:
    case MarkdownKind::blockQuote:
    case MarkdownKind::orderedList:
    case MarkdownKind::unorderedList:
    case MarkdownKind::listItem:
    case MarkdownKind::codeBlock:
    case MarkdownKind::htmlBlock:
    case MarkdownKind::paragraph:
    case MarkdownKind::heading:
    case MarkdownKind::thematicBreak:
    case MarkdownKind::table:
    case MarkdownKind::tableHead:
    case MarkdownKind::tableRow:
      return true;
    default:
      return false;
  }
}

// Nodes rendered by their own rule even in a flat rendering: they hold no
// other nodes.
bool isLeaf(MarkdownKind k) {
  switch (k) {
    case MarkdownKind::codeBlock:
    case MarkdownKind::htmlBlock:
    case MarkdownKind::thematicBreak:
    case MarkdownKind::text:
    case MarkdownKind::softBreak:
    case MarkdownKind::lineBreak:
    case MarkdownKind::inlineCode:
    case MarkdownKind::inlineHTML:
      return true;
    default:
      return false;
  }
}
}  // namespace

// Checks for a stop before every node; deep nodes are rendered by a loop instead of recursing
// through accept, which bounds stack depth.
AttributedString MarkdownAttributedStringParser::render(const MarkdownNode& node) const {
  if (RenderStop::stopping()) return {};
  return nestedTooDeep(node) ? renderFlat(node) : node.accept(*this);
}

// The leaves under `root` in order, each by its own rule, with a line break
// after each block that others follow and a space between table cells. A
// loop, not a recursion: the tree may be thousands of levels deep.
AttributedString MarkdownAttributedStringParser::renderFlat(const MarkdownNode& root) const {
  AttributedString out;
  const AttributedString lineBreak = spacer();
  // Runs as the walk leaves a node that has a later sibling: table cells get a space in the style
  // of the last character, and blocks a newline unless the output already ends with one, so nested
  // blocks closing together add one break.
  const auto close = [&](const MarkdownNode& n) {
    if (!n.isNotLast()) return;
    const MarkdownKind k = n.kind();
    if (k == MarkdownKind::tableCell) {
      if (!out.isEmpty()) out.append(QStringLiteral(" "), out.attributesAt(out.length() - 1));
    } else if (isBlock(k) && !out.isEmpty() && !out.string().endsWith(QLatin1Char('\n'))) {
      out.append(lineBreak);
    }
  };
  MarkdownNode n = root;
  for (int visited = 0;; ++visited) {
    // Polls for a stop every 1024 nodes, when visited & 1023 is 0, not on each step.
    if ((visited & 1023) == 0 && RenderStop::stopping()) return out;
    const MarkdownKind k = n.kind();
    // Leaves are never descended into; accept renders each one whole.
    const MarkdownNode child = isLeaf(k) ? MarkdownNode() : n.firstChild();
    if (!child.isNull()) {
      n = child;
      continue;
    }
    if (isLeaf(k)) out.append(n.accept(*this));
    // Up to the next node that has a sibling after it.
    for (;;) {
      close(n);
      // Stops on getting back to root, so root's siblings and parents are never visited.
      if (n == root) return out;
      const MarkdownNode next = n.nextSibling();
      if (!next.isNull()) {
        n = next;
        break;
      }
      n = n.parent();
    }
  }
}

AttributedString MarkdownAttributedStringParser::visitDefault(const MarkdownNode& node) const {
  return renderChildren(node);
}

// Body size and running text colour, with the body line height multiple as paragraph style;
// enclosing rules restyle this afterwards.
AttributedString MarkdownAttributedStringParser::visitText(const MarkdownNode& node) const {
  TextAttributes a;
  a.font = systemFont(kBodySize);
  a.foregroundColor = runningTextColor();
  ParagraphStyle p;
  p.lineHeightMultiple = kLineHeightMultiple;
  a.paragraphStyle = p;
  return AttributedString(node.literal(), a);
}

// Shown bold in the system font with the backticks kept.
AttributedString MarkdownAttributedStringParser::visitInlineCode(const MarkdownNode& node) const {
  TextAttributes a;
  a.font = systemFont(kBodySize, QFont::Bold);
  a.foregroundColor = inlineCodeColor();
  return AttributedString(QLatin1Char('`') + node.literal() + QLatin1Char('`'), a);
}

// Only runs that have a font are italicized; runs without one, such as image destinations from
// visitImage, stay as they are.
AttributedString MarkdownAttributedStringParser::visitEmphasis(const MarkdownNode& node) const {
  AttributedString s = renderChildren(node);
  s.modifyAttributes([](TextAttributes& a) {
    if (a.font) a.font = a.font->withItalic();
  });
  return s;
}

AttributedString MarkdownAttributedStringParser::visitStrong(const MarkdownNode& node) const {
  AttributedString s = renderChildren(node);
  s.modifyAttributes([](TextAttributes& a) {
    // withBold keeps weights already heavier than bold.
    if (a.font) a.font = a.font->withBold();
  });
  return s;
}

AttributedString MarkdownAttributedStringParser::visitStrikethrough(const MarkdownNode& node) const {
  AttributedString s = renderChildren(node);
  s.modifyAttributes([](TextAttributes& a) { a.strikethroughStyle = 1; });
  return s;
}

// Parsed in strict mode; an invalid or missing destination still colours the text but attaches no
// link.
AttributedString MarkdownAttributedStringParser::visitLink(const MarkdownNode& node) const {
  AttributedString s = renderChildren(node);
  std::optional<QUrl> url;
  if (const auto dest = node.destination()) {
    const QUrl u(*dest, QUrl::StrictMode);
    if (u.isValid()) url = u;
  }
  const QColor blue = linkColor();
  s.modifyAttributes([&](TextAttributes& a) {
    a.foregroundColor = blue;
    if (url) a.link = url;
  });
  return s;
}

AttributedString MarkdownAttributedStringParser::visitImage(const MarkdownNode& node) const {
  // The destination as unstyled text, or empty text when there is none.
  return AttributedString(node.destination().value_or(QString()));
}

// Starts with a spacer, then each item rendered and prefixed with tab, bullet, tab in a style
// whose right tab ends the bullet at x.
AttributedString MarkdownAttributedStringParser::visitUnorderedList(const MarkdownNode& node) const {
  AttributedString out = spacer();
  const TextFont bulletFont = systemFont(baseFontSize);
  const int depth = listDepth(node);
  for (MarkdownNode item = node.firstChild(); !item.isNull(); item = item.nextSibling()) {
    const double indent = depth * kIndentPerLevel + 0;
    // x is the bullet's width rounded up plus depth * 20; a 5.3-point bullet at depth 1 gives 6 +
    // 20 = 26.
    const double x = std::ceil(measuredWidth(QStringLiteral("•"), bulletFont)) + indent;
    TextAttributes prefix;
    prefix.paragraphStyle = listParagraphStyle(x, 8);
    prefix.font = systemFont(baseFontSize);
    prefix.custom.insert(listDepthAttributeKey(), depth);
    AttributedString rendered = render(item);
    // The prefix goes in at 0, so its paragraph style is the one at the line start, where writeTo
    // reads block formats.
    rendered.insert(0, AttributedString(QStringLiteral("\t•\t"), prefix));
    out.append(rendered);
  }
  appendSpacerIfNotLast(out, node);
  return out;
}

AttributedString MarkdownAttributedStringParser::visitOrderedList(const MarkdownNode& node) const {
  AttributedString out = spacer();
  const int depth = listDepth(node);
  // Numbers count up from the list's own start number.
  const qint64 start = node.listStart();
  const qint64 count = node.childCount();
  qint64 i = 0;
  for (MarkdownNode item = node.firstChild(); !item.isNull(); item = item.nextSibling(), ++i) {
    const double indent = depth * kIndentPerLevel + 0;
    // Measured on the number after the last one, as wide as any of the list's.
    const QString widest = QString::number(start + count) + QLatin1Char('.');
    const double x = std::ceil(measuredWidth(widest, systemFont(kBodySize))) + indent;
    TextAttributes prefix;
    prefix.paragraphStyle = listParagraphStyle(x, 10);
    prefix.font = systemFont(kBodySize);
    prefix.custom.insert(listDepthAttributeKey(), depth);
    prefix.foregroundColor = orderedListNumberColor();
    AttributedString rendered = render(item);
    // Example: start 3, second item (i 1) gets the prefix tab, "4.", tab.
    rendered.insert(
        0, AttributedString(QLatin1Char('\t') + QString::number(start + i) + QStringLiteral(".\t"), prefix));
    out.append(rendered);
  }
  appendSpacerIfNotLast(out, node);
  return out;
}

AttributedString MarkdownAttributedStringParser::visitListItem(const MarkdownNode& node) const {
  AttributedString s = renderChildren(node);
  appendSpacerIfNotLast(s, node);
  return s;
}

AttributedString MarkdownAttributedStringParser::visitParagraph(const MarkdownNode& node) const {
  // Images are skipped here; splitPieces renders image-holding blocks child by child instead.
  AttributedString s = renderChildren(node, true);
  appendSpacerIfNotLast(s, node);
  return s;
}

AttributedString MarkdownAttributedStringParser::visitHeading(const MarkdownNode& node) const {
  AttributedString s = spacer();
  s.append(renderChildren(node));
  // size is 28 - 2 * level: level 1 gives 26 and level 6 gives 16. The leading spacer has a font,
  // so it is made bold and resized too.
  const double size = 28 - 2 * node.headingLevel();
  s.modifyAttributes([size](TextAttributes& a) {
    if (!a.font) return;
    TextFont f = a.font->withBold();
    f.pointSize = size;
    a.font = f;
  });
  appendSpacerIfNotLast(s, node);
  return s;
}

// Each child gets its own tab prefix at x = depth * 20 + 15, so 15 at depth 0, and then every run,
// prefix included, is recoloured gray.
AttributedString MarkdownAttributedStringParser::visitBlockQuote(const MarkdownNode& node) const {
  AttributedString out;
  const int depth = quoteDepth(node);
  const QColor gray = blockQuoteColor();
  for (MarkdownNode child = node.firstChild(); !child.isNull(); child = child.nextSibling()) {
    const double x = depth * kIndentPerLevel + 15;
    ParagraphStyle p;
    p.tabStops = {TextTab{TextTab::Alignment::left, x}};
    p.headIndent = x;
    TextAttributes prefix;
    prefix.paragraphStyle = p;
    prefix.font = systemFont(baseFontSize);
    prefix.custom.insert(listDepthAttributeKey(), depth);
    AttributedString rendered = render(child);
    rendered.insert(0, AttributedString(QStringLiteral("\t"), prefix));
    rendered.modifyAttributes([&](TextAttributes& a) { a.foregroundColor = gray; });
    out.append(rendered);
  }
  appendSpacerIfNotLast(out, node);
  return out;
}

// The highlighter gets the trimmed code; its last argument is true once the text has ended or the
// fence is closed. Without a highlighter or a result, the untrimmed code comes back unstyled.
AttributedString MarkdownAttributedStringParser::visitCodeBlock(const MarkdownNode& node) const {
  const QString code = node.literal();
  std::optional<AttributedString> highlighted;
  if (highlighter) {
    highlighted =
        highlighter->highlight(code.trimmed(), node.language(), true, textEnded || node.codeHasEnded());
  }
  if (!highlighted) return AttributedString(code);
  return *highlighted;
}

// Code blocks become one code piece; other blocks become one text piece unless a direct child is
// an image, and then each child is its own piece, images typed by their destination.
QList<SplitPiece> MarkdownAttributedStringParser::splitPieces(const MarkdownNode& block) const {
  if (block.kind() == MarkdownKind::codeBlock) {
    return {SplitPiece{ParserResultType::codeBlock(block.language()), render(block)}};
  }
  bool hasImage = false;
  // Only direct children are checked; an image nested deeper keeps the block whole.
  for (MarkdownNode c = block.firstChild(); !c.isNull() && !hasImage; c = c.nextSibling()) {
    hasImage = c.kind() == MarkdownKind::image;
  }
  if (!hasImage) return {SplitPiece{ParserResultType::text(), render(block)}};
  // The block's own rule is left out: its children go one by one.
  QList<SplitPiece> pieces;
  for (MarkdownNode c = block.firstChild(); !c.isNull(); c = c.nextSibling()) {
    if (c.kind() == MarkdownKind::image) {
      pieces.append(SplitPiece{ParserResultType::image(c.destination().value_or(QString())), render(c)});
    } else {
      pieces.append(SplitPiece{ParserResultType::text(), render(c)});
    }
  }
  return pieces;
}

QList<ParserResult> MarkdownAttributedStringParser::parserResults(const MarkdownDocument& document) const {
  return parserResults(document.root());
}

QList<ParserResult> MarkdownAttributedStringParser::parserResults(const MarkdownNode& document) const {
  SegmentBuilder builder;
  // first keeps the spacer out of the place before the first block.
  bool first = true;
  for (MarkdownNode block = document.firstChild(); !block.isNull(); block = block.nextSibling()) {
    builder.addBlock(first, splitPieces(block), spacer());
    first = false;
  }
  return builder.results();
}

// Moves the buffered text into a new text segment and clears the buffer; an empty buffer adds
// nothing.
void SegmentBuilder::flush() {
  if (m_buffer.isEmpty()) return;
  m_segments.append(SplitPiece{ParserResultType::text(), m_buffer});
  m_buffer = AttributedString();
}

void SegmentBuilder::addBlock(bool first, const QList<SplitPiece>& pieces, const AttributedString& spacer) {
  // Gather the block's text apart and add it to the buffer at once: the
  // buffer may be long and shared with a checkpoint, and each first write to
  // it copies it.
  AttributedString text;
  // Every block after the first starts with the spacer.
  if (!first) text.append(spacer);
  for (const SplitPiece& piece : pieces) {
    if (piece.type.kind == ParserResultType::Kind::text) {
      text.append(piece.string);
      continue;
    }
    // A code or image piece ends the text before it: text so far joins the buffer, the buffer is
    // flushed, then the piece follows as its own segment.
    m_buffer.append(text);
    text = AttributedString();
    flush();
    m_segments.append(piece);
  }
  // Trailing text stays buffered so the next block's text joins the same segment.
  m_buffer.append(text);
}

QList<ParserResult> SegmentBuilder::results() const {
  // A non-empty buffer counts as one last text segment without being flushed, which keeps this
  // method const.
  const qsizetype count = m_segments.size() + (m_buffer.isEmpty() ? 0 : 1);
  // One block holds the strings of all segments; each segment's pointer
  // shares it. That is one allocation per call instead of one per segment,
  // which matters when long answers are split after every token.
  auto strings = std::make_shared<std::vector<AttributedString>>();
  strings->reserve(size_t(count));
  for (const SplitPiece& piece : m_segments) strings->push_back(piece.string);
  if (!m_buffer.isEmpty()) strings->push_back(m_buffer);
  QList<ParserResult> out(count);
  for (qsizetype i = 0; i < count; ++i) {
    // Aliasing constructor: each pointer shares ownership of the whole vector but points at one
    // element, so the vector lives while any result does.
    out[i].attributedString = std::shared_ptr<AttributedString>(strings, &(*strings)[size_t(i)]);
    out[i].resultType = i < m_segments.size() ? m_segments[i].type : ParserResultType::text();
  }
  return out;
}

void SegmentBuilder::restore(const Checkpoint& c) {
  // The buffer only grows until it is flushed, so the buffer of the
  // checkpoint is a prefix of the current one, or of the text segment that
  // the flush after the checkpoint made.
  if (m_segments.size() > c.segmentCount) {
    // If segments were added since, the checkpoint's buffer starts the segment at c.segmentCount,
    // so that string becomes the buffer and later segments are dropped; truncate then cuts it back
    // to the saved length.
    m_buffer = c.bufferLength > 0 ? m_segments[c.segmentCount].string : AttributedString();
    m_segments.resize(c.segmentCount);
  }
  m_buffer.truncate(c.bufferLength);
}
