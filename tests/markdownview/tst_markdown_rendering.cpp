// The Markdown view's pieces that need no window: the TeX rewrite of the
// source, the renderer's styling, the document writer and the themes.
#include <QAbstractTextDocumentLayout>
#include <QRegularExpression>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QThread>

#include "HighlightThemes.h"
#include "markdownview/MarkdownDocumentWriter.h"
#include "markdownview/MarkdownMath.h"
#include "markdownview/MarkdownRenderer.h"
#include "markdownview/MarkdownViewController.h"
#include "rendering/MarkdownTree.h"
#include "rendering/ResponseParsingTask.h"
#include "rendering/SyntaxHighlighter.h"

namespace {

// This style is shared by most cases. Its red inline-code tint is the colour that later cases
// compare against, and `theme` lets a case pick a dark highlight theme through the same helper.
MarkdownStyle lightStyle(const QString& theme = QStringLiteral("xcode")) {
  MarkdownStyle s;
  s.fonts = MarkdownStyle::defaultFonts();
  s.inlineCodeTint = QColor(0xff, 0x3b, 0x30);
  s.themeName = theme;
  return s;
}

// Renders a whole answer the way the view does.
QList<AttributedString> render(const QString& markdown, const MarkdownStyle& style = lightStyle()) {
  // Each call builds a new task and renderer, so nothing cached carries over between calls; the
  // streamed-against-fresh cases depend on that.
  ResponseParsingTask task(
      std::make_unique<MarkdownRenderer>(style, MarkdownRenderer::makeHighlighter(style)));
  MarkdownMathSource source;
  QList<AttributedString> out;
  // The source first goes through a new `MarkdownMathSource` with the flag the cases pass for a
  // whole answer, so TeX reaches the parser as marked code spans.
  for (const ParserResult& r : task.parserResults(source.rewrite(markdown, true))) out << *r.attributedString;
  return out;
}

// Appends every segment into one attributed string, so a lookup by substring covers the whole
// answer.
AttributedString joined(const QList<AttributedString>& segments) {
  AttributedString all;
  for (const AttributedString& s : segments) all.append(s);
  return all;
}

// Applies a rendering and writes all of it, as the view does over frames.
std::optional<MarkdownDocumentWriter::Change> applyAll(MarkdownDocumentWriter& writer, QTextDocument& doc,
                                                       const QList<AttributedString>& segments) {
  // `apply` hands back the change (empty when the rendering is the same as before). `writeNext` is
  // then called until it returns false, so the sliced writing is finished before the caller
  // inspects the document.
  const auto change = writer.apply(doc, segments);
  while (writer.writeNext(doc)) {
  }
  return change;
}

// Returns the attributes at the first occurrence of `piece`. When the piece is absent it returns
// empty attributes, so a missing piece fails the comparison instead of indexing at -1.
TextAttributes attributesOf(const AttributedString& s, const QString& piece) {
  const qsizetype at = s.string().indexOf(piece);
  return at < 0 ? TextAttributes{} : s.attributesAt(int(at));
}

}  // namespace

class TestMarkdownRendering : public QObject {
  Q_OBJECT

 private slots:
  // ---- TeX in the source

  void mathRewrite_data() {
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<QString>("rewritten");  // with $( $) $[ $] for the four marks
    // A closed inline pair becomes a code span that wraps the inline open and close marks.
    QTest::newRow("inline") << "a $x^2$ b"
                            << "a ``$(x^2$)`` b";
    QTest::newRow("display") << "$$\\frac{a}{b}$$"
                             << "``$[\\frac{a}{b}$]``";
    QTest::newRow("display over lines") << "$$\nx\n$$"
                                        << "``$[\nx\n$]``";
    QTest::newRow("escapes stay TeX") << "$\\{a\\}$"
                                      << "``$(\\{a\\}$)``";
    // An opening dollar with no partner on the line still gets the backticks and the open mark but
    // never a close. The second dollar stays as it is, and `restoreDollars` must bring the text
    // back.
    QTest::newRow("currency") << "costs $5 and $10."
                              << "costs ``$(5 and $10.";
    // A backslash-escaped dollar opens nothing, so the text passes through unchanged.
    QTest::newRow("escaped dollar") << "\\$x$ y"
                                    << "\\$x$ y";
    // A dollar followed by a space opens nothing.
    QTest::newRow("space after dollar") << "a $ b $"
                                        << "a $ b $";
    // Dollars inside a code span or a fence are left alone; the math after them is still
    // rewritten.
    QTest::newRow("in a code span") << "`echo $HOME$` $y$"
                                    << "`echo $HOME$` ``$(y$)``";
    QTest::newRow("in a fence") << "```sh\necho $A $B$\n```\n$c$"
                                << "```sh\necho $A $B$\n```\n``$(c$)``";
    // A blank line ends the search for the closing dollar, so only the open mark is written.
    QTest::newRow("blank line ends math") << "$a\n\nb$"
                                          << "``$(a\n\nb$";
  }
  void mathRewrite() {
    QFETCH(QString, markdown);
    QFETCH(QString, rewritten);
    using namespace MarkdownMathMarks;
    // The table spells the four private marks as `$(` `$)` `$[` `$]` so they can be read; here
    // they are swapped for the `MarkdownMathMarks` characters.
    QString expected = rewritten;
    expected.replace(QStringLiteral("$("), QChar(inlineOpen))
        .replace(QStringLiteral("$)"), QChar(inlineClose))
        .replace(QStringLiteral("$["), QChar(displayOpen))
        .replace(QStringLiteral("$]"), QChar(displayClose));
    MarkdownMathSource source;
    // Both directions are checked: the rewrite must give the expected marks, and `restoreDollars`
    // must give back the source exactly, unclosed cases included.
    QCOMPARE(source.rewrite(markdown, true), expected);
    QCOMPARE(restoreDollars(expected), markdown);
  }

  // The rewrite of a longer answer extends that of a shorter one, so the
  // parsing task keeps its cache while TeX streams in.
  void mathRewriteGrowsWithTheAnswer() {
    // The answer mixes inline and display math, a currency amount, a code span, a fence, escaped
    // braces and a trailing lone dollar.
    const QString answer = QStringLiteral(
        "Let $x_1$ and $$\\sum_{i} a_i$$ hold; it costs $5, `$y$` stays.\n\n```\n$z$\n```\nthen $\\{w\\}$ $");
    MarkdownMathSource streamed;
    QString previous;
    // Every prefix, one character longer each time, goes through the same source object. Each
    // output must begin with the previous one, because a change to earlier text would make the
    // parsing task drop its cache.
    for (qsizetype n = 1; n <= answer.size(); ++n) {
      const QString out = streamed.rewrite(answer.left(n));
      QVERIFY2(out.startsWith(previous), qPrintable(QStringLiteral("at %1: %2").arg(n).arg(out)));
      previous = out;
    }
    MarkdownMathSource whole;
    // Finishing the streamed source with the whole-answer flag must equal a one-shot rewrite by a
    // source that saw nothing before.
    QCOMPARE(streamed.rewrite(answer, true), whole.rewrite(answer, true));
  }

  void formulasAreDrawnByTheTexEngine() {
    // The size bounds are loose checks: a display fraction at size 13 is more than 10 wide and
    // more than 20 tall.
    const auto f = MarkdownMath::render(QStringLiteral("\\frac{a}{b}"), true, Qt::black, 13);
    QVERIFY(f);
    QVERIFY(f->size.width() > 10 && f->size.height() > 20);
    const QImage image = MarkdownMath::image(f->id);
    QVERIFY(!image.isNull());
    // Ink: some pixels are opaque.
    int opaque = 0;
    // Counts the pixels whose alpha is above 200. More than 20 of them means ink was drawn, not an
    // empty or fully transparent image.
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) opaque += qAlpha(image.pixel(x, y)) > 200;
    QVERIFY(opaque > 20);
    // The same formula is drawn once.
    QCOMPARE(MarkdownMath::render(QStringLiteral("\\frac{a}{b}"), true, Qt::black, 13)->id, f->id);
  }

  void texTheEngineCannotReadIsSetOffAsSource() {
    // The brace in `\frac{a` is unbalanced. The text stays as its source with the dollars
    // restored, and it is shown in the inline-code tint.
    const AttributedString s = joined(render(QStringLiteral("see $\\frac{a$ here")));
    QVERIFY2(s.string().contains(QStringLiteral("$\\frac{a$")), qPrintable(s.string()));
    QCOMPARE(attributesOf(s, QStringLiteral("\\frac")).foregroundColor, QColor(0xff, 0x3b, 0x30));
  }

  void mathBecomesAnImageAndUnclosedDollarsStay() {
    // The formula turns into a single object replacement character. `$5 each` has no closing
    // dollar, so it is kept as plain text.
    const AttributedString s = joined(render(QStringLiteral("area $\\pi r^2$ for $5 each")));
    QCOMPARE(s.string(),
             QStringLiteral("area ") + QChar::ObjectReplacementCharacter + QStringLiteral(" for $5 each"));
    QVERIFY(
        attributesOf(s, QString(QChar::ObjectReplacementCharacter)).custom.contains(MarkdownKeys::math()));
  }

  // ---- styling

  void textRolesTakeTheFontGroup() {
    // Each role gets its own family `Role<i>` and size `10 + i`, so a run styled with the wrong
    // role shows up as a wrong number.
    MarkdownStyle style = lightStyle();
    for (int i = 0; i < kMarkdownRoleCount; ++i) {
      QFont f(QStringLiteral("Role%1").arg(i));
      f.setPointSizeF(10 + i);
      style.fonts[i] = f;
    }
    const AttributedString s =
        joined(render(QStringLiteral("# H1\n\n## H2\n\n### H3\n\n#### H4\n\n##### H5\n\n###### "
                                     "H6\n\nbody\n\n```\ncode\n```\n\n> quote\n\n"
                                     "| head |\n|---|\n| cell |\n"),
                      style));
    // The pairs fix the order of the roles: 0 to 5 are headings H1 to H6, 6 is body, 7 code, 8
    // quote, 9 table head and 10 table cell.
    const QList<std::pair<QString, int>> expect = {{"H1", 0},    {"H2", 1},   {"H3", 2},   {"H4", 3},
                                                   {"H5", 4},    {"H6", 5},   {"body", 6}, {"code", 7},
                                                   {"quote", 8}, {"head", 9}, {"cell", 10}};
    for (const auto& [piece, role] : expect) {
      const TextAttributes a = attributesOf(s, piece);
      QVERIFY2(a.font, qPrintable(piece));
      // Both the family and the point size must come from that role's font.
      QCOMPARE(a.font->family, QStringLiteral("Role%1").arg(role));
      QCOMPARE(a.font->pointSize, 10.0 + role);
    }
  }

  void emptyOrPartialGroupsTakeTheDefaultFonts() {
    // An empty list, or a list holding only a default-constructed `QFont`, falls back to the whole
    // default group.
    QCOMPARE(MarkdownStyle::fontsFrom({}), MarkdownStyle::defaultFonts());
    QCOMPARE(MarkdownStyle::fontsFrom({QVariant::fromValue(QFont())}), MarkdownStyle::defaultFonts());
  }

  void inlineCodeTakesTheTint() {
    const AttributedString s = joined(render(QStringLiteral("run `make` now")));
    // The backticks are dropped from the shown text; only the tint marks the code.
    QCOMPARE(s.string(), QStringLiteral("run make now"));
    QCOMPARE(attributesOf(s, QStringLiteral("make")).foregroundColor, QColor(0xff, 0x3b, 0x30));
  }

  void softBreaksAreSpacesAndTablesKeepColumns() {
    // A soft break becomes a space, and the cells of a row are joined by a tab.
    const AttributedString s = joined(render(QStringLiteral("one\ntwo\n\n| a | b |\n|---|--:|\n| 1 | 2 |")));
    QVERIFY2(s.string().startsWith(QStringLiteral("one two")), qPrintable(s.string()));
    QVERIFY(s.string().contains(QStringLiteral("a\tb")));
    const TextAttributes row = attributesOf(s, QStringLiteral("1\t2"));
    QVERIFY(row.paragraphStyle);
    // A two-column row needs one tab stop, for the second column. Its `--:` delimiter makes that
    // stop right-aligned.
    QCOMPARE(row.paragraphStyle->tabStops.size(), 1);
    QCOMPARE(row.paragraphStyle->tabStops[0].alignment, TextTab::Alignment::right);
  }

  // A column is as wide as its widest cell in the fonts it is drawn in: inline
  // code is wider than body text and must not run into the next column.
  void tableColumnsHoldTheirInlineCode() {
    // Renders a two-column table with `cell` in the first column. It returns the location of the
    // first tab stop (where the second column starts), or -1 when the row has no paragraph style,
    // together with the rendering.
    const auto firstStop = [](const QString& cell) {
      const AttributedString s =
          joined(render(QStringLiteral("| A | B |\n|---|---|\n| %1 | list |").arg(cell)));
      const TextAttributes a = attributesOf(s, QStringLiteral("list"));
      return std::make_pair(a.paragraphStyle ? a.paragraphStyle->tabStops.value(0).location : -1.0, s);
    };
    const QString name = QStringLiteral("heapq.nsmallest()");
    const auto [codeStop, code] = firstStop(QLatin1Char('`') + name + QLatin1Char('`'));
    const auto [plainStop, plain] = firstStop(name);
    const TextAttributes codeLooks = attributesOf(code, name), plainLooks = attributesOf(plain, name);
    // The code cell must really be drawn in another family than the plain cell; otherwise the
    // comparison below would prove nothing.
    QVERIFY(codeLooks.font && plainLooks.font && codeLooks.font->family != plainLooks.font->family);
    // `wider` is how many more points the name takes in the code font than in the body font.
    const double wider = measuredWidth(name, *codeLooks.font) - measuredWidth(name, *plainLooks.font);
    // The second column must move right by at least that extra width, with 1 point of tolerance
    // for rounding.
    QVERIFY2(
        codeStop - plainStop >= wider - 1,
        qPrintable(
            QStringLiteral("column moved by %1 for code %2 wider").arg(codeStop - plainStop).arg(wider)));
  }

  // A table wider than the view keeps its columns: they share the width and
  // each cell wraps within its own, so no row is wrapped at the view's edge
  // (which put the last columns at the left margin). One that fits is drawn
  // as it would be at any width.
  void wideTablesWrapWithinTheirColumns_data() {
    QTest::addColumn<QString>("table");
    QTest::addColumn<bool>("fits");
    QTest::addColumn<QStringList>("unbroken");  // words that fit their column stay whole
    // The long middle column has to wrap. The listed words still fit their columns and must not be
    // split.
    QTest::newRow("prose column")
        << QStringLiteral(
               "| Method | What it does | Cost |\n|---|---|---|\n"
               "| `list.sort()` | Sorts the list in place and returns **None**, so chaining it fails | O(n "
               "log n) |\n"
               "| `sorted()` | Returns a new sorted list and leaves the old one as it was | O(n log n) |\n")
        << false << QStringList{"list.sort()", "Method", "returns", "log"};
    // Seven columns leave too little width for any word list; only row contents and gaps between
    // pieces are checked.
    QTest::newRow("many columns")
        << QStringLiteral(
               "| Name | Kind | Default | Minimum | Maximum | Unit | Meaning "
               "|\n|---|---|---|---|---|---|---|\n"
               "| timeout | integer | thirty | one | thousands | seconds | how long to wait for an answer |\n"
               "| retries | integer | three | zero | twenty | attempts | how often to ask again |\n")
        << false << QStringList();  // too many words to keep whole
    // The address cannot fit in any column, but the short words beside it must stay whole.
    QTest::newRow("unbreakable word")
        << QStringLiteral(
               "| Source | Address |\n|---|---|\n"
               "| docs | https://example.org/a/very/long/path/that/does/not/fit/anywhere/at/all/index.html "
               "|\n")
        << false << QStringList{"Source", "docs", "Address"};
    // The right-aligned numbers must stay whole while the wide first column wraps.
    QTest::newRow("right-aligned numbers")
        << QStringLiteral(
               "| Step of the long running import job | Rows read | Rows written |\n|---|--:|--:|\n"
               "| reading the files that the user chose in the dialog | 1200000 | 1199998 |\n")
        << false << QStringList{"1200000", "1199998", "dialog"};
    // Three code cells squeeze the other columns, and the words listed there must still fit.
    QTest::newRow("code squeezed")
        << QStringLiteral(
               "| Method | Returns | In place | Cost | Notes |\n|---|---|---|---|---|\n"
               "| `list.sort()` | `None` | yes | O(n log n) | stable; equal items keep their order |\n"
               "| `sorted()` | new list | no | O(n log n) | works on any iterable, not only lists |\n"
               "| `heapq.nsmallest()` | list | no | O(n log k) | best when k is much smaller than n |\n")
        << false << QStringList{"Returns", "place", "iterable,", "smaller"};
    // A table that fits: the rendering with `tableWidth` set must equal the one without it, so the
    // width changes nothing.
    QTest::newRow("fits") << QStringLiteral("| a | b |\n|---|--:|\n| 1 | 2 |\n") << true << QStringList();
  }

  void wideTablesWrapWithinTheirColumns() {
    QFETCH(QString, table);
    QFETCH(bool, fits);
    QFETCH(QStringList, unbroken);
    // The answer card's text width in the panel.
    constexpr double kWidth = 376;
    MarkdownStyle style = lightStyle();
    style.tableWidth = kWidth;
    const QList<AttributedString> segments = render(table, style);
    if (fits) {
      // Compares with a render at the default style, which has no table width set.
      QCOMPARE(joined(segments), joined(render(table)));
      return;
    }
    QTextDocument doc;
    // With a zero margin, the layout width equals `kWidth` exactly, so the width checks below
    // compare against the same number.
    doc.setDocumentMargin(0);
    doc.setTextWidth(kWidth);
    MarkdownDocumentWriter writer;
    applyAll(writer, doc, segments);
    // `restyle` returns true once nothing is left to restyle; here everything must be done in one
    // call.
    QVERIFY(writer.restyle(doc));

    // What the source's cells say, whitespace and markup aside.
    const auto bare = [](QString t) {
      t.remove(QLatin1Char('`')).remove(QStringLiteral("**"));
      t.remove(QRegularExpression(QStringLiteral("\\s"), QRegularExpression::UseUnicodePropertiesOption));
      return t;
    };
    QList<QStringList> want;
    // The delimiter row is skipped. Splitting `| a | b |` on `|` gives `["", " a ", " b ", ""]`,
    // and `mid(1, size - 2)` keeps `[" a ", " b "]`.
    for (const QString& line : table.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
      if (line.startsWith(QLatin1String("|---"))) continue;
      QStringList cells = line.split(QLatin1Char('|'));
      cells = cells.mid(1, cells.size() - 2);
      for (QString& c : cells) c = bare(c);
      want << cells;
    }

    // Rows as drawn: the lines between rules, each cell's pieces in order.
    QList<QStringList> got;
    bool newRow = true;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
      const QString text = b.text();
      // An empty block, or one holding only a zero-width space, separates rows; the next text
      // block starts a new row.
      if (text == QString(QChar(0x200B)) || text.isEmpty()) {
        newRow = true;
        continue;
      }
      // Asking for the bounding rect forces layout, so `b.layout()` has lines.
      doc.documentLayout()->blockBoundingRect(b);  // lays it out
      QTextLayout* layout = b.layout();
      // A row that wraps must do so as separate blocks, one per drawn line. A block that breaks
      // into two lines means the row was wrapped at the view's edge.
      QVERIFY2(layout->lineCount() == 1, qPrintable(QStringLiteral("broken at the edge: ") + text));
      const QTextLine line = layout->lineAt(0);
      // Allows half a point for rounding.
      QVERIFY2(line.naturalTextWidth() <= kWidth + 0.5,
               qPrintable(QStringLiteral("%1 wide: %2").arg(line.naturalTextWidth()).arg(text)));
      const QStringList pieces = text.split(QLatin1Char('\t'));
      // Each piece ends before the next begins: a squeezed column does not
      // run into its neighbour.
      double end = -4;
      int at = 0;
      for (const QString& piece : pieces) {
        if (!piece.isEmpty()) {
          const double left = line.cursorToX(at);
          QVERIFY2(left >= end + 4,
                   qPrintable(QStringLiteral("\"%1\" at %2, after %3").arg(piece).arg(left).arg(end)));
          end = line.cursorToX(at + int(piece.size()));
        }
        // Moves past the piece and its tab. For example, pieces "ab", "" and "c" start at 0, 3 and
        // 4.
        at += int(piece.size()) + 1;
      }
      // Strikes off every listed word that appears whole in some piece. Words left at the end were
      // split across lines.
      for (const QString& piece : pieces)
        unbroken.removeIf([&](const QString& w) { return piece.contains(w); });
      // The first line of a row starts a list of empty cells. Later lines append to those cells,
      // so a wrapped cell's lines join back, bare, into the source cell.
      if (newRow) got << QStringList(pieces.size());
      newRow = false;
      // Every line of a row must carry as many tab-separated pieces as the row has cells;
      // otherwise text slid into another column.
      QCOMPARE(pieces.size(), got.last().size());
      for (qsizetype c = 0; c < pieces.size(); ++c) got.last()[c] += bare(pieces[c]);
    }
    // The rows as drawn must match the source rows cell by cell.
    QCOMPARE(got, want);
    QVERIFY2(unbroken.isEmpty(), qPrintable(QStringLiteral("broken: ") + unbroken.join(QLatin1Char(' '))));
  }

  void codeBlocksCarryTheirThemeAndPanel() {
    const QString code = QStringLiteral("```python\ndef f():\n    return 1\n```");
    const AttributedString light = joined(render(code, lightStyle(QStringLiteral("xcode"))));
    const AttributedString dark = joined(render(code, lightStyle(QStringLiteral("monokai-sublime"))));
    // The keyword colour is expected to differ between the two themes, with each theme's own
    // value.
    QCOMPARE(attributesOf(light, QStringLiteral("def")).foregroundColor, QColor(QStringLiteral("#aa0d91")));
    QCOMPARE(attributesOf(dark, QStringLiteral("def")).foregroundColor, QColor(QStringLiteral("#f92672")));
    // The decoration index finds exactly one code panel. Its text has no fence lines and no
    // trailing newline, and its colour is the theme's panel background.
    MarkdownDecorationIndex index;
    const QList<MarkdownDecoration> panels = index.update({dark});
    QCOMPARE(panels.size(), 1);
    QCOMPARE(panels[0].code, QStringLiteral("def f():\n    return 1"));
    QCOMPARE(QColor::fromRgba(panels[0].color), QColor(QStringLiteral("#23241f")));
  }

  // Lists and quotes inside each other on one line: the innermost text
  // starts where its wrapped lines do, at its own level's indentation, not
  // at a default tab stop far to the right.
  void nestedPrefixesIndentByLevel_data() {
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<int>("levels");
    const QString text =
        QStringLiteral("the innermost text, long enough to wrap onto more lines in the view");
    // Each row nests three levels on a single source line, with a sentence long enough to wrap at
    // a width of 300.
    QTest::newRow("quotes") << QStringLiteral("> > > ") + text << 3;
    QTest::newRow("lists") << QStringLiteral("- - - ") + text << 3;
    QTest::newRow("list, quote, ordered list") << QStringLiteral("- > 1. ") + text << 3;
  }
  void nestedPrefixesIndentByLevel() {
    QFETCH(QString, markdown);
    QFETCH(int, levels);
    constexpr double kWidth = 300;
    QTextDocument doc;
    doc.setDocumentMargin(0);
    doc.setTextWidth(kWidth);
    MarkdownDocumentWriter writer;
    applyAll(writer, doc, render(markdown));
    QVERIFY(writer.restyle(doc));
    // The block holding the innermost text, found through the cursor that `find` returns.
    const QTextBlock block = doc.find(QStringLiteral("innermost")).block();
    doc.documentLayout()->blockBoundingRect(block);  // lays it out
    const QTextLayout* layout = block.layout();
    QVERIFY(layout->lineCount() >= 2);
    // Compares where the text starts on the first line with where the second line starts; they
    // must agree within 1 point.
    const double text =
        layout->lineAt(0).cursorToX(int(block.text().indexOf(QStringLiteral("the innermost"))));
    const double wrapped = layout->lineAt(1).cursorToX(layout->lineAt(1).textStart());
    QVERIFY2(std::abs(text - wrapped) <= 1,
             qPrintable(QStringLiteral("text at %1, wrapped at %2").arg(text).arg(wrapped)));
    // Each level must indent between 15 and 40 points. For three levels that puts the text between
    // 45 and 120, which rules out a default tab stop far to the right.
    QVERIFY2(text > 15 * levels && text < 40 * levels, qPrintable(QStringLiteral("text at %1").arg(text)));
  }

  // A line of code too long for the view wraps to where its own text
  // starts, so wrapped Python keeps its visible indentation; a line that
  // starts at the margin wraps to the margin, and a deep indentation takes
  // half the view at most.
  void wrappedCodeKeepsItsIndentation_data() {
    QTest::addColumn<QString>("markdown");
    // The second column is `most`: 0 means the whole indentation is kept, and any other value is
    // the cap in points.
    QTest::addColumn<double>("most");  // of the indentation kept, in points; 0: all
    const QString longLine = QStringLiteral(
        "result = [value for value in range(1000) if value % 3 == 0 and value % 5 == 0 and value > 10]");
    QTest::newRow("four spaces") << QStringLiteral("```python\ndef f():\n    %1\n```").arg(longLine) << 0.0;
    QTest::newRow("eight spaces")
        << QStringLiteral("```python\nclass A:\n    def f(self):\n        %1\n```").arg(longLine) << 0.0;
    QTest::newRow("a tab") << QStringLiteral("```\nfor x in y:\n\t%1\n```").arg(longLine) << 0.0;
    QTest::newRow("none") << QStringLiteral("```python\n%1\n```").arg(longLine) << 0.0;
    QTest::newRow("in a list item")
        << QStringLiteral("- Run it:\n\n  ```python\n  def f():\n      %1\n  ```").arg(longLine) << 0.0;
    // Twenty-four spaces under a 300-point width: the text starts more than 150 points in, so
    // continuation lines must stop at 150.
    QTest::newRow("deeper than half the view")
        << QStringLiteral("```python\nif a:\n%1%2\n```").arg(QString(24, QLatin1Char(' ')), longLine)
        << 150.0;
  }
  void wrappedCodeKeepsItsIndentation() {
    QFETCH(QString, markdown);
    QFETCH(double, most);
    constexpr double kWidth = 300;
    MarkdownStyle style = lightStyle();
    // The table width is set to the document width as well, as in the table cases.
    style.tableWidth = kWidth;
    QTextDocument doc;
    doc.setDocumentMargin(0);
    doc.setTextWidth(kWidth);
    MarkdownDocumentWriter writer;
    applyAll(writer, doc, render(markdown, style));
    QVERIFY(writer.restyle(doc));
    const QTextBlock block = doc.find(QStringLiteral("result = ")).block();
    QVERIFY(block.isValid());
    doc.documentLayout()->blockBoundingRect(block);  // lays it out
    const QTextLayout* layout = block.layout();
    QVERIFY2(layout->lineCount() >= 2, "the line does not wrap");
    const QTextLine first = layout->lineAt(0);
    const int textStart = int(block.text().indexOf(QStringLiteral("result")));
    // `expected` is where `result` starts on the first line. With a cap, the real indentation must
    // be larger than the cap, and `expected` becomes the line's start plus the cap (for example 0
    // + 150).
    double expected = first.cursorToX(textStart);
    if (most > 0) {
      QVERIFY(expected > first.cursorToX(0) + most);
      expected = first.cursorToX(0) + most;
    }
    // Every continuation line must start at `expected`, within 1 point.
    for (int i = 1; i < layout->lineCount(); ++i) {
      const QTextLine line = layout->lineAt(i);
      const double x = line.cursorToX(line.textStart());
      QVERIFY2(
          std::abs(x - expected) <= 1,
          qPrintable(QStringLiteral("line %1 starts at %2, the text at %3").arg(i).arg(x).arg(expected)));
    }
  }

  // Every name either list offers gives a theme of its own, never a silent
  // "default" in its place.
  void everyOfferedThemeExists_data() {
    QTest::addColumn<QString>("name");
    // One row for each name in the light list followed by the dark list.
    for (const QString& n : TestSupport::lightHighlightThemes() + TestSupport::darkHighlightThemes())
      QTest::newRow(qPrintable(n)) << n;
  }
  void everyOfferedThemeExists() {
    QFETCH(QString, name);
    TextFont font{QStringLiteral("Monospace"), 12};
    // Loading must give a theme that has at least a background or a foreground colour.
    const auto theme = HighlightTheme::load(name, font);
    QVERIFY(theme);
    QVERIFY(theme->backgroundColor() || theme->foregroundColor());
  }

  void themesOfOurOwn() {
    TextFont font{QStringLiteral("Monospace"), 12};
    // The two spellings must load the same background and the same keyword colour.
    const auto darkula = HighlightTheme::load(QStringLiteral("darkula"), font);
    const auto darcula = HighlightTheme::load(QStringLiteral("darcula"), font);
    QCOMPARE(darkula->backgroundColor(), darcula->backgroundColor());
    const QStringList keyword{QStringLiteral("hljs-keyword")};
    QCOMPARE(darkula->attributesFor(keyword).foregroundColor,
             darcula->attributesFor(keyword).foregroundColor);
    // Xcode's dark appearance: dark panel, pink keywords.
    const auto xcodeDark = HighlightTheme::load(QStringLiteral("xcode-dark"), font);
    // A lightness under 0.2 makes the panel dark.
    QVERIFY(xcodeDark->backgroundColor()->lightnessF() < 0.2);
    QCOMPARE(xcodeDark->attributesFor(keyword).foregroundColor, QColor(QStringLiteral("#fc5fa3")));
  }

  // ---- the document

  void streamingRewritesOnlyTheLastParagraph() {
    // The first paragraph is long and done; the second is the one that keeps growing.
    const QString head = QStringLiteral("First paragraph is long enough.\n\nSecond one grows");
    QTextDocument doc;
    MarkdownDocumentWriter writer;
    QVERIFY(applyAll(writer, doc, render(head)));
    const auto change = applyAll(writer, doc, render(head + QStringLiteral(" and grows")));
    QVERIFY(change);
    // The change starts where the second paragraph starts, so the first paragraph was left as it
    // was.
    QCOMPARE(change->position, int(doc.toPlainText().indexOf(QStringLiteral("Second"))));
    // Applying the same rendering again reports no change.
    QVERIFY(!applyAll(writer, doc, render(head + QStringLiteral(" and grows"))));
  }

  // A new answer, or one that keeps a little of a long one, is written
  // afresh: the old answer's formula images go with it.
  void replacedAnswerLeavesNothingBehind_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("position");
    QString longAnswer;
    // Builds at least 100 KiB of paragraphs, so that the cut-down answer keeps only a small part
    // of a long one.
    for (int i = 0; longAnswer.size() < 100 * 1024; ++i)
      longAnswer += QStringLiteral("Paragraph %1 with *emphasis*.\n\n").arg(i);
    // The `position` column is where the change must start: 0 means the answer was written afresh.
    QTest::newRow("new answer") << QStringLiteral("The area is $\\pi r^2$.") << QStringLiteral("Other text")
                                << 0;
    QTest::newRow("long answer cut short")
        << longAnswer + QStringLiteral("The area is $\\pi r^2$.")
        << QStringLiteral("Paragraph 0 with *emphasis*.\n\nParagraph 1 ends.") << 0;
    // The intro is shared, so the change starts after it instead of at 0.
    QTest::newRow("short tail replaced") << QStringLiteral("Intro.\n\nThe area is $\\pi r^2$.")
                                         << QStringLiteral("Intro.\n\nNo formula.") << 8;
  }
  void replacedAnswerLeavesNothingBehind() {
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(int, position);
    QTextDocument doc;
    MarkdownDocumentWriter writer;
    QVERIFY(applyAll(writer, doc, render(before)));
    QString image;
    // Takes the name of the first image fragment; the outer loop stops at the block that holds it.
    for (QTextBlock b = doc.begin(); b.isValid() && image.isEmpty(); b = b.next()) {
      for (auto it = b.begin(); !it.atEnd(); ++it) {
        if (it.fragment().charFormat().isImageFormat())
          image = it.fragment().charFormat().toImageFormat().name();
      }
    }
    QVERIFY(!image.isEmpty());
    // The formula's image is registered as a document resource under that name.
    QVERIFY(doc.resource(QTextDocument::ImageResource, QUrl(image)).isValid());

    const auto change = applyAll(writer, doc, render(after));
    QVERIFY(change);
    QCOMPARE(change->position, position);
    // The old image resource must be removed only when the document was written from the start.
    if (position == 0) QVERIFY(!doc.resource(QTextDocument::ImageResource, QUrl(image)).isValid());
    // A document written once from the new rendering is the reference: text, block count and every
    // block's formats must match.
    QTextDocument fresh;
    MarkdownDocumentWriter freshWriter;
    applyAll(freshWriter, fresh, render(after));
    QCOMPARE(doc.toPlainText(), fresh.toPlainText());
    QCOMPARE(doc.blockCount(), fresh.blockCount());
    for (QTextBlock a = doc.begin(), b = fresh.begin(); a.isValid() && b.isValid();
         a = a.next(), b = b.next()) {
      QCOMPARE(a.blockFormat(), b.blockFormat());
      QCOMPARE(a.charFormat(), b.charFormat());
    }
  }

  // Broken lines are blocks of their own, so a paragraph growing by lines
  // is laid out by its last line; they sit where the lines of one block would.
  void brokenLinesAreBlocksLaidOutAsLines_data() {
    QTest::addColumn<QString>("answer");
    QTest::newRow("paragraph") << QStringLiteral(
        "Line one with *emphasis*  \nLine two with `code` that is long enough to wrap across the width of "
        "the page, and on  \n\\\nLine four<br>five");
    QTest::newRow("list item") << QStringLiteral(
        "- First item line  \n  its second line, long enough to wrap across the width of the page again\n- "
        "next");
  }
  void brokenLinesAreBlocksLaidOutAsLines() {
    QFETCH(QString, answer);
    // The writer gives each broken line a block of its own.
    const QList<AttributedString> segments = render(answer);
    QTextDocument doc;
    doc.setTextWidth(300);
    MarkdownDocumentWriter writer;
    applyAll(writer, doc, segments);
    // As one block per paragraph with its line separators.
    const AttributedString all = joined(segments);
    // Builds the reference by hand. Runs are inserted with their formats, so each `\n` starts a
    // block while line separators stay inside one; each block then takes its block format from the
    // attributes at its start, with the flag set when it begins with a tab.
    QTextDocument lines;
    lines.setTextWidth(300);
    QTextCursor cursor(&lines);
    for (const AttributedRun& r : all.runs())
      cursor.insertText(all.string().mid(r.location, r.length), textCharFormat(r.attributes));
    for (QTextBlock b = lines.begin(); b.isValid(); b = b.next()) {
      QTextCursor(b).setBlockFormat(MarkdownDocumentWriter::blockFormat(
          all.attributesAt(b.position()), lines.characterAt(b.position()) == QLatin1Char('\t')));
    }
    // The writer's document has more blocks, since its broken lines are blocks of their own, but
    // exactly the same number of characters.
    QVERIFY(lines.blockCount() < doc.blockCount());
    QCOMPARE(doc.characterCount(), lines.characterCount());

    // Every line: its first character, and where it is drawn.
    const auto lineTops = [](QTextDocument& d) {
      QStringList out;
      for (QTextBlock b = d.begin(); b.isValid(); b = b.next()) {
        const QRectF box = d.documentLayout()->blockBoundingRect(b);
        for (int i = 0; i < b.layout()->lineCount(); ++i) {
          const QTextLine line = b.layout()->lineAt(i);
          out << QStringLiteral("%1 x%2 y%3 h%4")
                     .arg(b.position() + line.textStart())
                     .arg(box.left() + line.x(), 0, 'f', 1)
                     .arg(box.top() + line.y(), 0, 'f', 1)
                     .arg(line.height(), 0, 'f', 1);
        }
      }
      return out;
    };
    QCOMPARE(lineTops(doc), lineTops(lines));
    // The documents must also have the same overall size.
    QCOMPARE(doc.size(), lines.size());
  }

  // A table row wider than those before widens a column: the rows above
  // take the new tab stops and keep their text.
  void widerRowRestylesTheRowsAbove() {
    // Two rows with short cells; the appended row widens both columns.
    const QString head =
        QStringLiteral("Text.\n\n| Option | Default |\n|---|--:|\n| `a` | 1 |\n| `b` | 2 |\n");
    const QString wider = head + QStringLiteral("| `a_much_longer_option_name` | 300000 |\n");
    QTextDocument doc;
    MarkdownDocumentWriter writer;
    applyAll(writer, doc, render(head));
    // The first lowercase `b` in the document is the second row's cell, so this finds that row's
    // block.
    const QTextBlock row = doc.find(QStringLiteral("b"), 0, QTextDocument::FindCaseSensitively).block();
    QVERIFY(row.isValid());
    const auto tabsBefore = row.blockFormat().tabPositions();
    // User state 7 marks the block. If the mark survives, the writer restyled the block in place
    // instead of replacing it.
    QTextBlock(row).setUserState(7);
    applyAll(writer, doc, render(wider));
    const QTextBlock same = doc.find(QStringLiteral("b"), 0, QTextDocument::FindCaseSensitively).block();
    QCOMPARE(same.userState(), 7);
    // The row above took the new, wider tab stops.
    QVERIFY(same.blockFormat().tabPositions() != tabsBefore);

    // A document written once from the wider table must match in text and in every block and
    // fragment format.
    QTextDocument fresh;
    MarkdownDocumentWriter freshWriter;
    applyAll(freshWriter, fresh, render(wider));
    QCOMPARE(doc.toPlainText(), fresh.toPlainText());
    for (QTextBlock a = doc.begin(), b = fresh.begin(); a.isValid() && b.isValid();
         a = a.next(), b = b.next()) {
      QCOMPARE(a.blockFormat(), b.blockFormat());
      for (auto i = a.begin(), j = b.begin(); !i.atEnd() && !j.atEnd(); ++i, ++j)
        QCOMPARE(i.fragment().charFormat(), j.fragment().charFormat());
    }
  }

  // A growing code block is coloured line by line from where the line before
  // ended; at every length it equals a highlight made from nothing (a thread
  // of its own has an engine of its own), also where a string or comment
  // over several lines colours the lines after it.
  void growingCodeEqualsAFreshHighlight() {
    // The Python doc string spans three lines and the C comment spans two. The C string holds an
    // escaped quote, and the last fence is never closed.
    const QString answer = QStringLiteral(
        "Code:\n\n```python\ndef f(x):\n    \"\"\"Starts a doc string\n    that goes on, x = 1 here is "
        "text\n    and ends here\"\"\"\n    return x  # note\n```\n\n```c\n/* a comment\n   int y = 2; is "
        "in it */\nint z = 3;\nchar *s = \"a \\\" b\";\n");
    // Runs the render on a new `QThread` so that it gets a highlight engine of its own. The thread
    // is waited for and deleted before `out` is returned.
    const auto renderFresh = [](const QString& text, bool ended) {
      QList<AttributedString> out;
      QThread* t = QThread::create([&] {
        ResponseParsingTask task(std::make_unique<MarkdownRenderer>(
            lightStyle(), MarkdownRenderer::makeHighlighter(lightStyle())));
        for (const ParserResult& r : task.parserResults(text, ended)) out << *r.attributedString;
      });
      t->start();
      t->wait();
      delete t;
      return out;
    };
    // One task reused across all lengths, so each render continues from the state the previous one
    // left.
    ResponseParsingTask streamed(
        std::make_unique<MarkdownRenderer>(lightStyle(), MarkdownRenderer::makeHighlighter(lightStyle())));
    const auto renderStreamed = [&](const QString& text, bool ended) {
      QList<AttributedString> out;
      for (const ParserResult& r : streamed.parserResults(text, ended)) out << *r.attributedString;
      return out;
    };
    int checked = 0;
    // Steps through the answer three characters at a time.
    for (qsizetype end = 1; end <= answer.size(); end += 3) {
      const QString text = answer.left(end);
      const QList<AttributedString> got = renderStreamed(text, false);
      // Against a fresh engine at each line end and now and then within a line.
      if (text.endsWith(QLatin1Char('\n')) || end % 27 == 1) {
        QCOMPARE(joined(got), joined(renderFresh(text, false)));
        ++checked;
      }
    }
    // Makes sure the comparison really ran at many lengths.
    QVERIFY(checked > 10);
    // The finished answer, with the ended flag, must equal a fresh render of it too.
    const AttributedString whole = joined(renderStreamed(answer, true));
    QCOMPARE(whole, joined(renderFresh(answer, true)));
    // The doc string and the comment colour the lines they span, and end.
    const auto colour = [&](const QString& piece) { return attributesOf(whole, piece).foregroundColor; };
    // Text inside the doc string takes the doc string's colour, and `return` after it does not;
    // the same holds for the C comment and `int z`.
    QCOMPARE(colour(QStringLiteral("x = 1 here")), colour(QStringLiteral("\"\"\"Starts")));
    QVERIFY(colour(QStringLiteral("return")) != colour(QStringLiteral("\"\"\"Starts")));
    QCOMPARE(colour(QStringLiteral("int y")), colour(QStringLiteral("/* a")));
    QVERIFY(colour(QStringLiteral("int z")) != colour(QStringLiteral("/* a")));
  }

  // Long lists, tables and broken paragraphs keep their items', rows' and
  // lines' renderings while they grow; streamed through one renderer, every
  // length renders as it does afresh (alike items under other numbers, numbers
  // that widen the markers, columns that widen, a task mark, a span over a
  // break, a list in a quote).
  void growingBlocksEqualAFreshRender_data() {
    QTest::addColumn<QString>("answer");
    // Item markers the whole answer shows in this order, all at one indent.
    QTest::addColumn<QStringList>("markers");
    QString bullets = QStringLiteral("Steps:\n\n");
    QString numbers;
    QString table = QStringLiteral("| Option | Default |\n|---|--:|\n");
    QString poem;
    QString quoted;
    // Fourteen items take the ordered markers past 9, so the markers widen from one digit to two.
    for (int i = 0; i < 14; ++i) {
      bullets += QStringLiteral("- Item %1 keeps **rows** and calls `reload`\n").arg(i);
      // After item 5, adds a nested item with a link and a checked task item.
      if (i == 5) bullets += QStringLiteral("  - nested [link](https://a.org)\n- [x] done\n");
      numbers += QStringLiteral("%1. the same *step*\n").arg(i + 1);
      // The Default cell of row `i` holds `i` nines, so each row widens the column (0 to 13
      // digits).
      table += QStringLiteral("| `opt%1` | %2 |\n").arg(i).arg(QString(i, QLatin1Char('9')));
      poem += i == 4 ? QStringLiteral("*a span  \nover a break*  \n")
                     : QStringLiteral("Line %1 with `code`  \n").arg(i);
      quoted += QStringLiteral("> - quoted %1\n").arg(i);
    }
    QStringList numberMarkers;
    // Ordered markers as the rendering shows them: a tab, the number with a dot, then another tab.
    for (int i = 1; i <= 14; ++i) numberMarkers << QStringLiteral("\t%1.\t").arg(i);
    QTest::newRow("list") << bullets << QStringList{};
    QTest::newRow("ordered list past 9") << numbers << numberMarkers;
    QTest::newRow("table widening") << table + QStringLiteral("\nafter") << QStringList{};
    QTest::newRow("broken lines") << poem.repeated(3) << QStringList{};
    QTest::newRow("list in a quote") << quoted << QStringList{};
  }
  void growingBlocksEqualAFreshRender() {
    QFETCH(QString, answer);
    QFETCH(QStringList, markers);
    ResponseParsingTask streamed(
        std::make_unique<MarkdownRenderer>(lightStyle(), MarkdownRenderer::makeHighlighter(lightStyle())));
    // Feeds the answer five characters longer each time through one streamed task.
    for (qsizetype end = 1; end <= answer.size(); end += 5) {
      const QString text = answer.left(end);
      AttributedString got;
      for (const ParserResult& r : streamed.parserResults(text)) got.append(*r.attributedString);
      // At every length, the streamed rendering must equal a fresh render of the same text.
      QVERIFY2(got == joined(render(text)), qPrintable(QStringLiteral("after %1 characters").arg(end)));
    }
    const AttributedString got = joined(render(answer));
    // A fresh render keeps pieces too, so alike items must not share a marker.
    qsizetype at = 0;
    // Each marker is searched for after the previous one, so they must appear in order. Each must
    // carry the same paragraph style as the first marker, meaning all items sit at one indent.
    for (const QString& marker : markers) {
      at = got.string().indexOf(marker, at);
      QVERIFY2(at >= 0, qPrintable(marker));
      QCOMPARE(got.attributesAt(int(at)).paragraphStyle, attributesOf(got, markers.first()).paragraphStyle);
    }
  }

  // A widened column restyles every row above, slice by slice from the
  // newest; rows still waiting when a later table widens wait on with its
  // rows, and once none wait the document equals one written afresh.
  void longTablesAreRestyledInSlices() {
    // Three hundred rows with short cells; the header name tells the two tables apart.
    const auto table = [](const QString& name) {
      QString t = QStringLiteral("| %1 | Default |\n|---|--:|\n").arg(name);
      for (int i = 0; i < 300; ++i) t += QStringLiteral("| `o%1` | %1 |\n").arg(i % 10);
      return t;
    };
    // The wide row that widens both columns of a table it is appended to.
    const QString wide = QStringLiteral("| `a_much_longer_option_name` | 300000 |\n");
    const QString first = table(QStringLiteral("One")) + wide;
    const QString both = first + QStringLiteral("\nText.\n\n") + table(QStringLiteral("Two"));
    QTextDocument doc;
    MarkdownDocumentWriter writer;
    // A budget of 0 means one slice per `restyle` call.
    writer.setRestyleBudget(0);  // a slice a call
    applyAll(writer, doc, render(table(QStringLiteral("One"))));
    // With short rows only, nothing waits to be restyled.
    QVERIFY(writer.restyled());
    applyAll(writer, doc, render(first));
    // The wide row widened the columns, so the 300 rows above still wait.
    QVERIFY(!writer.restyled());
    applyAll(writer, doc, render(both));
    // The second table arrives, then its own wide row, while the first table's rows still wait.
    applyAll(writer, doc, render(both + wide));
    int slices = 0;
    while (!writer.restyle(doc)) ++slices;
    QVERIFY(slices > 1);

    // A fresh document written and restyled in one go must give every block the same format.
    QTextDocument fresh;
    MarkdownDocumentWriter freshWriter;
    applyAll(freshWriter, fresh, render(both + wide));
    QVERIFY(freshWriter.restyle(fresh));
    QCOMPARE(doc.toPlainText(), fresh.toPlainText());
    QCOMPARE(doc.blockCount(), fresh.blockCount());
    int row = 0;
    for (QTextBlock a = doc.begin(), b = fresh.begin(); a.isValid() && b.isValid();
         a = a.next(), b = b.next(), ++row) {
      QVERIFY2(a.blockFormat() == b.blockFormat(), qPrintable(QStringLiteral("paragraph %1").arg(row)));
    }
  }

  // A long stretch of new text is written in slices over several calls; a
  // rendering that comes meanwhile, changing text before, at or after where
  // writing stands, leaves the document as one written afresh.
  void slicedWritingEqualsAFreshWrite_data() {
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<int>("slicesFirst");  // writeNext calls before the second rendering
    QString code = QStringLiteral("Intro with `code`.\n\n```python\n");
    for (int i = 0; i < 150; ++i) code += QStringLiteral("def f%1(x):\n    return x + %1  # add\n").arg(i);
    QString mixed;
    for (int i = 0; i < 40; ++i)
      mixed += QStringLiteral("## Part %1\n\nText with *emphasis* and $x^%1$.\n\n- a\n- b\n\n").arg(i);
    // Three slices are written, then the code block grows and the answer ends after the block.
    QTest::newRow("code grows") << code << code + QStringLiteral("print(1)\n```\n\nAfter.") << 3;
    // A thousand calls write the whole first rendering before the second arrives.
    QTest::newRow("code grows after written") << code << code + QStringLiteral("print(1)\n") << 1000;
    QTest::newRow("mixed grows") << mixed << mixed + QStringLiteral("Last words.") << 5;
    // A heading is put in front of the first rendering, changing text before where writing stands.
    QTest::newRow("head changes") << mixed << QStringLiteral("# Other\n\n") + mixed << 5;
    // The second rendering cuts the answer to a third of its length.
    QTest::newRow("tail cut") << mixed << mixed.left(mixed.size() / 3) << 20;
    // Closing the fence changes the end of the code block while it is being written.
    QTest::newRow("code block closes") << code << code + QStringLiteral("```\n") << 2;
  }
  void slicedWritingEqualsAFreshWrite() {
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(int, slicesFirst);
    QTextDocument doc;
    MarkdownDocumentWriter writer;
    // A budget of 0 means one run per `writeNext` call; restyling is sliced the same way.
    writer.setWriteBudget(0);  // a run a call
    writer.setRestyleBudget(0);
    QVERIFY(writer.apply(doc, render(first)));
    // `apply` on its own writes nothing yet.
    QVERIFY(!writer.written());
    // Up to `slicesFirst` calls, stopping early once writing is done.
    for (int i = 0; i < slicesFirst && writer.writeNext(doc); ++i) {
    }
    // The second rendering arrives partway through writing the first.
    writer.apply(doc, render(second));
    int slices = 0;
    while (writer.writeNext(doc)) ++slices;
    QVERIFY(writer.written());
    // Finishes the restyling too, so that block formats are final before the comparison.
    while (!writer.restyle(doc)) {
    }

    QTextDocument fresh;
    MarkdownDocumentWriter freshWriter;
    applyAll(freshWriter, fresh, render(second));
    QVERIFY(freshWriter.restyle(fresh));
    // Checks the writer's length, the text, the blocks, and fragment by fragment both text and
    // format. Both blocks must run out of fragments together.
    QCOMPARE(writer.length(), freshWriter.length());
    QCOMPARE(doc.toPlainText(), fresh.toPlainText());
    QCOMPARE(doc.blockCount(), fresh.blockCount());
    int paragraph = 0;
    for (QTextBlock a = doc.begin(), b = fresh.begin(); a.isValid() && b.isValid();
         a = a.next(), b = b.next(), ++paragraph) {
      const QString where = QStringLiteral("paragraph %1: %2").arg(paragraph).arg(a.text().left(30));
      QVERIFY2(a.blockFormat() == b.blockFormat(), qPrintable(where));
      auto i = a.begin(), j = b.begin();
      for (; !i.atEnd() && !j.atEnd(); ++i, ++j) {
        QVERIFY2(i.fragment().text() == j.fragment().text(), qPrintable(where));
        QVERIFY2(i.fragment().charFormat() == j.fragment().charFormat(), qPrintable(where));
      }
      QVERIFY2(i.atEnd() && j.atEnd(), qPrintable(where));
    }
  }

  void documentMatchesTheRendering() {
    // A heading, a list with inline code, a C++ fence and inline math in one answer.
    const QString answer = QStringLiteral("# Title\n\n- a `b`\n- c\n\n```cpp\nint x;\n```\n\nend $x$");
    QTextDocument doc;
    MarkdownDocumentWriter writer;
    const QList<AttributedString> segments = render(answer);
    applyAll(writer, doc, segments);
    const AttributedString all = joined(segments);
    QString expected = all.string();
    // Each `\n` in the rendering must become a block boundary; the blocks joined by paragraph
    // separators must give the same string.
    expected.replace(QLatin1Char('\n'), QChar::ParagraphSeparator);
    QString shown;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
      shown += b.text() + (b.next().isValid() ? QString(QChar::ParagraphSeparator) : QString());
    QCOMPARE(shown, expected);
    // List items start with their prefix tab and hang from the head indent.
    const QTextBlock item = doc.findBlock(int(all.string().indexOf(QStringLiteral("\t•"))));
    QVERIFY(item.blockFormat().leftMargin() > 0);
    // A negative text indent equal to the left margin puts the prefix at the margin and the
    // wrapped lines at the indent.
    QCOMPARE(item.blockFormat().textIndent(), -item.blockFormat().leftMargin());
  }

  void onlyWebAndMailLinksOpen_data() {
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("opens");
    // Only http or https with a host, and mailto, may open; a file URL, a relative path, another
    // scheme and an https URL with an empty host may not.
    QTest::newRow("https") << "https://example.org/a?b" << true;
    QTest::newRow("http") << "http://example.org" << true;
    QTest::newRow("mail") << "mailto:someone@example.org" << true;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("relative") << "docs/readme.md" << false;
    QTest::newRow("other scheme") << "ssh://host" << false;
    QTest::newRow("no host") << "https:///path" << false;
  }
  void onlyWebAndMailLinksOpen() {
    QFETCH(QString, link);
    QFETCH(bool, opens);
    // The link is parsed with `QUrl::StrictMode` before it is checked.
    QCOMPARE(MarkdownViewController::isOpenableLink(QUrl(link, QUrl::StrictMode)), opens);
  }
};

QTEST_MAIN(TestMarkdownRendering)
#include "tst_markdown_rendering.moc"
