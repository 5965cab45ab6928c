/*
 * Checks the syntax highlighter through its public calls. Themes load from stylesheets by name and
 * fall back to the one named default. Languages resolve by name or alias, and highlight() returns
 * an attributed string whose text equals the input. Colours are read back at the first character
 * of a chosen piece of that text. Several cases highlight growing prefixes of a block, or
 * alternate two highlighters, and compare each result with a fresh highlighter's. One case repeats
 * a highlight on a second thread to show the result does not depend on what the first thread
 * loaded before.
 */
#include <QTest>
#include <QThread>

#include "rendering/SyntaxHighlighter.h"

namespace {
// create() may give null, so the theme is set only on a real highlighter and callers check the
// pointer before using it; the bool from setTheme is not looked at here.
std::shared_ptr<SyntaxHighlighter> makeAtomOneDark() {
  auto h = SyntaxHighlighter::create();
  if (h) h->setTheme(QStringLiteral("atom-one-dark"), QStringLiteral("Monospace"), 12);
  return h;
}

// The colour of the first character of `piece` within the highlighted `code`.
std::optional<QColor> colourOf(const AttributedString& s, const QString& piece) {
  // indexOf finds only the first occurrence, so each test picks a piece that first appears where
  // the colour is wanted.
  const qsizetype at = s.string().indexOf(piece);
  // A piece that is not in the text gives nullopt, which fails a QCOMPARE against any colour
  // instead of reading a wrong index.
  if (at < 0) return std::nullopt;
  return s.attributesAt(int(at)).foregroundColor;
}
}  // namespace

class TestSyntaxHighlighter : public QObject {
  Q_OBJECT

 private slots:
  // attributesFor takes the classes of a span from outermost to innermost, so a selector naming
  // two classes matches only when both are listed.
  void themeIsParsedFromTheStylesheet() {
    auto h = makeAtomOneDark();
    QVERIFY(h);
    HighlightTheme* t = h->theme();
    QVERIFY(t);
    QCOMPARE(t->name(), QStringLiteral("atom-one-dark"));
    QCOMPARE(t->foregroundColor(), QColor(QStringLiteral("#abb2bf")));
    QCOMPARE(t->backgroundColor(), QColor(QStringLiteral("#282c34")));
    const TextAttributes comment = t->attributesFor({QStringLiteral("hljs-comment")});
    QCOMPARE(comment.foregroundColor, QColor(QStringLiteral("#5c6370")));
    QVERIFY(comment.font->italic);
    QCOMPARE(comment.font->family, QStringLiteral("Monospace"));
    QCOMPARE(t->attributesFor({QStringLiteral("hljs-strong")}).font->weight, int(QFont::Bold));
    // ".hljs-class .hljs-title" only applies to a title inside a class.
    QCOMPARE(t->attributesFor({QStringLiteral("hljs-title")}).foregroundColor,
             QColor(QStringLiteral("#61aeee")));
    QCOMPARE(t->attributesFor({QStringLiteral("hljs-class"), QStringLiteral("hljs-title")}).foregroundColor,
             QColor(QStringLiteral("#e6c07b")));
    // The empty class list gives the base attributes, and they carry no paragraph style of their
    // own.
    QVERIFY(!t->attributesFor({}).paragraphStyle);
    // The spacing between code lines reaches every run of highlighted code.
    t->lineSpacing = 5;
    // The spacing is changed after the theme was loaded, so highlight() must take it from the
    // theme at each call. Two lines and a comment give more than one run to check.
    const auto code = h->highlight(QStringLiteral("x = 1  # one\ny = 2"), QStringLiteral("python"));
    QVERIFY(code && code->runs().size() > 1);
    for (const auto& run : code->runs()) QCOMPARE(run.attributes.paragraphStyle->lineSpacing, 5.0);
  }

  // The rows are a name with no stylesheet, a relative path that climbs out of the styles, and an
  // empty name.
  void unknownThemeFallsBackToDefault_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("unknown") << "no-such-theme";
    QTest::newRow("path outside the styles") << "../lib/core";
    QTest::newRow("empty") << "";
  }
  void unknownThemeFallsBackToDefault() {
    QFETCH(QString, name);
    auto h = SyntaxHighlighter::create();
    // setTheme still reports success for each row because it falls back to the default theme.
    QVERIFY(h->setTheme(name, QStringLiteral("Monospace"), 12));
    QCOMPARE(h->theme()->name(), QStringLiteral("default"));
  }

  // The py, Python, c++ and js rows show that aliases and letter case reach the same grammar as
  // the full name.
  void highlightsKnownLanguagesByNameOrAlias_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("keyword");
    QTest::newRow("python") << "python"
                            << "def f(): pass"
                            << "def";
    QTest::newRow("py alias") << "py"
                              << "def f(): pass"
                              << "def";
    QTest::newRow("upper case") << "Python"
                                << "def f(): pass"
                                << "def";
    QTest::newRow("c++ alias") << "c++"
                               << "int main() { return 0; }"
                               << "return";
    QTest::newRow("js alias") << "js"
                              << "const a = 1;"
                              << "const";
    QTest::newRow("bash") << "bash"
                          << "if true; then echo; fi"
                          << "if";
    QTest::newRow("sql") << "sql"
                         << "SELECT a FROM t;"
                         << "SELECT";
  }
  void highlightsKnownLanguagesByNameOrAlias() {
    QFETCH(QString, language);
    QFETCH(QString, code);
    QFETCH(QString, keyword);
    auto h = makeAtomOneDark();
    const auto s = h->highlight(code, language);
    QVERIFY(s);
    // The text must come back unchanged, so offsets found in the result line up with the input.
    QCOMPARE(s->string(), code);
    QCOMPARE(colourOf(*s, keyword), QColor(QStringLiteral("#c678dd")));
  }

  // Matchers are built from the source text of smaller expressions; an
  // escaped slash must survive that, or no HTML tag ever closes.
  void htmlTagsCloseAtTheirAngleBracket() {
    auto h = makeAtomOneDark();
    const auto s = h->highlight(QStringLiteral("<div class=\"a\"><p>t</p></div>"), QStringLiteral("html"));
    QVERIFY(s);
    const QColor tagName(QStringLiteral("#e06c75"));
    QCOMPARE(colourOf(*s, QStringLiteral("div")), tagName);
    // "p>" first occurs in the opening <p>, so this shows a second tag is recognised once the
    // first one has closed.
    QCOMPARE(colourOf(*s, QStringLiteral("p>")), tagName);
    QCOMPARE(colourOf(*s, QStringLiteral("class")), QColor(QStringLiteral("#d19a66")));
    // The text between tags takes the theme's plain foreground, which shows the tag mode ended at
    // its angle bracket.
    QCOMPARE(colourOf(*s, QStringLiteral("t<")), h->theme()->foregroundColor());
  }

  void unknownLanguageGivesNothing() {
    auto h = makeAtomOneDark();
    // An unknown language gives no result at all rather than plain text, and it resolves to an
    // empty name.
    QVERIFY(!h->highlight(QStringLiteral("x"), QStringLiteral("no-such-language")));
    QVERIFY(SyntaxHighlighter::resolveLanguage(QStringLiteral("no-such-language")).isEmpty());
  }

  void withoutLanguageTheCodeTakesThePlainColours() {
    auto h = makeAtomOneDark();
    // With no language the whole code is one run carrying exactly the theme's base attributes.
    const auto s = h->highlight(QStringLiteral("def f(): pass"), std::nullopt);
    QVERIFY(s);
    QCOMPARE(s->runs().size(), 1);
    QCOMPARE(s->runs()[0].attributes, h->theme()->attributesFor({}));
  }

  void escapedCharactersComeBackAsText() {
    auto h = makeAtomOneDark();
    // The code holds <, >, & and quotes, which must come back as the same characters.
    const QString code = QStringLiteral("if (a < b && c > d) { s = \"it's\"; }");
    const auto s = h->highlight(code, QStringLiteral("cpp"));
    QVERIFY(s);
    QCOMPARE(s->string(), code);
  }

  // Lines continue from where the previous one ended: a string or comment
  // that spans lines keeps its colour, however the block grew.
  void growingBlockEqualsAFreshHighlight() {
    // A docstring over two lines, a trailing comment and blank lines before a class give several
    // places where state carried from the line before matters.
    const QString code = QStringLiteral(
        "def f(x):\n    \"\"\"A doc\n    string\"\"\"\n    return x  # note\n\n\nclass A:\n    pass");
    auto growing = makeAtomOneDark();
    // Each prefix, from "d" at end = 1 up to the whole block, goes both to the growing
    // highlighter, which may reuse its earlier work, and to a fresh one.
    for (qsizetype end = 1; end <= code.size(); ++end) {
      const auto a = growing->highlight(code.left(end), QStringLiteral("python"), true, false);
      const auto b = makeAtomOneDark()->highlight(code.left(end), QStringLiteral("python"), true, false);
      QVERIFY(a && b);
      // The message gives the prefix length where the two first differ.
      QVERIFY2(*a == *b, qPrintable(QStringLiteral("after %1 characters").arg(end)));
    }
    const auto whole = growing->highlight(code, QStringLiteral("python"), true, false);
    // The docstring's second line keeps the string colour carried over from the line before it.
    QCOMPARE(colourOf(*whole, QStringLiteral("string\"\"\"")), QColor(QStringLiteral("#98c379")));
    // An edit in an earlier line is picked up too.
    const QString edited = QString(code).replace(QStringLiteral("# note"), QStringLiteral("'str'"));
    // Turning the comment into a string changes a line before the end, so the growing highlighter
    // may not keep its old colouring of that line.
    QCOMPARE(*growing->highlight(edited, QStringLiteral("python"), true, false),
             *makeAtomOneDark()->highlight(edited, QStringLiteral("python"), true, false));
  }

  // Where a string, comment or other mode ends decides the colour of all
  // that follows; ends are looked for in place in the code, and an end that
  // looks behind itself ("^" at a line start) is asked of the rest.
  void modesEndWhereTheirEndMatches_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("inside");
    QTest::addColumn<QColor>("insideColour");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QColor>("afterColour");
    const QColor string(QStringLiteral("#98c379")), comment(QStringLiteral("#5c6370")),
        keyword(QStringLiteral("#c678dd")), number(QStringLiteral("#d19a66"));
    // The escaped quote does not end the string, so "# b" stays string-coloured, while "# c" is a
    // comment and the 1 on the next line is a number.
    QTest::newRow("string with an escaped quote") << "python"
                                                  << "s = \"a \\\" # b\"  # c\nx = 1"
                                                  << "# b" << string << "1" << number;
    QTest::newRow("comment over lines") << "cpp"
                                        << "/* one\n two */ return 0;"
                                        << "two" << comment << "return" << keyword;
    QTest::newRow("template string") << "javascript"
                                     << "const s = `a ${b} c`;\nlet d = 1;"
                                     << "c`" << string << "let" << keyword;
    // Ruby's =begin comment ends only at =end at the start of a line, the kind of end that looks
    // behind itself.
    QTest::newRow("end at a line start") << "ruby"
                                         << "=begin\nnot code\n=end\nreturn 1"
                                         << "not code" << comment << "return" << keyword;
  }
  void modesEndWhereTheirEndMatches() {
    QFETCH(QString, language);
    QFETCH(QString, code);
    QFETCH(QString, inside);
    QFETCH(QColor, insideColour);
    QFETCH(QString, after);
    QFETCH(QColor, afterColour);
    auto h = makeAtomOneDark();
    // Settled and growing highlighting must agree on where each mode ends.
    for (bool settled : {true, false}) {
      const auto s = h->highlight(code, language, true, settled);
      QVERIFY(s);
      QCOMPARE(s->string(), code);
      QCOMPARE(colourOf(*s, inside), insideColour);
      QCOMPARE(colourOf(*s, after), afterColour);
    }
  }

  // Patterns that reach past the end of a line: settled code is coloured as
  // highlight.js colours the whole block.
  void settledCodeIsHighlightedAsAWhole_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("piece");
    QTest::addColumn<QColor>("colour");
    // In each row the piece's colour depends on text past its own line, such as the closing brace
    // or the row of = under the title.
    QTest::newRow("object key alone on its line") << "javascript"
                                                  << "const o = {\n  key: 1,\n};"
                                                  << "key" << QColor(QStringLiteral("#d19a66"));
    QTest::newRow("interface member") << "typescript"
                                      << "interface A {\n  member: string;\n}"
                                      << "member" << QColor(QStringLiteral("#d19a66"));
    QTest::newRow("setext heading") << "markdown"
                                    << "Title\n====="
                                    << "Title" << QColor(QStringLiteral("#e06c75"));
  }
  void settledCodeIsHighlightedAsAWhole() {
    QFETCH(QString, language);
    QFETCH(QString, code);
    QFETCH(QString, piece);
    QFETCH(QColor, colour);
    auto h = makeAtomOneDark();
    // A growing block seen before must not stand in for the settled one.
    QVERIFY(h->highlight(code, language, true, false));
    const auto s = h->highlight(code, language);
    QVERIFY(s);
    QCOMPARE(s->string(), code);
    QCOMPARE(colourOf(*s, piece), colour);
    // A second settled call gives the same result as the first.
    QCOMPARE(*h->highlight(code, language), *s);
  }

  // Two highlighters with different themes share the thread's engine and its
  // memory of the last block; neither may see the other's colours, nor its
  // own old line spacing.
  void themesNeverLeakBetweenHighlighters() {
    const QString code = QStringLiteral("x = 1\ny = 2\n");
    auto dark = makeAtomOneDark();
    auto light = SyntaxHighlighter::create();
    light->setTheme(QStringLiteral("github"), QStringLiteral("Monospace"), 12);
    // The two highlighters take turns on each prefix, so every call comes right after one made
    // with the other theme.
    for (qsizetype end = 1; end <= code.size(); ++end) {
      for (bool settled : {false, true}) {
        const auto a = dark->highlight(code.left(end), QStringLiteral("python"), true, settled);
        const auto b = light->highlight(code.left(end), QStringLiteral("python"), true, settled);
        // dark's result equals a fresh dark highlighter's, so nothing from light's call stayed
        // behind.
        QCOMPARE(*a, *makeAtomOneDark()->highlight(code.left(end), QStringLiteral("python"), true, settled));
        // The backgrounds differ at the first character, so light's own colours were applied as
        // well.
        QVERIFY(a->attributesAt(0).backgroundColor != b->attributesAt(0).backgroundColor);
      }
    }
    // After all these calls the spacing changes, and the next settled and growing results must
    // both show 7, so no result built before the change is reused.
    dark->theme()->lineSpacing = 7;
    for (bool settled : {false, true}) {
      QCOMPARE(dark->highlight(code, QStringLiteral("python"), true, settled)
                   ->attributesAt(0)
                   .paragraphStyle->lineSpacing,
               7.0);
    }
  }

  // Each thread has its own engine; what languages it loaded before must not
  // change the result (HTML embeds JavaScript and CSS).
  void resultDoesNotDependOnTheThreadOrWhatItLoadedBefore() {
    // The style attribute and the script element make the HTML grammar reach into the CSS and
    // JavaScript ones.
    const QString html = QStringLiteral("<div style=\"color: red\"><script>let a = 1;</script></div>");
    auto h = makeAtomOneDark();
    // Loading JavaScript first makes this thread's engine differ from the new thread's in what it
    // has already loaded.
    QVERIFY(h->highlight(QStringLiteral("let b = 2;"), QStringLiteral("javascript")));
    const auto here = h->highlight(html, QStringLiteral("html"));
    QVERIFY(here);
    std::optional<AttributedString> there;
    // The thread writes its result into the captured optional, which is read only after wait() has
    // returned.
    QThread* t = QThread::create([&] { there = makeAtomOneDark()->highlight(html, QStringLiteral("html")); });
    t->start();
    QVERIFY(t->wait(60000));
    delete t;
    QVERIFY(there);
    QCOMPARE(*there, *here);
    QCOMPARE(here->string(), html);
    // The script is detected as JavaScript and coloured as such.
    QCOMPARE(colourOf(*here, QStringLiteral("let")), QColor(QStringLiteral("#c678dd")));
  }

  void everyThemeLoads() {
    // Every listed theme must load by itself with a default font. atom-one-dark and default must
    // be listed because the other cases rely on them.
    const QStringList themes = SyntaxHighlighter::availableThemes();
    QVERIFY(themes.contains(QStringLiteral("atom-one-dark")));
    QVERIFY(themes.contains(QStringLiteral("default")));
    for (const QString& name : themes) {
      const auto t = HighlightTheme::load(name, TextFont{});
      QVERIFY2(t, qPrintable(name));
    }
  }
};

QTEST_MAIN(TestSyntaxHighlighter)
#include "tst_syntax_highlighter.moc"
