/*
 * Tests how MarkdownAttributedStringParser splits an answer into text, code-block and image
 * segments, and how ResponseParsingTask keeps the same output while an answer streams in. `fresh`
 * renders a whole document with one parser made in initTestCase. `sameSegments` and `describe`
 * compare and print segment lists. The streaming tests feed growing prefixes of corpus answers or
 * random piece sequences to a task. Each result must equal a fresh render of the same prefix, with
 * new ids, and edits to returned strings must not affect later results. Other tests cover a
 * trailing open code block, appearance, a worker thread and input that shrinks or changes.
 */
#include <QRandomGenerator>
#include <QSet>
#include <QTest>
#include <QThread>

#include "RenderExpect.h"
#include "rendering/MarkdownAttributedStringParser.h"
#include "rendering/MarkdownTree.h"
#include "rendering/ResponseParsingTask.h"

using namespace expect;

namespace {

// One expected segment: its kind, its language or source, and its string.
struct Seg {
  // Compared with ParserResult::resultType, so it carries the kind together with language and
  // source.
  ParserResultType type;
  AttributedString string;
};

Seg text(const AttributedString& s) { return {ParserResultType::text(), s}; }
// An image segment's expected string is just its source.
Seg image(const QString& source) { return {ParserResultType::image(source), AttributedString(source)}; }

QString describe(const QList<ParserResult>& results) {
  QString out;
  for (const auto& r : results) {
    out += QStringLiteral("-- kind %1 lang %2 src %3\n")
               .arg(int(r.resultType.kind))
               .arg(r.resultType.language.value_or(QStringLiteral("<none>")))
               .arg(r.resultType.source);
    out += r.attributedString->debugDescription();
  }
  return out;
}

// Ids are deliberately not compared, so two renders with fresh ids can still match.
bool sameSegments(const QList<ParserResult>& a, const QList<ParserResult>& b) {
  if (a.size() != b.size()) return false;
  for (qsizetype i = 0; i < a.size(); ++i) {
    // Compares the pointed-to strings, not the pointers.
    if (!(a[i].resultType == b[i].resultType) || *a[i].attributedString != *b[i].attributedString)
      return false;
  }
  return true;
}

// Answers with the constructs whose meaning changes as text arrives.
const QStringList& corpus() {
  // Built once on first call; renderingTwice uses the first entry, answerThatShrinks the third and
  // the worker-thread test the last, so reordering changes those tests.
  static const QStringList c = {
      QStringLiteral("# Title\n\nSome *text* with `code` and **bold**.\n\n- one\n- two\n  - nested\n\n1. "
                     "first\n2. second\n"),
      QStringLiteral("Intro line\n---\nafter a setext heading\n\nPara\n***x\n\nlast ***\n"),
      QStringLiteral(
          "Here:\n\n```python\ndef f(x):\n    \"\"\"Doc\n    string\"\"\"\n    return x  # done\n```\n\nThen "
          "more.\n```js\nconst a = `t${1}`;\n"),
      QStringLiteral("| a | b |\n|---|:-:|\n| 1 | 2 |\n| 3 | 4 |\n\ntext after\na|b\n|-|-|\n"),
      QStringLiteral(
          "> quoted `x`\n> more\n>\n> - item\n\nlazy\n> q\ncontinued\n\n<!-- comment\n\nstill -->\nend"),
      QStringLiteral(
          "Text ![img](a.png) between ![b](b.png)\n\n- list ![c](c.png)\n\n[![d](d.png)](http://e.org) "
          "*![f](f.png)*\n"),
      QStringLiteral(
          "para\n1. x\n2) y\n\n    indented code\n    more\n\n- a\n\n  ```\n  fenced in list\n  ```\n- b\n"),
      QStringLiteral("Windows\r\nlines\r\n\r\n* a\r\n* b\r\n\r\n```\r\ncode\r\n```\r\n"),
      QStringLiteral("Emoji 😀 and ü\ttab\n\n~~gone~~ \"quoted\" -- dash...\n\n- [ ] task\n- [x] done\n"),
      QStringLiteral("Uses [ref] here.\n\n[ref]: https://example.org\n\nmore [ref]"),
      // Definitions that change blocks rendered before them, behind the
      // markers of a quote, a list item and a byte-order mark; "]:" in code
      // alone changes nothing.
      QStringLiteral(
          "```python\ndef f() -> Dict[str, int]:\n    return {}\n```\n\nSee [a].\n\none\n\ntwo\n\n> "
          "[a]: https://x.org\n"),
      QStringLiteral("x[1]: y\n\nSee [b].\n\none\n\ntwo\n\n2. [b]: /u \"t\"\n"),
      QStringLiteral("\uFEFF[c]: /bom\n\none\n\ntwo\n\nthree [c]\n\nfour [c]\n"),
      QStringLiteral("```\nunclosed\n\nblank inside\n"),
      QStringLiteral("- a\n-\n- b\n\n  para in b\n\n    code in b\nout\n\n# H1\n## H2\nlast"),
      QStringLiteral("one\n\ntwo\n\nthree\ntext after\na|b\n|-|-|\n| c | d |\n\nnext\n\nlast `x`\n"),
      QStringLiteral(
          "## Step 1\n\nThe function reads the file *once*.\n\n```cpp\n#include <map>\n\nint main() {\n  "
          "std::map<int, int> m;  // counts\n  return m.size();\n}\n```\n\n1. Open the settings.\n2. Choose "
          "**Accounts**.\n   - Enter the `token`.\n\n| Option | Default |\n|---|:---:|\n| `timeout` | 30 "
          "|\n\n> A "
          "remark with a [link](https://example.org).\n\n```html\n<div class=\"x\"><script>let a = "
          "1;</script>"
          "</div>\n```\nThe end."),
  };
  return c;
}

}  // namespace

Q_DECLARE_METATYPE(QList<Seg>)

class TestAnswerSegments : public QObject {
  Q_OBJECT

  std::unique_ptr<MarkdownAttributedStringParser> m_parser;

  QList<ParserResult> fresh(const QString& markdown) const {
    // Every expectation here uses the dark-mode attributes, matching the parser made with `true`
    // in initTestCase.
    return m_parser->parserResults(MarkdownDocument(markdown));
  }

 private slots:
  // Runs before any test, so `m_parser` is set whenever `fresh` is called.
  void initTestCase() { m_parser = std::make_unique<MarkdownAttributedStringParser>(true); }

  void splitsDocumentsIntoSegments_data() {
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<QList<Seg>>("expected");

    // A lone spacer: the text segment expected between two adjacent code blocks.
    const AttributedString sp = S().spacer();
    // Empty input gives no segments at all, not one empty text segment.
    QTest::newRow("empty") << "" << QList<Seg>{};
    QTest::newRow("one paragraph") << "word" << QList<Seg>{text(S().add("word", body()))};
    // A blank line between paragraphs becomes two spacers inside one text segment.
    QTest::newRow("two paragraphs") << "a\n\nb"
                                    << QList<Seg>{
                                           text(S().add("a", body()).spacer().spacer().add("b", body()))};
    // An unknown language name is still kept; the text before the block ends with two spacers and
    // the text after starts with one.
    QTest::newRow("paragraph, code block, paragraph")
        << "a\n\n```nosuchlanguage\ncode\n```\n\nb"
        << QList<Seg>{
               text(S().add("a", body()).spacer().spacer()),
               {ParserResultType::codeBlock(QStringLiteral("nosuchlanguage")), AttributedString("code\n")},
               text(S().spacer().add("b", body()))};
    // Without a language the type holds nullopt, and no text segment comes before the block.
    QTest::newRow("starts with a code block")
        << "```\nx\n```\nb"
        << QList<Seg>{{ParserResultType::codeBlock(std::nullopt), AttributedString("x")},
                      text(S().spacer().add("b", body()))};
    QTest::newRow("two code blocks in a row")
        << "```\nx\n```\n```\ny\n```"
        << QList<Seg>{{ParserResultType::codeBlock(std::nullopt), AttributedString("x")},
                      text(sp),
                      {ParserResultType::codeBlock(std::nullopt), AttributedString("y")}};
    // An inline image splits its paragraph into three segments, and the following paragraph joins
    // the trailing text segment.
    QTest::newRow("image between texts")
        << "before ![alt](pic.png) after\n\nnext"
        << QList<Seg>{text(S().add("before ", body())), image(QStringLiteral("pic.png")),
                      text(S().add(" after", body()).spacer().add("next", body()))};
    QTest::newRow("image without source") << "![alt]()" << QList<Seg>{image(QString())};
    // Inside a list item the image gets no segment of its own; only a spacer and the bullet prefix
    // remain.
    QTest::newRow("image in a list item stays out")
        << "- ![alt](pic.png)" << QList<Seg>{text(S().spacer().add("\t•\t", bulletPrefix(0)))};
    // Inside a quote, only the prefix tab remains, in the gray quote colour.
    QTest::newRow("image in a quote stays out")
        << "> ![alt](pic.png)"
        << QList<Seg>{text(S().add(
               "\t", with(quotePrefix(0), [](TextAttributes& a) { a.foregroundColor = systemGray(true); })))};
    // Inside emphasis the image is not split out; its source is shown as plain text with empty
    // attributes.
    QTest::newRow("image in emphasis shows its source")
        << "*![alt](pic.png)*" << QList<Seg>{text(S().add("pic.png"))};
  }

  void splitsDocumentsIntoSegments() {
    QFETCH(QString, markdown);
    QFETCH(QList<Seg>, expected);
    const QList<ParserResult> actual = fresh(markdown);
    // Checking the size first keeps the indexing into `expected` in range.
    QVERIFY2(actual.size() == expected.size(), qPrintable(describe(actual)));
    for (qsizetype i = 0; i < actual.size(); ++i) {
      QVERIFY2(actual[i].resultType == expected[i].type, qPrintable(describe(actual)));
      // Code blocks are checked for their text only; their colours are the highlighter's.
      if (expected[i].type.kind == ParserResultType::Kind::codeBlock) {
        QCOMPARE(actual[i].attributedString->string(), expected[i].string.string());
        continue;
      }
      compareStrings(*actual[i].attributedString, expected[i].string);
    }
  }

  void codeBlockInsideAListStaysInTheText() {
    // A code block nested in a list item is not split into its own segment.
    const QList<ParserResult> r = fresh(QStringLiteral("- item\n\n  ```python\n  x = 1\n  ```\n"));
    QCOMPARE(r.size(), 1);
    QCOMPARE(r[0].resultType, ParserResultType::text());
    QVERIFY(r[0].attributedString->string().contains(QStringLiteral("x = 1")));
  }

  void codeBlockSegmentHoldsHighlightedCode() {
    const QList<ParserResult> r = fresh(QStringLiteral("```python\nx = 1\n```"));
    QCOMPARE(r.size(), 1);
    QCOMPARE(r[0].resultType, ParserResultType::codeBlock(QStringLiteral("python")));
    QCOMPARE(r[0].attributedString->string(), QStringLiteral("x = 1"));
    // Index 4 is the digit in "x = 1"; its colour shows the highlighter ran.
    QCOMPARE(r[0].attributedString->attributesAt(4).foregroundColor, QColor(QStringLiteral("#d19a66")));
  }

  // An answer that ends inside a code block: while it streams the block is
  // coloured line by line, which misses an object key alone on its line;
  // once the answer has ended the block is coloured as a whole, exactly as
  // the same block with its fence closed.
  void openBlockAtTheEndIsColouredWholeOnceEnded() {
    const QString answer = QStringLiteral("Here:\n\n```javascript\nconst o = {\n  key: 1,\n};");
    const QString closed = answer + QStringLiteral("\n```");
    ResponseParsingTask task(true);
    // Every prefix from one character up is fed in, so the task reaches the full answer through
    // streaming.
    for (qsizetype end = 1; end <= answer.size(); ++end) task.parserResults(answer.left(end));
    const QList<ParserResult> growing = task.parserResults(answer);
    // The second argument marks the answer as ended, which switches the open block to whole-block
    // colouring.
    const QList<ParserResult> ended = task.parserResults(answer, true);
    const QList<ParserResult> whole = fresh(closed);
    QCOMPARE(ended.size(), 2);
    QCOMPARE(ended.last().resultType, ParserResultType::codeBlock(QStringLiteral("javascript")));
    QCOMPARE(*ended.last().attributedString, *whole.last().attributedString);
    // While still streaming, the line-by-line colouring must differ from the closed-fence render.
    QVERIFY(*growing.last().attributedString != *whole.last().attributedString);
    // The text segment before the block is unaffected by the ending.
    QCOMPARE(*ended.first().attributedString, *whole.first().attributedString);
    // The answer goes on growing only in tests: the task renders it line by line again.
    QVERIFY(sameSegments(task.parserResults(answer), growing));
  }

  // Each render must build new strings and ids rather than hand back shared ones.
  void renderingTwiceGivesEqualSegmentsWithNewIds() {
    const QString md = corpus().first();
    const QList<ParserResult> a = fresh(md);
    const QList<ParserResult> b = fresh(md);
    QVERIFY(sameSegments(a, b));
    for (qsizetype i = 0; i < a.size(); ++i) {
      QVERIFY(a[i].id != b[i].id);
      QVERIFY(a[i].attributedString != b[i].attributedString);
    }
  }

  // The appearance is fixed per task: light gives gray700 body text and dark gives gray300.
  void taskKeepsItsAppearance() {
    ResponseParsingTask light(false);
    QCOMPARE(light.parserResults(QStringLiteral("word"))[0].attributedString->attributesAt(0).foregroundColor,
             NamedColors::gray700());
    QVERIFY(!light.markdownParser().isDarkMode);
    ResponseParsingTask dark(true);
    QCOMPARE(dark.parserResults(QStringLiteral("word"))[0].attributedString->attributesAt(0).foregroundColor,
             NamedColors::gray300());
  }

  // The task reuses what it rendered for earlier tokens; whatever the tokens,
  // its segments must be those of rendering the whole answer afresh.
  void streamedSegmentsEqualAFreshRender_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("tokenSize");
    // Three token sizes for each corpus answer make three rows per answer.
    for (qsizetype i = 0; i < corpus().size(); ++i) {
      for (int size : {1, 4, 7})
        QTest::addRow("answer %lld, %d-character tokens", qlonglong(i), size) << corpus()[i] << size;
    }
  }
  void streamedSegmentsEqualAFreshRender() {
    QFETCH(QString, answer);
    QFETCH(int, tokenSize);
    ResponseParsingTask task(true);
    QSet<QUuid> ids;
    // Starts at 0 so the empty answer is rendered first. Steps may skip past the full length; e.g.
    // size 7 on 10 characters renders 0 and 7 only, hence the final check below.
    for (qsizetype end = 0; end <= answer.size(); end += tokenSize) {
      const QString soFar = answer.left(end);
      const QList<ParserResult> streamed = task.parserResults(soFar);
      const QList<ParserResult> whole = fresh(soFar);
      QVERIFY2(sameSegments(streamed, whole),
               qPrintable(QStringLiteral("after %1 characters\nstreamed:\n%2whole:\n%3")
                              .arg(end)
                              .arg(describe(streamed), describe(whole))));
      for (const auto& r : streamed) {
        // Ids must be unique across every call, so reused segments still get new ids.
        QVERIFY(!ids.contains(r.id));
        ids.insert(r.id);
        // The prompt handler extends the last segment in place; that must
        // not leak into what the task keeps.
        r.attributedString->append(QStringLiteral("JUNK"));
      }
    }
    // Ensures the complete answer matches even when the token steps skipped its end.
    QVERIFY(sameSegments(task.parserResults(answer), fresh(answer)));
  }

  // Answers stitched at random from pieces that change the meaning of what
  // came before them, streamed in tokens of random size (fixed seeds).
  void streamedRandomAnswersEqualAFreshRender() {
    const QStringList pieces = {"- ",
                                "1. ",
                                "2) ",
                                "> ",
                                "```\n",
                                "```python\n",
                                "~~~\n",
                                "# ",
                                "## ",
                                "---\n",
                                "***",
                                "|a|b|\n",
                                "|-|-|\n",
                                "| c | d |\n",
                                "text",
                                "word ",
                                "*em*",
                                "**",
                                "_",
                                "`",
                                "\n",
                                "\n",
                                "\n\n",
                                "  ",
                                "    ",
                                "\t",
                                "a|b",
                                "\r\n",
                                "[x](http://y.z)",
                                "![i](s.png)",
                                "<div>",
                                "<!--",
                                "-->",
                                "===\n",
                                "😀",
                                "[ ] ",
                                "[x] ",
                                "x = 1\n",
                                "+ ",
                                "* ",
                                "<b>",
                                "\\",
                                "&amp;",
                                "\"q\"",
                                "--",
                                "   ",
                                "1.",
                                "10. ",
                                ">",
                                "- [",
                                "[r]",
                                "]: /u\n",
                                "\n    code",
                                "<pre>",
                                "</pre>",
                                "=",
                                "-",
                                "|",
                                ":-:",
                                "  \n",
                                "$$",
                                "<script>"};
    // 300 fixed seeds make any failure reproducible; `bounded(100)` gives 0 to 99, so each answer
    // has 20 to 119 pieces.
    for (quint32 seed = 0; seed < 300; ++seed) {
      QRandomGenerator rng(seed);
      QString answer;
      const int count = 20 + int(rng.bounded(100));
      for (int i = 0; i < count; ++i) answer += pieces[int(rng.bounded(int(pieces.size())))];
      ResponseParsingTask task(true);
      for (qsizetype end = 0; end < answer.size();) {
        // Advances 1 to 6 characters and clamps to the length, so the loop always ends on the
        // whole answer but never renders the empty one.
        end = std::min<qsizetype>(answer.size(), end + 1 + rng.bounded(6));
        const QString soFar = answer.left(end);
        const QList<ParserResult> streamed = task.parserResults(soFar);
        const QList<ParserResult> whole = fresh(soFar);
        QVERIFY2(sameSegments(streamed, whole),
                 qPrintable(QStringLiteral("seed %1 after %2 characters: %3").arg(seed).arg(end).arg(soFar)));
      }
    }
  }

  // The response view renders on a worker thread; a task there must give
  // what it gives here.
  void taskOnAWorkerThreadGivesTheSameSegments() {
    const QString md = corpus().last();
    QList<ParserResult> there;
    // The lambda captures by reference; this is fine because `wait` below joins the thread before
    // `md` or `there` are read.
    QThread* t = QThread::create([&] {
      ResponseParsingTask task(true);
      for (qsizetype end = 0; end <= md.size(); end += 5) there = task.parserResults(md.left(end));
      there = task.parserResults(md);
    });
    t->start();
    // Waits up to two minutes; the thread is deleted only after it has finished.
    QVERIFY(t->wait(120000));
    delete t;
    QVERIFY2(sameSegments(there, fresh(md)), qPrintable(describe(there)));
  }

  void answerThatShrinksOrChangesIsRenderedAgain() {
    ResponseParsingTask task(true);
    const QString md = corpus()[2];
    task.parserResults(md);
    // A truncated half, text prepended before the old answer, and the empty string: none may reuse
    // the earlier render wrongly.
    for (const QString& other : {md.left(md.size() / 2), QStringLiteral("other\n\n") + md, QString()}) {
      QVERIFY(sameSegments(task.parserResults(other), fresh(other)));
    }
  }
};

QTEST_MAIN(TestAnswerSegments)
#include "tst_answer_segments.moc"
