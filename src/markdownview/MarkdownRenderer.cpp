/*
 * Turns a parsed cmark-gfm tree into one attributed string for the text item: each visit method
 * renders one node kind in the font MarkdownStyle gives its role, and each block appends a spacer
 * when a sibling follows it. Code spans wrapped in the private TeX marks become formula images
 * from MarkdownMath, or their source between dollars when the engine fails. Lists and quotes
 * indent through tab stops and head indents; a nested one passes its stops out to the enclosing
 * prefix through takeInnerStops. Lists and tables with many items or rows, and long paragraphs of
 * broken lines, reuse earlier renderings from caches keyed by subtree key plus layout context,
 * which startDocument moves on to the next document.
 */
#include "markdownview/MarkdownRenderer.h"

#include <cmark-gfm-core-extensions.h>

#include <QVarLengthArray>
#include <cmath>
#include <limits>

#include "markdownview/MarkdownMath.h"
#include "markdownview/MarkdownTableLayout.h"

namespace MarkdownKeys {
// Names of the custom attributes the renderer sets: code block background colour, a code line's
// indent in points, a rule's colour, a centring flag and a formula id. Each is a function-local
// static, built on first use.
const QString& codeBackground() {
  static const QString k = QStringLiteral("CodeBackground");
  return k;
}
const QString& codeIndent() {
  static const QString k = QStringLiteral("CodeIndent");
  return k;
}
const QString& rule() {
  static const QString k = QStringLiteral("Rule");
  return k;
}
const QString& centered() {
  static const QString k = QStringLiteral("Centered");
  return k;
}
const QString& math() {
  static const QString k = QStringLiteral("Math");
  return k;
}
}  // namespace MarkdownKeys

namespace {
// Shared by body paragraphs, list items, quotes and tables.
constexpr double kLineHeightMultiple = 1.3;
// Points added for each enclosing list or quote.
constexpr double kIndentPerLevel = 20;
// Between table columns when the table fits the view.
constexpr double kColumnGap = 16;
// Between the columns of a table too wide for the view.
constexpr double kTightColumnGap = 10;
// Pieces from which a block keeps the renderings of its items, rows or lines.
constexpr int kCachedFrom = 8;

// Appends the raw bytes of `value` to a cache key, so the same subtree rendered at another depth,
// number or position gets a key of its own. `value` must be trivially copyable; a double key
// differs on any change of its bits.
template <typename T>
void appendKey(QByteArray& key, T value) {
  key.append(reinterpret_cast<const char*>(&value), sizeof value);
}

QFont makeFont(const QString& family, double size, int weight = QFont::Normal) {
  QFont f(family);
  f.setPointSizeF(size);
  f.setWeight(QFont::Weight(weight));
  return f;
}

// Raises the head indent of every paragraph in `s` to at least `indent`, so
// later paragraphs of a list item or quote line up with its first.
void indentParagraphs(AttributedString& s, const ParagraphStyle& style) {
  // A paragraph already indented at least as far, as by a list nested deeper, keeps its style; one
  // without a style takes `style` whole, and one with a style keeps its own tab stops unless it
  // has none.
  s.modifyAttributes([&](TextAttributes& a) {
    if (a.paragraphStyle && a.paragraphStyle->headIndent >= style.headIndent) return;
    ParagraphStyle p = a.paragraphStyle.value_or(style);
    p.headIndent = style.headIndent;
    if (p.tabStops.isEmpty()) p.tabStops = style.tabStops;
    a.paragraphStyle = p;
  });
}

// Where the text of a line of code starts: the width of its leading spaces
// and tabs (tabs stop every 80 points, as the text item sets them).
double leadingWidth(QStringView line, const TextFont& font) {
  // Spaces are measured in the code font; a tab first adds the spaces before it, then moves to the
  // next multiple of 80 strictly beyond: 30 points goes to 80, and 80 goes to 160.
  constexpr double kTabDistance = 80;
  double width = 0;
  int spaces = 0;
  for (const QChar c : line) {
    if (c == QLatin1Char(' ')) {
      ++spaces;
    } else if (c == QLatin1Char('\t')) {
      width += spaces * measuredWidth(QStringLiteral(" "), font);
      spaces = 0;
      width = (std::floor(width / kTabDistance) + 1) * kTabDistance;
    } else {
      break;
    }
  }
  return width + spaces * measuredWidth(QStringLiteral(" "), font);
}

// `code` with each line that starts with white space marked with its width,
// at most `most`: the view wraps a long line to where its text starts.
AttributedString indentedLines(const AttributedString& code, const TextFont& font, double most) {
  const QString& text = code.string();
  AttributedString out;
  // Each piece runs up to and including its newline; the last line, with no newline, runs to the
  // end.
  for (int at = 0; at < code.length();) {
    const qsizetype newline = text.indexOf(QLatin1Char('\n'), at);
    const int end = newline < 0 ? code.length() : int(newline) + 1;
    // Rounded to whole points after capping: a leading width of 250.4 with `most` at 200 gives
    // 200.
    const int indent =
        int(std::lround(std::min(leadingWidth(QStringView(text).mid(at, end - at), font), most)));
    // Lines with no leading white space are copied with their attributes unchanged.
    if (indent > 0) {
      for (AttributedRun& r : code.runs(at, end)) {
        r.attributes.custom.insert(MarkdownKeys::codeIndent(), indent);
        out.append(text.mid(r.location, r.length), r.attributes);
      }
    } else {
      for (const AttributedRun& r : code.runs(at, end))
        out.append(text.mid(r.location, r.length), r.attributes);
    }
    at = end;
  }
  return out;
}

// A list item or quote child whose rendering starts with a prefix of its
// own (a list or quote nested in it) makes one paragraph whose format is
// that of its first character, the outer prefix: that prefix takes the
// inner one's tab stops too, or the inner tab would go to a default stop
// far to the right.
void takeInnerStops(TextAttributes& prefix, const AttributedString& rendered) {
  // Only a rendering that opens with a tab, the prefix of a list or quote, can have inner stops,
  // and only one carrying a list depth attribute is taken.
  if (rendered.isEmpty() || rendered.string().front() != QLatin1Char('\t')) return;
  const TextAttributes inner = rendered.attributesAt(0);
  if (!inner.custom.contains(listDepthAttributeKey()) || !inner.paragraphStyle || !prefix.paragraphStyle)
    return;
  ParagraphStyle& p = *prefix.paragraphStyle;
  // Only inner stops beyond the outer prefix's last are appended, so the stops stay in order:
  // outer stops at 25 and 35 with inner ones at 45 and 55 end as all four.
  const double last = p.tabStops.isEmpty() ? 0 : p.tabStops.last().location;
  for (const TextTab& t : inner.paragraphStyle->tabStops) {
    if (t.location > last) p.tabStops.append(t);
  }
  p.headIndent = std::max(p.headIndent, inner.paragraphStyle->headIndent);
}

// Null nodes and nodes other than text never match.
bool startsWithMark(const MarkdownNode& n, char16_t a, char16_t b) {
  if (n.isNull() || n.kind() != MarkdownKind::text) return false;
  const QString t = n.literal();
  return !t.isEmpty() && (t.front() == QChar(a) || t.front() == QChar(b));
}
bool endsWithMark(const MarkdownNode& n, char16_t a, char16_t b) {
  if (n.isNull() || n.kind() != MarkdownKind::text) return false;
  const QString t = n.literal();
  return !t.isEmpty() && (t.back() == QChar(a) || t.back() == QChar(b));
}

// The backticks of a TeX span that never closed: the parser left them as
// text beside the mark.
bool isLeftoverTicks(const MarkdownNode& node) {
  using namespace MarkdownMathMarks;
  // Only a text node of exactly two backticks qualifies: the ticks before an opening mark, or
  // after a closing one.
  if (node.literal() != QLatin1String("``")) return false;
  if (startsWithMark(node.nextSibling(), inlineOpen, displayOpen)) return true;
  const int index = node.indexInParent();
  if (index == 0 || node.parent().isNull()) return false;
  return endsWithMark(node.parent().children().at(index - 1), inlineClose, displayClose);
}

// A code span wrapped in display marks; a paragraph holding only this is centred.
bool isDisplayMath(const MarkdownNode& node) {
  if (node.kind() != MarkdownKind::inlineCode) return false;
  const QString t = node.literal();
  return t.size() >= 2 && t.front() == QChar(MarkdownMathMarks::displayOpen) &&
         t.back() == QChar(MarkdownMathMarks::displayClose);
}
}  // namespace

// A font sized in pixels is converted at 96 pixels per inch: 16 pixels gives 12 points.
TextFont textFont(const QFont& font) {
  TextFont f;
  f.family = font.family();
  f.pointSize = font.pointSizeF() > 0 ? font.pointSizeF() : font.pixelSize() * 72.0 / 96.0;
  f.weight = font.weight();
  f.italic = font.italic();
  return f;
}

// One font per role: the first six bold, from 22 down to 13 points, then body-sized text faces and
// a 12-point monospaced one.
QList<QFont> MarkdownStyle::defaultFonts() {
  const QString sans = systemFontFamily();
  const QString mono = monospacedFontFamily();
  return {
      makeFont(sans, 22, QFont::Bold),
      makeFont(sans, 19, QFont::Bold),
      makeFont(sans, 17, QFont::Bold),
      makeFont(sans, 15, QFont::Bold),
      makeFont(sans, 13, QFont::Bold),
      makeFont(sans, 13, QFont::Bold),
      makeFont(sans, 13),
      makeFont(mono, 12),
      makeFont(sans, 13),
      makeFont(sans, 13, QFont::Bold),
      makeFont(sans, 13),
  };
}

// A group of the wrong size, or with any entry that is not a font, gives the defaults whole, never
// a mix of both.
QList<QFont> MarkdownStyle::fontsFrom(const QVariantList& group) {
  if (group.size() != kMarkdownRoleCount) return defaultFonts();
  QList<QFont> fonts;
  for (const QVariant& v : group) {
    if (!v.canConvert<QFont>()) return defaultFonts();
    fonts.append(v.value<QFont>());
  }
  return fonts;
}

MarkdownRenderer::MarkdownRenderer(const MarkdownStyle& style, std::shared_ptr<SyntaxHighlighter> highlighter)
    : MarkdownAttributedStringParser(style.dark, textFont(style.font(MarkdownRole::body)).pointSize,
                                     std::move(highlighter),
                                     textFont(style.font(MarkdownRole::body)).pointSize * 0.6),
      m_style(style) {}

// Null when the highlighter cannot be created; visitCodeBlock then sets code in the plain code
// font. The theme is given the code block font.
std::shared_ptr<SyntaxHighlighter> MarkdownRenderer::makeHighlighter(const MarkdownStyle& style) {
  auto h = SyntaxHighlighter::create();
  if (!h) return nullptr;
  const TextFont code = textFont(style.font(MarkdownRole::codeBlock));
  h->setTheme(style.themeName, code.family, code.pointSize);
  return h;
}

ParagraphStyle MarkdownRenderer::bodyParagraph() const {
  ParagraphStyle p;
  p.lineHeightMultiple = kLineHeightMultiple;
  return p;
}

AttributedString MarkdownRenderer::plain(const QString& text, MarkdownRole role) const {
  TextAttributes a;
  a.font = textFont(m_style.font(role));
  a.foregroundColor = runningTextColor();
  return AttributedString(text, a);
}

// The renderings of the children, concatenated in document order.
AttributedString MarkdownRenderer::children(const MarkdownNode& node) const {
  AttributedString out;
  for (MarkdownNode c = node.firstChild(); !c.isNull(); c = c.nextSibling()) out.append(render(c));
  return out;
}

AttributedString MarkdownRenderer::visitText(const MarkdownNode& node) const {
  // Marks left over from a TeX span that never closed become dollars again.
  if (isLeftoverTicks(node)) return {};
  return plain(MarkdownMathMarks::restoreDollars(node.literal()), MarkdownRole::body);
}

AttributedString MarkdownRenderer::visitSoftBreak(const MarkdownNode&) const {
  return plain(QStringLiteral(" "), MarkdownRole::body);
}

// A line separator breaks the line within the same paragraph, so the break keeps the paragraph's
// style and indent.
AttributedString MarkdownRenderer::visitLineBreak(const MarkdownNode&) const {
  return plain(QString(QChar::LineSeparator), MarkdownRole::body);
}

AttributedString MarkdownRenderer::visitInlineCode(const MarkdownNode& node) const {
  using namespace MarkdownMathMarks;
  const QString literal = node.literal();
  // A mark at both ends selects math: a literal of inlineOpen, "x^2", inlineClose renders the TeX
  // "x^2" inline. A span with a mark at one end only is set as code with that mark turned back
  // into dollars.
  if (literal.size() >= 2) {
    if (literal.front() == QChar(inlineOpen) && literal.back() == QChar(inlineClose))
      return math(literal.mid(1, literal.size() - 2), false);
    if (literal.front() == QChar(displayOpen) && literal.back() == QChar(displayClose))
      return math(literal.mid(1, literal.size() - 2), true);
  }
  TextAttributes a;
  TextFont f = textFont(m_style.font(MarkdownRole::codeBlock));
  f.pointSize = textFont(m_style.font(MarkdownRole::body)).pointSize;
  a.font = f;
  a.foregroundColor = m_style.inlineCodeTint;
  // The background is the tint at an alpha of 28 of 255.
  QColor wash = m_style.inlineCodeTint;
  wash.setAlpha(28);
  a.backgroundColor = wash;
  return AttributedString(MarkdownMathMarks::restoreDollars(literal), a);
}

AttributedString MarkdownRenderer::math(const QString& tex, bool display) const {
  const TextFont body = textFont(m_style.font(MarkdownRole::body));
  // A rendered formula is one object replacement character whose math attribute holds the formula
  // id, by which the text item finds its image.
  if (const auto formula = MarkdownMath::render(tex, display, runningTextColor(), body.pointSize)) {
    TextAttributes a;
    a.font = body;
    a.foregroundColor = runningTextColor();
    a.custom.insert(MarkdownKeys::math(), formula->id);
    return AttributedString(QString(QChar::ObjectReplacementCharacter), a);
  }
  // No engine, or TeX it cannot read: the source, set off like code.
  TextAttributes a;
  TextFont f = textFont(m_style.font(MarkdownRole::codeBlock));
  f.pointSize = body.pointSize;
  a.font = f;
  a.foregroundColor = m_style.inlineCodeTint;
  // The source is shown between the dollars it came from: display TeX "a" reads "$$a$$".
  const QString dollars = display ? QStringLiteral("$$") : QStringLiteral("$");
  return AttributedString(dollars + tex + dollars, a);
}

AttributedString MarkdownRenderer::visitInlineHTML(const MarkdownNode& node) const {
  // Only the forms of a line break are interpreted; any other inline HTML is shown as its literal
  // text.
  const QString html = node.literal().trimmed().toLower();
  if (html == QLatin1String("<br>") || html == QLatin1String("<br/>") || html == QLatin1String("<br />"))
    return plain(QString(QChar::LineSeparator), MarkdownRole::body);
  return plain(node.literal(), MarkdownRole::body);
}

AttributedString MarkdownRenderer::visitHTMLBlock(const MarkdownNode& node) const {
  // An HTML block is shown as its trimmed source, not interpreted.
  AttributedString s = plain(node.literal().trimmed(), MarkdownRole::body);
  if (node.isNotLast()) s.append(spacer());
  return s;
}

AttributedString MarkdownRenderer::visitImage(const MarkdownNode& node) const {
  // The alt text, or the destination when the alt text is empty.
  AttributedString s = children(node);
  if (s.isEmpty()) s = plain(node.destination().value_or(QString()), MarkdownRole::body);
  const QColor blue = linkColor();
  std::optional<QUrl> url;
  // A link is set only when the destination parses as a valid URL in strict mode; the link colour
  // is applied either way.
  if (const auto dest = node.destination()) {
    const QUrl u(*dest, QUrl::StrictMode);
    if (u.isValid()) url = u;
  }
  s.modifyAttributes([&](TextAttributes& a) {
    a.foregroundColor = blue;
    if (url) a.link = url;
  });
  return s;
}

// A long paragraph of broken lines, line by line, each line's rendering kept.
AttributedString MarkdownRenderer::paragraphLines(const MarkdownNode& node) const {
  const ParagraphStyle p = bodyParagraph();
  AttributedString out;
  MarkdownNode c = node.firstChild();
  // Each pass collects the children of one line, up to and including its line break, and keys it
  // by their concatenated subtree keys.
  while (!c.isNull()) {
    const MarkdownNode first = c;
    QByteArray key;
    for (; !c.isNull(); c = c.nextSibling()) {
      key += c.subtreeKey();
      if (c.kind() == MarkdownKind::lineBreak) {
        c = c.nextSibling();
        break;
      }
    }
    // A line rendered before under the same key is reused without visiting its nodes.
    if (const AttributedString* hit = m_lines.find(key)) {
      out.append(*hit);
      continue;
    }
    AttributedString line;
    // Renders from the line's first node up to, not including, the node after its break.
    for (MarkdownNode n = first; n != c; n = n.nextSibling()) line.append(render(n));
    line.modifyAttributes([&](TextAttributes& a) {
      if (!a.paragraphStyle) a.paragraphStyle = p;
    });
    out.append(m_lines.insert(key, std::move(line)));
  }
  return out;
}

AttributedString MarkdownRenderer::visitParagraph(const MarkdownNode& node) const {
  const int count = node.childCount();
  // At 32 children or more the paragraph is rendered line by line through the cache.
  if (count >= kCachedFrom * 4) {
    AttributedString s = paragraphLines(node);
    if (node.isNotLast()) s.append(spacer());
    return s;
  }
  AttributedString s = children(node);
  const ParagraphStyle p = bodyParagraph();
  // A paragraph made only of display math is marked for centring.
  const bool centered = count == 1 && isDisplayMath(node.firstChild());
  s.modifyAttributes([&](TextAttributes& a) {
    if (!a.paragraphStyle) a.paragraphStyle = p;
    if (centered) a.custom.insert(MarkdownKeys::centered(), 1);
  });
  if (node.isNotLast()) s.append(spacer());
  return s;
}

AttributedString MarkdownRenderer::visitHeading(const MarkdownNode& node) const {
  // Levels outside 1 to 6 are clamped, so the role stays one of the six heading roles.
  const int level = std::clamp(node.headingLevel(), 1, 6);
  const TextFont heading = textFont(m_style.font(MarkdownRole(int(MarkdownRole::heading1) + level - 1)));
  const QString bodyFamily = textFont(m_style.font(MarkdownRole::body)).family;
  TextAttributes gap;
  // A newline in a font half the heading's size puts that much space above the heading.
  gap.font = systemFont(heading.pointSize * 0.5);
  AttributedString s(QStringLiteral("\n"), gap);
  AttributedString text = children(node);
  const QColor running = runningTextColor();
  const QColor strong = inlineCodeColor();
  text.modifyAttributes([&](TextAttributes& a) {
    // Runs with no font keep their attributes; only the running text colour turns to the strong
    // colour, so links keep theirs.
    if (!a.font) return;
    TextFont f = heading;
    if (a.font->family != bodyFamily) f.family = a.font->family;  // code keeps its face
    f.italic = f.italic || a.font->italic;
    a.font = f;
    if (a.foregroundColor == running) a.foregroundColor = strong;
  });
  s.append(text);
  if (node.isNotLast()) s.append(spacer());
  return s;
}

AttributedString MarkdownRenderer::list(const MarkdownNode& node, bool ordered) const {
  AttributedString out;
  const TextFont body = textFont(m_style.font(MarkdownRole::body));
  const int depth = listDepth(node);
  // Ordered lists number from the list's start.
  const qint64 start = ordered ? node.listStart() : 0;
  // The marker column is sized on the number start plus the item count, or on a box for unordered
  // lists.
  const QString widest =
      ordered ? QString::number(start + node.childCount()) + QLatin1Char('.') : QStringLiteral("☐");
  const double gap = ordered ? 10 : 8;
  // Indented by the lists and quotes around it alike, so that either nested
  // in the other lies further right.
  const double x = std::ceil(measuredWidth(widest, body)) + (depth + quoteDepth(node)) * kIndentPerLevel;
  // Only lists of eight items or more use the item cache.
  const bool cached = node.childCount() >= kCachedFrom;
  qint64 i = 0;
  for (MarkdownNode item = node.firstChild(); !item.isNull(); item = item.nextSibling(), ++i) {
    QByteArray key;
    if (cached) {
      // The key adds depth, quote depth, item number, marker position and whether a later item
      // follows, so an item is reused only where it renders the same.
      key = item.subtreeKey();
      appendKey(key, depth);
      appendKey(key, quoteDepth(item));
      appendKey(key, ordered ? start + i : -1);
      appendKey(key, x);
      appendKey(key, item.isNotLast());
      if (const AttributedString* hit = m_items.find(key)) {
        out.append(*hit);
        continue;
      }
    }
    QString marker = ordered ? QString::number(start + i) + QLatin1Char('.') : QStringLiteral("•");
    // Task items show a checked or empty box instead of the number or bullet.
    if (item.isTaskItem()) marker = item.isChecked() ? QStringLiteral("☑") : QStringLiteral("☐");
    ParagraphStyle p;
    p.lineHeightMultiple = kLineHeightMultiple;
    // The prefix is a tab, the marker and a tab: the first tab right-aligns the marker at x, the
    // second moves to x plus the gap, which is also the head indent that wrapped lines follow.
    p.tabStops = {TextTab{TextTab::Alignment::right, x}, TextTab{TextTab::Alignment::left, x + gap}};
    p.headIndent = x + gap;
    TextAttributes prefix;
    prefix.paragraphStyle = p;
    prefix.font = body;
    prefix.foregroundColor = ordered ? orderedListNumberColor() : runningTextColor();
    prefix.custom.insert(listDepthAttributeKey(), depth);
    AttributedString rendered = render(item);
    // The inner stops are read from the item's first character, so this runs before the prefix is
    // inserted.
    indentParagraphs(rendered, p);
    takeInnerStops(prefix, rendered);
    rendered.insert(0, AttributedString(QLatin1Char('\t') + marker + QLatin1Char('\t'), prefix));
    out.append(cached ? m_items.insert(key, std::move(rendered)) : rendered);
  }
  if (node.isNotLast()) out.append(spacer());
  return out;
}

AttributedString MarkdownRenderer::visitUnorderedList(const MarkdownNode& node) const {
  return list(node, false);
}
AttributedString MarkdownRenderer::visitOrderedList(const MarkdownNode& node) const {
  return list(node, true);
}

AttributedString MarkdownRenderer::visitBlockQuote(const MarkdownNode& node) const {
  AttributedString out;
  // Quote text starts 15 points in, plus 20 for each enclosing quote or list.
  const double x = (quoteDepth(node) + listDepth(node)) * kIndentPerLevel + 15;
  const TextFont quote = textFont(m_style.font(MarkdownRole::blockQuote));
  const QString bodyFamily = textFont(m_style.font(MarkdownRole::body)).family;
  const QColor running = runningTextColor();
  const QColor gray = blockQuoteColor();
  for (MarkdownNode child = node.firstChild(); !child.isNull(); child = child.nextSibling()) {
    ParagraphStyle p;
    p.lineHeightMultiple = kLineHeightMultiple;
    p.tabStops = {TextTab{TextTab::Alignment::left, x}};
    p.headIndent = x;
    TextAttributes prefix;
    prefix.paragraphStyle = p;
    prefix.font = quote;
    // The depth attribute carries the quote depth, which takeInnerStops looks for in an enclosing
    // list item.
    prefix.custom.insert(listDepthAttributeKey(), quoteDepth(node));
    AttributedString rendered = render(child);
    // Runs in the body face take the quote font, keeping a heavier weight and italics; code in
    // another face keeps its font. Running text turns gray.
    rendered.modifyAttributes([&](TextAttributes& a) {
      if (a.font && a.font->family == bodyFamily) {
        const TextFont was = *a.font;
        a.font = quote;
        a.font->weight = std::max(quote.weight, was.weight);
        a.font->italic = quote.italic || was.italic;
      }
      if (a.foregroundColor == running) a.foregroundColor = gray;
    });
    indentParagraphs(rendered, p);
    takeInnerStops(prefix, rendered);
    rendered.insert(0, AttributedString(QStringLiteral("\t"), prefix));
    out.append(rendered);
  }
  if (node.isNotLast()) out.append(spacer());
  return out;
}

AttributedString MarkdownRenderer::visitCodeBlock(const MarkdownNode& node) const {
  // Any marks in the code are restored to dollars before highlighting; leading and trailing white
  // space is trimmed.
  const QString code = MarkdownMathMarks::restoreDollars(node.literal()).trimmed();
  std::optional<AttributedString> s;
  if (highlighter) {
    // A language the highlighter rejects is tried again with no language, then set plain.
    s = highlighter->highlight(code, node.language(), true, node.codeHasEnded());
    // A language highlight.js does not know still gets the theme's colours.
    if (!s) s = highlighter->highlight(code, std::nullopt);
  }
  if (!s) s = plain(code, MarkdownRole::codeBlock);
  HighlightTheme* theme = highlighter ? highlighter->theme() : nullptr;
  const QColor fallback = isDarkMode ? QColor(0x1e, 0x1e, 0x1e) : QColor(0xf4, 0xf4, 0xf4);
  // Without a highlighter or theme colours, the background is a fixed dark or light gray and the
  // text the running colour.
  const QColor background = theme && theme->backgroundColor() ? *theme->backgroundColor() : fallback;
  const QColor foreground =
      theme && theme->foregroundColor() ? *theme->foregroundColor() : runningTextColor();
  const TextFont font = textFont(m_style.font(MarkdownRole::codeBlock));
  s->modifyAttributes([&](TextAttributes& a) {
    // Every run carries the background as an int of its RGBA value.
    a.custom.insert(MarkdownKeys::codeBackground(), int(background.rgba()));
    if (!a.font) a.font = font;
    if (!a.foregroundColor) a.foregroundColor = foreground;
  });
  // Half the view at most: a deeply indented line still has room to wrap in.
  AttributedString out = indentedLines(
      *s, font, m_style.tableWidth > 0 ? m_style.tableWidth / 2 : std::numeric_limits<double>::max());
  if (node.isNotLast()) out.append(spacer());
  return out;
}

// A rule is a zero-width space in a 1-point font carrying the rule colour at an alpha of 110.
AttributedString MarkdownRenderer::ruleLine() const {
  QColor line = blockQuoteColor();
  line.setAlpha(110);
  TextAttributes a;
  a.font = systemFont(1);
  a.custom.insert(MarkdownKeys::rule(), int(line.rgba()));
  return AttributedString(QString(QChar(0x200B)), a);
}

AttributedString MarkdownRenderer::visitThematicBreak(const MarkdownNode& node) const {
  AttributedString s = ruleLine();
  if (node.isNotLast()) s.append(spacer());
  return s;
}

// The row kind decides header or body font; body-face runs take that font, keeping a heavier
// weight and italics.
MarkdownRenderer::TableRow MarkdownRenderer::tableRow(const MarkdownNode& r,
                                                      const QString& bodyFamily) const {
  TableRow row;
  row.header = r.kind() == MarkdownKind::tableHead;
  const TextFont f = textFont(m_style.font(row.header ? MarkdownRole::tableHeader : MarkdownRole::tableBody));
  for (MarkdownNode c = r.firstChild(); !c.isNull(); c = c.nextSibling()) {
    AttributedString cell = children(c);
    cell.modifyAttributes([&](TextAttributes& a) {
      if (!a.font || a.font->family != bodyFamily) return;
      const TextFont was = *a.font;
      a.font = f;
      a.font->weight = std::max(f.weight, was.weight);
      a.font->italic = f.italic || was.italic;
    });
    // Each run in its own font: inline code is wider than the body text, and
    // a cell measured in the body font ran into the next column.
    row.wholeWidths.append(std::ceil(MarkdownTableLayout::cellWidth(cell, f, true)) + 4);
    row.brokenWidths.append(std::ceil(MarkdownTableLayout::cellWidth(cell, f, false)) + 4);
    row.cells.append(cell);
  }
  return row;
}

AttributedString MarkdownRenderer::visitTable(const MarkdownNode& node) const {
  QList<TableRow> rows;
  int columns = 0;
  const QString bodyFamily = textFont(m_style.font(MarkdownRole::body)).family;
  const TextFont headerFont = textFont(m_style.font(MarkdownRole::tableHeader));
  const TextFont bodyFont = textFont(m_style.font(MarkdownRole::tableBody));
  // Only tables of eight rows or more use the row cache, keyed with the row's quote and list
  // depth.
  const bool cached = node.childCount() >= kCachedFrom;
  for (MarkdownNode r = node.firstChild(); !r.isNull(); r = r.nextSibling()) {
    if (cached) {
      QByteArray key = r.subtreeKey();
      appendKey(key, quoteDepth(r));
      appendKey(key, listDepth(r));
      const TableRow* hit = m_rows.find(key);
      rows.append(hit ? *hit : m_rows.insert(key, tableRow(r, bodyFamily)));
    } else {
      rows.append(tableRow(r, bodyFamily));
    }
    // Rows with fewer cells leave the later columns' widths to the other rows.
    columns = std::max(columns, int(rows.last().cells.size()));
  }
  const auto columnWidths = [&](bool whole) {
    QList<double> widths(columns, 0);
    for (const TableRow& row : rows) {
      const QList<double>& cells = whole ? row.wholeWidths : row.brokenWidths;
      for (int c = 0; c < cells.size(); ++c) widths[c] = std::max(widths[c], cells[c]);
    }
    return widths;
  };
  QList<double> widths = columnWidths(true);
  const QList<double> natural = widths;
  double gap = kColumnGap;
  // A table wider than the view narrows its gaps to 10 points and fits its columns between their
  // broken and whole widths.
  if (m_style.tableWidth > 0 && MarkdownTableLayout::rowWidth(widths, gap) > m_style.tableWidth) {
    gap = kTightColumnGap;
    widths = MarkdownTableLayout::fittedWidths(widths, columnWidths(false), m_style.tableWidth, gap);
  }
  // The table wraps when fitting changed any column.
  const bool wraps = widths != natural;
  // Each column's cells start at a tab stop of its alignment: left at the
  // column's left edge, centred on its middle, right at its right edge. The
  // first column needs a tab of its own unless it is left-aligned.
  const uint8_t* align = cmark_gfm_extensions_get_table_alignments(node.raw());
  // cmark gives one alignment byte per column: 'r' right, 'c' centre, anything else or a column
  // beyond those left.
  const int alignedColumns = align ? int(cmark_gfm_extensions_get_table_columns(node.raw())) : 0;
  const auto alignment = [&](int c) {
    const uint8_t a = c < alignedColumns ? align[c] : 0;
    return a == 'r'   ? TextTab::Alignment::right
           : a == 'c' ? TextTab::Alignment::center
                      : TextTab::Alignment::left;
  };
  const auto tabbed = [&](int c) { return c > 0 || alignment(c) != TextTab::Alignment::left; };
  ParagraphStyle p;
  p.lineHeightMultiple = kLineHeightMultiple;
  double x = 0;
  // Stops accumulate column by column: with widths 50 and 30, a 16-point gap and the second column
  // right-aligned, its stop lies at 96, right-aligned. The first column has no stop when
  // left-aligned.
  for (int c = 0; c < columns; ++c) {
    const TextTab::Alignment a = alignment(c);
    const double at = a == TextTab::Alignment::right    ? x + widths[c]
                      : a == TextTab::Alignment::center ? x + widths[c] / 2
                                                        : x;
    if (tabbed(c)) p.tabStops.append(TextTab{a, at});
    x += widths[c] + gap;
  }
  AttributedString out;
  for (qsizetype r = 0; r < rows.size(); ++r) {
    // A wrapped row takes as many lines as its tallest cell; line k holds the
    // k-th line of each cell, in the cell's column.
    const QList<AttributedString>& cells = rows[r].cells;
    // An empty list means the cell stays on one line; only columns narrowed below their natural
    // width are wrapped, to the width less the padding.
    QVarLengthArray<QList<AttributedString>, 8> wrappedCells(cells.size());  // empty: on one line
    qsizetype height = 1;
    for (int c = 0; wraps && c < cells.size(); ++c) {
      if (natural[c] <= widths[c]) continue;
      wrappedCells[c] =
          MarkdownTableLayout::wrapped(cells[c], rows[r].header ? headerFont : bodyFont, widths[c] - 4);
      height = std::max(height, wrappedCells[c].size());
    }
    AttributedString line;
    for (qsizetype k = 0; k < height; ++k) {
      if (k > 0) line.append(plain(QString(QChar::LineSeparator), MarkdownRole::tableBody));
      for (int c = 0; c < cells.size(); ++c) {
        if (tabbed(c)) line.append(plain(QStringLiteral("\t"), MarkdownRole::tableBody));
        const QList<AttributedString>& lines = wrappedCells[c];
        // Line k of a cell is its k-th wrapped line, or the whole cell on the first line when it
        // does not wrap; a cell out of lines leaves its column empty.
        const AttributedString* piece =
            lines.isEmpty() ? (k == 0 ? &cells[c] : nullptr) : (k < lines.size() ? &lines[k] : nullptr);
        if (!piece) continue;
        line.append(*piece);
        // The text item draws a background on to the next glyph, over the
        // tab (and the empty cells) after it: a hair space ends it.
        if (c + 1 < cells.size() && !piece->isEmpty() &&
            piece->attributesAt(piece->length() - 1).backgroundColor)
          line.append(plain(QString(QChar(0x200A)), MarkdownRole::tableBody));
      }
    }
    // A row with no text gets a zero-width space so it still takes a line.
    if (line.isEmpty()) line = plain(QString(QChar(0x200B)), MarkdownRole::tableBody);
    // Every run gets the table's paragraph style, so all rows share the column stops.
    line.modifyAttributes([&](TextAttributes& a) { a.paragraphStyle = p; });
    if (r > 0) {
      out.append(plain(QStringLiteral("\n"), MarkdownRole::tableBody));
      // Rows of several lines each would run together without a line between.
      if (wraps && !rows[r - 1].header) {
        out.append(ruleLine());
        out.append(plain(QStringLiteral("\n"), MarkdownRole::tableBody));
      }
    }
    out.append(line);
    if (rows[r].header) {
      out.append(plain(QStringLiteral("\n"), MarkdownRole::tableBody));
      out.append(ruleLine());
    }
  }
  if (node.isNotLast()) out.append(spacer());
  return out;
}

// Moves each cache on to the next document.
void MarkdownRenderer::startDocument() {
  m_items.nextDocument();
  m_rows.nextDocument();
  m_lines.nextDocument();
}
