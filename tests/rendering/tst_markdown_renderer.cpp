/*
 * Checks the path from markdown source through MarkdownDocument's node tree into
 * MarkdownAttributedStringParser, which renders that tree into an AttributedString. Most rows
 * describe the expected string with the expect helpers (the S builder, body, prefixes, spacers)
 * and compare it with compareStrings. The highlighter is made once in initTestCase and handed to
 * every parser that render builds; some tests pass nullptr instead to get plain code. Other tests
 * read the tree itself: whether a code block's fence closed, how many quotes and lists one line
 * may open, and parent, index, sibling and line queries.
 */
#include <QTest>
#include <functional>

#include "RenderExpect.h"
#include "rendering/MarkdownAttributedStringParser.h"
#include "rendering/MarkdownTree.h"

using namespace expect;

class TestMarkdownRenderer : public QObject {
  Q_OBJECT

  std::shared_ptr<SyntaxHighlighter> m_highlighter;

  // Builds a fresh parser per call at 14 points with the shared highlighter, so initTestCase must
  // already have run; rendering starts at the document root.
  AttributedString render(const QString& markdown, bool dark) {
    const MarkdownAttributedStringParser parser(dark, 14, m_highlighter);
    const MarkdownDocument doc(markdown);
    return parser.render(doc.root());
  }

 private slots:
  void initTestCase() {
    // A null highlighter here would leave every code block plain, so the case stops early instead.
    m_highlighter = MarkdownAttributedStringParser::makeHighlighter();
    QVERIFY(m_highlighter);
  }

  void rendersEachNodeKind_data() {
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<bool>("dark");
    QTest::addColumn<AttributedString>("expected");

    // Each helper takes attributes by value and returns an edited copy through with; they write
    // through font, so the attributes passed in must already carry one.
    const auto italic = [](TextAttributes a) {
      return with(a, [](TextAttributes& x) { x.font->italic = true; });
    };
    const auto boldAt = [](TextAttributes a, double size) {
      return with(a, [size](TextAttributes& x) {
        x.font->weight = QFont::Bold;
        x.font->pointSize = size;
      });
    };
    // Uses only the dark grey, so it suits dark rows alone.
    const auto gray = [](TextAttributes a) {
      return with(a, [](TextAttributes& x) { x.foregroundColor = systemGray(true); });
    };

    QTest::newRow("text") << "Hello" << true << AttributedString(S().add("Hello", body()));
    QTest::newRow("text, light") << "Hello" << false << AttributedString(S().add("Hello", body(false)));
    QTest::newRow("inline code, dark") << "`x`" << true << AttributedString(S().add("`x`", inlineCode(true)));
    QTest::newRow("inline code, light")
        << "`x`" << false << AttributedString(S().add("`x`", inlineCode(false)));
    // Emphasis wraps both words; the strong text adds bold at 14 on top of italic rather than
    // replacing it.
    QTest::newRow("strong inside emphasis")
        << "*word **strong***" << true
        << AttributedString(S().add("word ", italic(body())).add("strong", boldAt(italic(body()), 14)));
    QTest::newRow("strikethrough") << "~~gone~~" << true
                                   << AttributedString(S().add("gone", with(body(), [](TextAttributes& a) {
                                                                 a.strikethroughStyle = 1;
                                                               })));
    // A heading renders as a bold "\n" spacer at its own size, then its text bold at that size;
    // level 1 uses 26 points and, in the next row, level 6 uses 16. A following block is set off
    // by a spacer.
    QTest::newRow("heading followed by a block")
        << "# Title\n\nNext" << true
        << AttributedString(S().add("\n", spacerAttributes(26, QFont::Bold))
                                .add("Title", boldAt(body(), 26))
                                .spacer()
                                .add("Next", body()));
    // Being the last block, the heading gets no trailing spacer.
    QTest::newRow("level 6 heading, last")
        << "###### Six" << true
        << AttributedString(S().add("\n", spacerAttributes(16, QFont::Bold)).add("Six", boldAt(body(), 16)));
    // Each item opens with a spacer and a tab-framed bullet whose attributes depend on the nesting
    // depth.
    QTest::newRow("unordered list") << "- a\n- b" << true
                                    << AttributedString(S().spacer()
                                                            .add("\t•\t", bulletPrefix(0))
                                                            .add("a", body())
                                                            .spacer()
                                                            .add("\t•\t", bulletPrefix(0))
                                                            .add("b", body()));
    // The nested list adds one more spacer before its item, whose bullet is at depth 1.
    QTest::newRow("list nested in the second item") << "- a\n- b\n  - c" << true
                                                    << AttributedString(S().spacer()
                                                                            .add("\t•\t", bulletPrefix(0))
                                                                            .add("a", body())
                                                                            .spacer()
                                                                            .add("\t•\t", bulletPrefix(0))
                                                                            .add("b", body())
                                                                            .spacer()
                                                                            .spacer()
                                                                            .add("\t•\t", bulletPrefix(1))
                                                                            .add("c", body()));
    // The numbers follow the list's start, 3 and 4, while both items share the same prefix
    // attributes.
    QTest::newRow("ordered list from 3") << "3. x\n4. y" << true
                                         << AttributedString(S().spacer()
                                                                 .add("\t3.\t", numberPrefix(0, "5."))
                                                                 .add("x", body())
                                                                 .spacer()
                                                                 .add("\t4.\t", numberPrefix(0, "5."))
                                                                 .add("y", body()));
    QTest::newRow("ordered list, light numbers")
        << "1. x" << false
        << AttributedString(S().spacer().add("\t1.\t", numberPrefix(0, "2.", false)).add("x", body(false)));
    QTest::newRow("list followed by a paragraph")
        << "- a\n\nafter" << true
        << AttributedString(
               S().spacer().add("\t•\t", bulletPrefix(0)).add("a", body()).spacer().add("after", body()));
    // The checked box renders no characters; only the bullet and the text remain.
    QTest::newRow("task item's box adds nothing")
        << "- [x] done" << true
        << AttributedString(S().spacer().add("\t•\t", bulletPrefix(0)).add("done", body()));
    // Soft and hard breaks both vanish, joining "one" and "two".
    QTest::newRow("soft break") << "one\ntwo" << true << AttributedString(S().add("onetwo", body()));
    QTest::newRow("hard break") << "one  \ntwo" << true << AttributedString(S().add("onetwo", body()));
    // Thematic breaks and HTML blocks render nothing; inline HTML keeps only its inner text,
    // giving "a c".
    QTest::newRow("thematic break") << "---" << true << AttributedString();
    QTest::newRow("html block") << "<div>\nx\n</div>" << true << AttributedString();
    QTest::newRow("inline html") << "a <b>c</b>" << true << AttributedString(S().add("a c", body()));
    // Table cells run together in order, without separators.
    QTest::newRow("table") << "| a | b |\n|---|---|\n| 1 | 2 |" << true
                           << AttributedString(S().add("ab12", body()));
    // The image drops out, so the text starts with the space that followed it.
    QTest::newRow("image left out of a paragraph in a list")
        << "- ![alt](pic.png) text" << true
        << AttributedString(S().spacer().add("\t•\t", bulletPrefix(0)).add(" text", body()));
    QTest::newRow("link") << "[site](https://example.org/a)" << true
                          << AttributedString(S().add("site", with(body(), [](TextAttributes& a) {
                                                        a.foregroundColor = systemBlue(true);
                                                        a.link =
                                                            QUrl(QStringLiteral("https://example.org/a"));
                                                      })));
    // Inside a quote the link takes the quote's grey instead of blue and still keeps its URL; the
    // quote itself adds a grey tab.
    QTest::newRow("link and quote, light")
        << "> [site](https://example.org/a)" << false
        << AttributedString(
               S().add("\t",
                       with(quotePrefix(0), [](TextAttributes& a) { a.foregroundColor = systemGray(false); }))
                   .add("site", with(body(false), [](TextAttributes& a) {
                          a.foregroundColor = systemGray(false);
                          a.link = QUrl(QStringLiteral("https://example.org/a"));
                        })));
    QTest::newRow("link, light") << "[site](https://example.org/a)" << false
                                 << AttributedString(S().add("site", with(body(false), [](TextAttributes& a) {
                                                               a.foregroundColor = systemBlue(false);
                                                               a.link = QUrl(
                                                                   QStringLiteral("https://example.org/a"));
                                                             })));
    // An unparsable destination keeps the link colour but sets no link.
    QTest::newRow("link whose destination is no URL")
        << "[site](http://[oops)" << true
        << AttributedString(S().add(
               "site", with(body(), [](TextAttributes& a) { a.foregroundColor = systemBlue(true); })));
    // An image in a link shows its source as text, with the link's colour and URL but none of the
    // body attributes.
    QTest::newRow("image inside a link shows its source")
        << "[![alt](pic.png)](https://example.org)" << true
        << AttributedString(S().add("pic.png", with(TextAttributes{}, [](TextAttributes& a) {
                                      a.foregroundColor = systemBlue(true);
                                      a.link = QUrl(QStringLiteral("https://example.org"));
                                    })));
    // Grey reaches every run in the quote, inline code and link included; the two paragraphs are
    // parted by a grey "\n" spacer, and the second gets its own quote tab.
    QTest::newRow("quote of two paragraphs, all gray")
        << "> a `c` [l](https://x.org)\n>\n> b" << true
        << AttributedString(
               S().add("\t", gray(quotePrefix(0)))
                   .add("a ", gray(body()))
                   .add("`c`", gray(inlineCode()))
                   .add(" ", gray(body()))
                   .add("l", with(gray(body()),
                                  [](TextAttributes& a) { a.link = QUrl(QStringLiteral("https://x.org")); }))
                   .add("\n", gray(spacerAttributes()))
                   .add("\t", gray(quotePrefix(0)))
                   .add("b", gray(body())));
    // One grey tab per quote level, at depths 0 and 1.
    QTest::newRow("nested quote")
        << "> > deep" << true
        << AttributedString(
               S().add("\t", gray(quotePrefix(0))).add("\t", gray(quotePrefix(1))).add("deep", gray(body())));
    // With a language the highlighter lacks, the code keeps its spaces and trailing newline and
    // carries default attributes.
    QTest::newRow("code block in a language nobody knows keeps its untrimmed text")
        << "```nosuchlanguage\n  code  \n```" << true << AttributedString(S().add("  code  \n"));
  }

  void rendersEachNodeKind() {
    QFETCH(QString, markdown);
    QFETCH(bool, dark);
    QFETCH(AttributedString, expected);
    compareStrings(render(markdown, dark), expected);
  }

  void codeBlockTakesTheHighlighterColours() {
    // Blank lines and surrounding spaces are trimmed from highlighted code; the keyword "def" at 0
    // then shows the theme's colours, a monospaced font at 12 points and the theme's line spacing
    // of 5.
    const AttributedString s = render(QStringLiteral("```python\n\n  def f(): pass\n\n```"), true);
    QCOMPARE(s.string(), QStringLiteral("def f(): pass"));  // trimmed
    const TextAttributes keyword = s.attributesAt(0);
    QCOMPARE(keyword.foregroundColor, QColor(QStringLiteral("#c678dd")));
    QCOMPARE(keyword.backgroundColor, QColor(QStringLiteral("#282c34")));
    QCOMPARE(keyword.font->family, monospacedFontFamily());
    QCOMPARE(keyword.font->pointSize, 12.0);
    QCOMPARE(keyword.paragraphStyle->lineSpacing, 5.0);
  }

  // A block whose fence closed is coloured as highlight.js colours it whole.
  void endedCodeBlockIsHighlightedAsAWhole() {
    // The key inside the object literal is found by position, and its colour is checked against
    // the one given when the closed block is highlighted.
    const AttributedString s = render(QStringLiteral("```js\nconst o = {\n  key: 1,\n};\n```\n"), true);
    QCOMPARE(s.attributesAt(int(s.string().indexOf(QStringLiteral("key")))).foregroundColor,
             QColor(QStringLiteral("#d19a66")));
  }

  // A fence closes on a line with the same marker at least as long: "~~~~~" closes "~~~~" but
  // "~~~" does not. CRLF and bare CR both end lines. A block that never closes still counts as
  // ended once its list item or quote ends.
  void codeBlockKnowsWhenItEnded_data() {
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<bool>("ended");
    QTest::newRow("closed") << "```\na\nb\n```" << true;
    QTest::newRow("closed, empty") << "```\n```" << true;
    QTest::newRow("closed, text after") << "~~~~\na\n~~~~~\npara" << true;
    QTest::newRow("closed, CRLF") << "```\r\na\r\n```\r\n" << true;
    QTest::newRow("open") << "```\na\nb\n" << false;
    QTest::newRow("open, no line break") << "```\na\nb" << false;
    QTest::newRow("open, blank line") << "```\na\n\n" << false;
    QTest::newRow("open, fence only") << "```" << false;
    QTest::newRow("open, CR") << "```\ra\rb\r" << false;
    QTest::newRow("closed, CR") << "```\ra\r```\r" << true;
    QTest::newRow("shorter fence does not close") << "~~~~\na\n~~~\n" << false;
    QTest::newRow("list item ended") << "- ```\n  a\n- b" << true;
    QTest::newRow("quote ended") << "> ```\n> a\n\nout" << true;
    QTest::newRow("closed in a list") << "- x\n\n  ```\n  a\n  ```\n" << true;
  }
  void codeBlockKnowsWhenItEnded() {
    QFETCH(QString, markdown);
    QFETCH(bool, ended);
    const MarkdownDocument doc(markdown);
    // Depth-first search for the first code block; std::function lets the lambda call itself, and
    // a null node means none was found below.
    std::function<MarkdownNode(const MarkdownNode&)> findCode = [&](const MarkdownNode& n) {
      if (n.kind() == MarkdownKind::codeBlock) return n;
      for (const MarkdownNode& c : n.children()) {
        if (const MarkdownNode found = findCode(c); !found.isNull()) return found;
      }
      return MarkdownNode();
    };
    const MarkdownNode code = findCode(doc.root());
    // Every row contains a code block, so finding none means the tree is wrong.
    QVERIFY(!code.isNull());
    QCOMPARE(code.codeHasEnded(), ended);
  }

  void codeBlockWithoutHighlighterResultIsPlain() {
    // No highlighter at all: every code block falls back to its text.
    const MarkdownAttributedStringParser parser(true, 14, nullptr);
    const MarkdownDocument doc(QStringLiteral("```python\n x \n```"));
    // Without a highlighter the text stays untrimmed, " x \n", with default attributes, unlike the
    // trimmed highlighted case.
    compareStrings(parser.render(doc.root()), AttributedString(QStringLiteral(" x \n")));
  }

  // A renderer made with the defaults: body text of 14 points, spacer lines
  // of 10, code in the "atom-one-dark" theme with 5 points between lines.
  void defaultRenderer() {
    const MarkdownAttributedStringParser a(true);
    const AttributedString r = a.render(MarkdownDocument(QStringLiteral("a\n\nb")).root());
    QCOMPARE(r.attributesAt(0).font->pointSize, 14.0);
    // Position 1 is the "\n" spacer between the two paragraphs, set at the spacer size.
    QCOMPARE(r.attributesAt(1).font->pointSize, 10.0);
    QCOMPARE(a.baseFontSize, 14.0);
    QCOMPARE(a.newLineFontSize, 10.0);
    QCOMPARE(a.highlighter->theme()->name(), QStringLiteral("atom-one-dark"));
    QCOMPARE(a.highlighter->theme()->lineSpacing, 5.0);
  }

  // A line opens at most 32 quotes and lists; what follows their markers
  // is the text of the innermost. Code keeps its lines, and a thematic
  // break stays one.
  void linesOpenAtMost32Containers_data() {
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<int>("first");  // the kind of the first block
    QTest::addColumn<int>("depth");  // quotes and lists around the first text or code
    QTest::addColumn<QString>("text");
    const int quote = int(MarkdownKind::blockQuote);
    // Forty "> " markers, of which only 32 open quotes; the rest must not show up in the text.
    const QString quotes = QStringLiteral("> ").repeated(40);
    QTest::newRow("quotes") << quotes + QStringLiteral("deep") << quote << 32 << QStringLiteral("deep");
    QTest::newRow("quotes without spaces")
        << QString(40, QLatin1Char('>')) + QStringLiteral(" deep") << quote << 32 << QStringLiteral("deep");
    // Each repeat opens three containers, 42 in all, again capped at 32.
    QTest::newRow("mixed markers") << QStringLiteral("> 1. - ").repeated(14) + QStringLiteral("deep") << quote
                                   << 32 << QStringLiteral("deep");
    QTest::newRow("few") << QStringLiteral("> ").repeated(31) + QStringLiteral("deep") << quote << 31
                         << QStringLiteral("deep");
    // Inside fenced code the markers are plain text, so no containers open and the literal keeps
    // them.
    QTest::newRow("in fenced code") << QStringLiteral("```\n") + quotes + QStringLiteral("code\n```")
                                    << int(MarkdownKind::codeBlock) << 0 << quotes + QStringLiteral("code\n");
    // Forty spaced dashes make one thematic break rather than nested lists; the first text is the
    // paragraph after it.
    QTest::newRow("thematic break") << QStringLiteral("- ").repeated(40) + QStringLiteral("\n\nafter")
                                    << int(MarkdownKind::thematicBreak) << 0 << QStringLiteral("after");
  }
  void linesOpenAtMost32Containers() {
    QFETCH(QString, markdown);
    QFETCH(int, first);
    QFETCH(int, depth);
    QFETCH(QString, text);
    const MarkdownDocument doc(markdown);
    QCOMPARE(int(doc.root().firstChild().kind()), first);
    // The first text or code, in document order.
    MarkdownNode n = doc.root();
    // Walks in document order: down to the first child, else to the next sibling, else to the
    // parent's next sibling; it climbs only one level.
    while (n.kind() != MarkdownKind::text && n.kind() != MarkdownKind::codeBlock)
      n = !n.firstChild().isNull()   ? n.firstChild()
          : n.nextSibling().isNull() ? n.parent().nextSibling()
                                     : n.nextSibling();
    QCOMPARE(n.literal(), text);
    QCOMPARE(listDepth(n) + quoteDepth(n), depth);
  }

  // Past 8 quotes and lists inside each other, a node renders flat: its
  // text in order, inside the 8 levels above it (indented and coloured by
  // them) with no levels of its own.
  void nestingPastTheLimitRendersFlat() {
    const MarkdownAttributedStringParser parser(false, 14, nullptr);
    // Twenty quote levels open, far past the 8 that render, then a separate shallow quote follows.
    const MarkdownDocument doc(QStringLiteral("> ").repeated(20) +
                               QStringLiteral("deep *words* `x`\n\n> shallow"));
    const AttributedString s = parser.render(doc.root());
    QVERIFY2(s.string().contains(QStringLiteral("deep words `x`")), qPrintable(s.string()));
    QVERIFY(s.string().contains(QStringLiteral("shallow")));
    // Eight quote tabs, at positions 0 to 7, come before "deep"; the eighth carries ListDepth 7,
    // counted from 0.
    QCOMPARE(s.string().indexOf(QStringLiteral("deep")), 8);  // a prefix tab per quote shown
    const TextAttributes innermost = s.attributesAt(7);
    QCOMPARE(innermost.custom.value(QStringLiteral("ListDepth")), 7);
    // Text in the flat part, emphasis included, still takes the light grey of the quotes above it.
    QCOMPARE(s.attributesAt(int(s.string().indexOf(QStringLiteral("words")))).foregroundColor,
             expect::systemGray(false));
  }

  void treeKnowsParentsIndicesAndCounts() {
    // Three items, a blank line, then "para" on the fifth line, which the startLine check of 5
    // shows is counted from 1.
    const MarkdownDocument doc(QStringLiteral("- a\n- b\n- c\n\npara"));
    const MarkdownNode list = doc.root().firstChild();
    QCOMPARE(list.kind(), MarkdownKind::unorderedList);
    QCOMPARE(list.childCount(), 3);
    const QList<MarkdownNode> items = list.children();
    QCOMPARE(items[2].indexInParent(), 2);
    QCOMPARE(items[2].parent(), list);
    // isNotLast holds only for a node with a later sibling; the root, having no parent, reports
    // false.
    QVERIFY(items[1].isNotLast());
    QVERIFY(!items[2].isNotLast());
    QVERIFY(!doc.root().isNotLast());  // no parent
    // The first child of an item sits inside exactly one list.
    QCOMPARE(listDepth(items[0].firstChild()), 1);
    QCOMPARE(list.nextSibling().kind(), MarkdownKind::paragraph);
    QCOMPARE(list.nextSibling().startLine(), 5);
  }
};

QTEST_MAIN(TestMarkdownRenderer)
#include "tst_markdown_renderer.moc"
