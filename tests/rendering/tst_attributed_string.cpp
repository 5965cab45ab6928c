/*
 * Checks AttributedString, a string paired with runs that each hold a location, a length and
 * TextAttributes. Each test builds strings from the colored and bold helpers, edits them with
 * append, insert, modifyAttributes or truncate, and compares both the text and the runs, including
 * the rule that neighbouring runs with equal attributes merge. Other tests cover equality, how far
 * two strings match in content or in looks, and the conversion into a QTextDocument with char and
 * block formats.
 */
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include "rendering/AttributedString.h"

// Registering the type lets it serve as a QTest data column, which
// prefixesAndLooksStopWhereTheyDiffer_data and its QFETCH rely on.
Q_DECLARE_METATYPE(AttributedString)

namespace {
// Two calls with the same colour name give equal attributes, which is what lets runs built from
// them merge.
TextAttributes colored(const char* color) {
  TextAttributes a;
  a.foregroundColor = QColor(color);
  return a;
}
TextAttributes bold() {
  TextAttributes a;
  a.font = TextFont{QStringLiteral("Sans"), 14, QFont::Bold, false};
  return a;
}
}  // namespace

class TestAttributedString : public QObject {
  Q_OBJECT
 private slots:
  // Traced: "ab" and "cd", both red, give one run {0, 4}; the empty blue text changes nothing, and
  // the blue "ef" opens a run at 4 of length 2.
  void appendMergesEqualNeighbours() {
    AttributedString s(QStringLiteral("ab"), colored("red"));
    s.append(QStringLiteral("cd"), colored("red"));
    s.append(QString(), colored("blue"));  // empty text adds no run
    s.append(AttributedString(QStringLiteral("ef"), colored("blue")));
    QCOMPARE(s.string(), QStringLiteral("abcdef"));
    QCOMPARE(s.runs().size(), 2);
    QCOMPARE(s.runs()[0], (AttributedRun{0, 4, colored("red")}));
    QCOMPARE(s.runs()[1], (AttributedRun{4, 2, colored("blue")}));
  }

  // Inserting bold "XY" at 2 cuts the red run into "ab" and "cd"; the red "-" at 0 then lengthens
  // the first run to 3 instead of adding one, so the bold run sits at 3 and the last red run at 5.
  void insertSplitsTheRunItLandsIn() {
    AttributedString s(QStringLiteral("abcd"), colored("red"));
    s.insert(2, AttributedString(QStringLiteral("XY"), bold()));
    s.insert(0, AttributedString(QStringLiteral("-"), colored("red")));  // joins the first run
    QCOMPARE(s.string(), QStringLiteral("-abXYcd"));
    QCOMPARE(s.runs().size(), 3);
    QCOMPARE(s.runs()[0], (AttributedRun{0, 3, colored("red")}));
    QCOMPARE(s.runs()[1], (AttributedRun{3, 2, bold()}));
    QCOMPARE(s.runs()[2], (AttributedRun{5, 2, colored("red")}));
    QCOMPARE(s.attributesAt(4), bold());
    QCOMPARE(s.attributesAt(99), TextAttributes{});
  }

  // Positions refer to "abcd", red "ab" then bold "cd"; a range running past the end is cut at the
  // end, and a zero length strikes nothing.
  void modifyAttributesTouchesOnlyTheRange_data() {
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("struck");
    QTest::newRow("middle") << 1 << 2 << QStringLiteral("bc");
    QTest::newRow("whole") << 0 << 4 << QStringLiteral("abcd");
    QTest::newRow("clamped at the end") << 3 << 10 << QStringLiteral("d");
    QTest::newRow("empty") << 2 << 0 << QString();
  }
  void modifyAttributesTouchesOnlyTheRange() {
    QFETCH(int, from);
    QFETCH(int, length);
    QFETCH(QString, struck);
    AttributedString s(QStringLiteral("ab"), colored("red"));
    s.append(QStringLiteral("cd"), bold());
    // Only the characters in the range change, so the runs are cut at its edges; collecting the
    // struck runs in order then reads back exactly the range.
    s.modifyAttributes(from, length, [](TextAttributes& a) { a.strikethroughStyle = 1; });
    QString seen;
    for (const auto& r : s.runs()) {
      if (r.attributes.strikethroughStyle == 1) seen += s.string().mid(r.location, r.length);
    }
    QCOMPARE(seen, struck);
    // Neighbouring runs never carry equal attributes.
    for (qsizetype i = 1; i < s.runs().size(); ++i)
      QVERIFY(s.runs()[i - 1].attributes != s.runs()[i].attributes);
  }

  // Cut points in "abcd" (red "ab", bold "cd"): 3 ends inside the bold run and keeps part of it, 2
  // ends on the boundary and drops the bold run, 9 lies past the end and keeps everything.
  void truncateKeepsThePrefixWithItsRuns_data() {
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("runs");
    QTest::newRow("inside the second run") << 3 << "abc" << 2;
    QTest::newRow("at a run boundary") << 2 << "ab" << 1;
    QTest::newRow("nothing") << 0 << "" << 0;
    QTest::newRow("longer than the string") << 9 << "abcd" << 2;
  }
  void truncateKeepsThePrefixWithItsRuns() {
    QFETCH(int, length);
    QFETCH(QString, text);
    QFETCH(int, runs);
    AttributedString s(QStringLiteral("ab"), colored("red"));
    s.append(QStringLiteral("cd"), bold());
    // Taken before the cut, so the last check can show that a copy keeps its own text.
    const AttributedString copy = s;
    s.truncate(length);
    QCOMPARE(s.string(), text);
    QCOMPARE(s.runs().size(), runs);
    // Growing again after the cut gives what appending to the prefix gives.
    s.append(QStringLiteral("Z"), bold());
    // For length 3 this builds red "ab", bold "c", then bold "Z", which merges with "c" into one
    // run: the shape the truncated string must reach after its own append.
    AttributedString expected(copy.string().left(length).isEmpty() ? QString() : QStringLiteral("ab"),
                              colored("red"));
    if (length > 2) expected.append(copy.string().mid(2, length - 2), bold());
    expected.append(QStringLiteral("Z"), bold());
    // Only rows of length 2 or more are compared against the rebuilt string.
    if (length >= 2) QCOMPARE(s, expected);
    QCOMPARE(copy.string(), QStringLiteral("abcd"));  // copies are untouched
  }

  void equalityLooksAtTextAndRuns() {
    AttributedString a(QStringLiteral("x"), colored("red"));
    QCOMPARE(a, AttributedString(QStringLiteral("x"), colored("red")));
    QVERIFY(a != AttributedString(QStringLiteral("x"), colored("blue")));
    QVERIFY(a != AttributedString(QStringLiteral("y"), colored("red")));
  }

  // Where two renderings stop being alike: any attribute for the common
  // prefix; all but the paragraph style for the looks.
  void prefixesAndLooksStopWhereTheyDiffer_data() {
    QTest::addColumn<AttributedString>("other");
    QTest::addColumn<int>("prefix");
    QTest::addColumn<int>("looks");
    AttributedString base(QStringLiteral("abcde"), colored("red"));
    base.append(QStringLiteral("fghij"), bold());
    // Differs from plain red only by a paragraph style with line spacing 4.
    TextAttributes spaced = colored("red");
    spaced.paragraphStyle = ParagraphStyle{};
    spaced.paragraphStyle->lineSpacing = 4;
    AttributedString otherParagraph(QStringLiteral("abcde"), spaced);
    otherParagraph.append(QStringLiteral("fghij"), bold());
    AttributedString otherColour(QStringLiteral("abcde"), colored("red"));
    otherColour.append(QStringLiteral("fg"), bold());
    otherColour.append(QStringLiteral("hij"), colored("blue"));
    // Colour row: "hij" turns blue at 5 + 2 = 7, so both lengths stop at 7; the paragraph-style
    // row has no common prefix yet the same looks all the way through.
    QTest::newRow("same") << base << 10 << 10;
    QTest::newRow("paragraph style only") << otherParagraph << 0 << 10;
    QTest::newRow("colour from the middle of a run") << otherColour << 7 << 7;
  }
  void prefixesAndLooksStopWhereTheyDiffer() {
    QFETCH(AttributedString, other);
    QFETCH(int, prefix);
    QFETCH(int, looks);
    AttributedString base(QStringLiteral("abcde"), colored("red"));
    base.append(QStringLiteral("fghij"), bold());
    QCOMPARE(base.commonPrefixLength(other), prefix);
    QCOMPARE(base.sameLooksLength(other, 0, 10), looks);
    // The result is a position, not a count from the start: from 3 the colour row still gives 7,
    // not 4.
    QCOMPARE(base.sameLooksLength(other, 3, 10), std::max(3, looks));
    // An end of 6 caps the result: min(6, 7) and min(6, 10) both give 6.
    QCOMPARE(other.sameLooksLength(base, 0, 6), std::min(6, looks));
  }

  // The "\n" splits the text into two blocks, so the first run's paragraph style must stay on the
  // first block and leave the link's block without tab stops.
  void documentCarriesFormatsAndParagraphStyles() {
    TextAttributes item = bold();
    item.foregroundColor = QColor("#123456");
    ParagraphStyle p;
    p.lineHeightMultiple = 1.45;
    p.tabStops = {TextTab{TextTab::Alignment::right, 12}, TextTab{TextTab::Alignment::left, 20}};
    p.headIndent = 20;
    item.paragraphStyle = p;
    TextAttributes link;
    link.link = QUrl(QStringLiteral("https://example.org"));
    AttributedString s(QStringLiteral("\tfirst\n"), item);
    s.append(QStringLiteral("second"), link);

    const auto doc = s.toTextDocument();
    QCOMPARE(doc->toPlainText(), QStringLiteral("\tfirst\nsecond"));
    const QTextBlock first = doc->begin();
    // A line height multiple of 1.45 shows up as 145 in the block format, and the head indent of
    // 20 becomes its left margin.
    QCOMPARE(first.blockFormat().lineHeight(), 145.0);
    QCOMPARE(first.blockFormat().tabPositions().size(), 2);
    QCOMPARE(first.blockFormat().tabPositions()[0].type, QTextOption::RightTab);
    QCOMPARE(first.blockFormat().leftMargin(), 20.0);
    // The first fragment is the tab of the bold, coloured run, so its char format carries that
    // weight and colour.
    const QTextCharFormat f = first.begin().fragment().charFormat();
    QCOMPARE(f.fontWeight(), int(QFont::Bold));
    QCOMPARE(f.foreground().color(), QColor("#123456"));
    const QTextBlock second = first.next();
    QVERIFY(second.blockFormat().tabPositions().isEmpty());
    QCOMPARE(second.begin().fragment().charFormat().anchorHref(), QStringLiteral("https://example.org"));
  }
};

// QTEST_MAIN brings up an application object that can serve the fonts and text documents used
// above.
QTEST_MAIN(TestAttributedString)
#include "tst_attributed_string.moc"
