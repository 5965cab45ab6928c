// The Markdown view and the answer card in a real window: streaming edits the
// document into what a fresh rendering gives, at most once per frame; the
// settings reach the pixels; the card sizes itself and follows the end.
#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QCursor>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextLayout>
#include <QWheelEvent>
#include <memory>

#include "conversation/ConversationViewModel.h"
#include "markdownview/MarkdownViewController.h"
#include "platform/Defaults.h"
#include "themes/AppearanceValues.h"

namespace {

QString mixedAnswer(int targetChars) {
  const QStringList parts = {
      QStringLiteral("## Step %1\n\nThe function reads the file *once* and keeps **rows** in memory; call "
                     "`reload` to refresh. See [the docs](https://example.org/docs).\n\n"),
      QStringLiteral(
          "```python\nimport csv\n\ndef load(path):\n    \"\"\"Read rows.\"\"\"\n    with open(path) as f:\n"
          "        return list(csv.reader(f))\n```\n\n"),
      QStringLiteral("1. Open the settings.\n2. Choose **Accounts**.\n   - Enter the `token`.\n3. Save.\n\n"),
      QStringLiteral("| Option | Default |\n|---|--:|\n| `timeout` | 30 |\n| `retries` | 3 |\n\n"),
      QStringLiteral("> A quoted remark with `code`.\n\nThe area is $\\pi r^2$ and $$\\sum_{i=1}^n i = "
                     "\\frac{n(n+1)}{2}$$ costs $5.\n\n"),
  };
  QString out;
  for (int i = 0; out.size() < targetChars; ++i) {
    const QString& part = parts[i % parts.size()];
    out += part.contains(QLatin1String("%1")) ? part.arg(i + 1) : part;
  }
  return out.left(targetChars).trimmed() + QStringLiteral("\n\nThe end.");
}

// An answer whose last block keeps growing: `head`, then `part` for 0, 1, ...
QString growing(int targetChars, const QString& head, const QString& part) {
  QString out = head;
  for (int i = 0; out.size() < targetChars; ++i) out += part.arg(i);
  return out;
}

QTextDocument* documentOf(QQuickItem* markdownView) {
  auto* edit = markdownView->findChild<QQuickItem*>(QStringLiteral("markdownText"));
  return edit ? edit->property("textDocument").value<QQuickTextDocument*>()->textDocument() : nullptr;
}

// Counts Qt's notes that the text item must build its nodes again because its
// viewport reaches past what it drew.
class RebuildCounter {
 public:
  RebuildCounter() {
    s_count = 0;
    QLoggingCategory::setFilterRules(QStringLiteral("qt.quick.viewport.debug=true"));
    m_previous = qInstallMessageHandler(&RebuildCounter::handle);
  }
  ~RebuildCounter() {
    qInstallMessageHandler(m_previous);
    QLoggingCategory::setFilterRules(QStringLiteral("qt.quick.viewport.debug=false"));
  }
  int count() const { return s_count; }

 private:
  static void handle(QtMsgType, const QMessageLogContext&, const QString& message) {
    if (message.contains(QLatin1String("beyond rendered region"))) ++s_count;
  }
  static inline int s_count = 0;
  QtMessageHandler m_previous;
};

// One line per block and per fragment, with the formats that draw them.
QStringList describe(const QTextDocument& doc) {
  QStringList out;
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
    const QTextBlockFormat bf = b.blockFormat();
    out << QStringLiteral("block indent=%1/%2 height=%3/%4 align=%5 tabs=%6")
               .arg(bf.leftMargin())
               .arg(bf.textIndent())
               .arg(bf.lineHeight())
               .arg(bf.lineHeightType())
               .arg(int(bf.alignment()))
               .arg(bf.tabPositions().size());
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment f = it.fragment();
      const QTextCharFormat cf = f.charFormat();
      out << QStringLiteral("  \"%1\" %2 %3 w%4 i%5 fg=%6 bg=%7 %8")
                 .arg(f.text(), cf.fontFamilies().toStringList().join(QLatin1Char(',')))
                 .arg(cf.fontPointSize())
                 .arg(cf.fontWeight())
                 .arg(cf.fontItalic())
                 .arg(cf.foreground().color().name(QColor::HexArgb),
                      cf.background().color().name(QColor::HexArgb),
                      cf.isImageFormat() ? cf.toImageFormat().name() : cf.anchorHref());
    }
  }
  return out;
}

// Pixels within `tolerance` of `colour`.
int pixelsNear(const QImage& image, const QColor& colour, int tolerance = 20) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y) {
    const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const int dr = qRed(line[x]) - colour.red(), dg = qGreen(line[x]) - colour.green(),
                db = qBlue(line[x]) - colour.blue();
      n += dr * dr + dg * dg + db * db <= tolerance * tolerance;
    }
  }
  return n;
}

}  // namespace

class TestMarkdownView : public QObject {
  Q_OBJECT

  QQmlEngine* m_engine = nullptr;

  std::unique_ptr<QQuickWindow> load(const QByteArray& qml, const QVariantMap& properties = {}) {
    QQmlComponent c(m_engine);
    c.setData(qml, QUrl());
    if (!c.isReady()) {
      qWarning() << c.errors();
      return nullptr;
    }
    std::unique_ptr<QObject> o(c.createWithInitialProperties(properties));
    if (!o) qWarning() << c.errors();
    auto* w = qobject_cast<QQuickWindow*>(o.get());
    if (w) o.release();
    return std::unique_ptr<QQuickWindow>(w);
  }

  // An answer card over `conversation` in a white window.
  std::unique_ptr<QQuickWindow> loadCard(ConversationViewModel& conversation, int height) {
    return load(QByteArrayLiteral(R"(
import QtQuick
import ChatNivolt.Panel
Window {
    required property var conversation
    property alias card: card
    width: 500; height: )") +
                    QByteArray::number(height) + QByteArrayLiteral(R"(; visible: true; color: "white"
    ResponseView {
        id: card
        width: parent.width
        height: implicitHeight
        conversationModel: conversation
        modelManager: null
        isResponseVisible: true
    }
})"),
                {{QStringLiteral("conversation"), QVariant::fromValue(&conversation)}});
  }
  // A shown card and the parts of it the tests read; `card` is null when the
  // window did not show.
  struct ShownCard {
    std::unique_ptr<QQuickWindow> window;
    QQuickItem* card = nullptr;
    QQuickItem* markdown = nullptr;
    QQuickItem* scroller = nullptr;
    QQuickItem* text = nullptr;  // the text item
  };
  ShownCard showCard(ConversationViewModel& conversation, int height) {
    ShownCard shown;
    shown.window = loadCard(conversation, height);
    if (!shown.window || !QTest::qWaitForWindowExposed(shown.window.get())) return shown;
    shown.card = shown.window->property("card").value<QQuickItem*>();
    shown.markdown = shown.card->property("markdownView").value<QQuickItem*>();
    shown.scroller = shown.card->property("scroller").value<QQuickItem*>();
    shown.text = shown.markdown->findChild<QQuickItem*>(QStringLiteral("markdownText"));
    return shown;
  }
  static void answerWith(ConversationViewModel& conversation, const QString& text) {
    conversation.setMessage(std::make_shared<MessageRow>(QStringLiteral("r"), MessageType::assistant, false,
                                                         MessageRowType::rawText(text), std::nullopt));
  }

  // `n` paragraphs of two lines each in the card, each named by its number.
  static QString longParagraphs(int n) {
    QString answer;
    for (int i = 0; i < n; ++i)
      answer += QStringLiteral(
                    "Paragraph %1 of a long answer, long enough to wrap onto a second line in "
                    "the card, with *some* `code`.\n\n")
                    .arg(i);
    return answer;
  }

  // The limit catches a hang; a long answer on a loaded machine may take a while.
  static bool waitRendered(QQuickItem* view, int timeoutMs = 20000) {
    return QTest::qWaitFor([&] { return view->property("rendered").toBool(); }, timeoutMs);
  }

 private slots:
  void initTestCase() {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    m_engine = new QQmlEngine(this);
    m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
  }

  // Answers of every shape: many short blocks, or one block that keeps
  // growing (a list, a table, a wide table, a code block, a paragraph of
  // broken lines).
  void streamedDocumentEqualsAFreshRendering_data() {
    QTest::addColumn<QString>("answer");
    QTest::newRow("mixed") << mixedAnswer(6000);
    QTest::newRow("list") << growing(6000, QStringLiteral("Steps:\n\n"),
                                     QStringLiteral("- Item %1 keeps **rows** and calls `reload`\n"));
    QTest::newRow("table") << growing(6000, QStringLiteral("| Option | Default |\n|---|--:|\n"),
                                      QStringLiteral("| `opt%1` | *%1* seconds |\n"));
    // Wider than the view: rows wrap in their columns, and a widened column
    // wraps the rows above anew.
    QTest::newRow("wide table") << growing(
        6000, QStringLiteral("| Option | Meaning | Default |\n|---|---|--:|\n"),
        QStringLiteral("| `o%1` | what option %1 turns on and off, what it costs the program when it is on, "
                       "and why | %1 s |\n"));
    QTest::newRow("code block") << growing(
        6000, QStringLiteral("```python\n"),
        QStringLiteral("def step_%1(rows):\n    return rows[%1:]  # keep\n"));
    QTest::newRow("line breaks") << growing(6000, QString(),
                                            QStringLiteral("Line %1 with *some* `code`  \n"));
  }

  void streamedDocumentEqualsAFreshRendering() {
    QFETCH(QString, answer);
    auto window = load(R"(
import QtQuick
import ChatNivolt.MarkdownView
Window {
    width: 600; height: 800; visible: true
    property alias streamed: streamed
    property alias fresh: fresh
    MarkdownView { id: streamed; width: 560 }
    MarkdownView { id: fresh; width: 560; visible: false }
})");
    QVERIFY(window);
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    auto* streamed = window->property("streamed").value<QQuickItem*>();
    auto* fresh = window->property("fresh").value<QQuickItem*>();
    auto* controller =
        qobject_cast<MarkdownViewController*>(streamed->property("controller").value<QObject*>());
    QVERIFY(controller);

    // Updates per frame: never more than one. A frame starts when the render
    // loop has advanced the animations, before it polishes the items.
    int updatesThisFrame = 0;
    int mostPerFrame = 0;
    int frames = 0;
    connect(window.get(), &QQuickWindow::afterAnimating, this, [&] {
      ++frames;
      updatesThisFrame = 0;
    });
    const auto counting = connect(controller, &MarkdownViewController::documentUpdated, this,
                                  [&] { mostPerFrame = std::max(mostPerFrame, ++updatesThisFrame); });

    // The first rendering loads the highlighting and TeX engines; the rest
    // streams in while renderings take their usual time.
    streamed->setProperty("text", QStringLiteral("```c\nint x;\n```\n\n$x$"));
    QVERIFY(waitRendered(streamed));
    const int warmUpdates = controller->documentUpdates();
    for (qsizetype at = 0; at < answer.size(); at += 4) {
      streamed->setProperty("text", answer.left(at + 4));
      QCoreApplication::processEvents();
      // Now and then the view catches up, however slow the frames are.
      if (at % 400 == 0) QVERIFY(waitRendered(streamed));
    }
    QVERIFY(waitRendered(streamed));
    fresh->setProperty("text", answer);
    QVERIFY(waitRendered(fresh));
    disconnect(counting);

    QTextDocument* a = documentOf(streamed);
    QTextDocument* b = documentOf(fresh);
    QVERIFY(a && b);
    QVERIFY(!a->isEmpty());
    const QStringList got = describe(*a);
    const QStringList want = describe(*b);
    for (qsizetype i = 0; i < std::min(got.size(), want.size()); ++i) QCOMPARE(got[i], want[i]);
    QCOMPARE(got.size(), want.size());
    QVERIFY(frames > 0);
    QVERIFY2(mostPerFrame <= 1, qPrintable(QStringLiteral("%1 updates in one frame").arg(mostPerFrame)));
    // Streaming edited the document many times; each edit was a small one.
    QVERIFY2(
        controller->documentUpdates() - warmUpdates > 10,
        qPrintable(QStringLiteral("%1 updates in %2 frames").arg(controller->documentUpdates()).arg(frames)));
  }

  // The heap is trimmed once a long answer's replacement has stopped changing
  // for a while: a trim holds malloc's locks, and the threads rendering and
  // drawing an answer still streaming in would wait on them.
  void heapTrimWaitsForTheNewAnswerToPause() {
    auto window = load(R"(
import QtQuick
import ChatNivolt.MarkdownView
Window {
    width: 600; height: 400; visible: true
    property alias view: view
    MarkdownView { id: view; width: 560 }
})");
    QVERIFY(window);
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    auto* view = window->property("view").value<QQuickItem*>();
    auto* controller = qobject_cast<MarkdownViewController*>(view->property("controller").value<QObject*>());
    QVERIFY(controller);
    view->setProperty("text", mixedAnswer(400 * 1024));
    QVERIFY(waitRendered(view, 90000));
    QVERIFY(!controller->heapTrimPending());
    // A short answer replaces it and streams on for longer than the trim's
    // quiet time.
    QString answer = QStringLiteral("A new answer");
    QElapsedTimer streaming;
    streaming.start();
    while (streaming.elapsed() < 1000) {
      answer += QStringLiteral(" grows");
      view->setProperty("text", answer);
      QVERIFY(waitRendered(view));
      QVERIFY2(controller->heapTrimPending(),
               qPrintable(QStringLiteral("at %1 ms").arg(streaming.elapsed())));
      QTest::qWait(20);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!controller->heapTrimPending(), 5000);
  }

  // The answer card: inline code follows "inlineCodeHiglight", code colours
  // follow the light and dark themes.
  void cardPixelsFollowTheSettings() {
    Defaults& defaults = Defaults::standard();
    defaults.setString(QStringLiteral("appearance"), QStringLiteral("light"));
    defaults.setString(QStringLiteral("inlineCodeHiglight"), QStringLiteral("red"));
    defaults.remove(QStringLiteral("lightCodeBlockTheme"));  // "xcode"
    defaults.remove(QStringLiteral("darkCodeBlockTheme"));   // "monokai-sublime"
    ConversationViewModel conversation;
    ShownCard shown = showCard(conversation, 360);
    QVERIFY(shown.card);
    QQuickItem* markdown = shown.markdown;
    const QString answer = QStringLiteral(
        "Here's an `inline code sample`, followed by a code block:\n```python\n# This is a comment\n"
        "def function():\n    return \"Here's a string\"\n\nsquares = [x**2 for x in range(5)]\n```");
    answerWith(conversation, answer);
    // Settings reach the card on a later turn and its document the screen on
    // the frame after: each step waits until what it expects shows.
    const auto grab = [&] { return shown.window->grabWindow().convertToFormat(QImage::Format_RGB32); };
    QImage shot;

    const QColor red = AppearanceValues::accentColor(QStringLiteral("red"), false);
    const QColor green = AppearanceValues::accentColor(QStringLiteral("green"), false);
    const QColor xcodeKeyword(0xaa, 0x0d, 0x91), monokaiKeyword(0xf9, 0x26, 0x72);
    QVERIFY(waitRendered(markdown));
    QTRY_VERIFY2(pixelsNear(shot = grab(), red) > 30, "inline code is not red");
    QTRY_VERIFY2(pixelsNear(shot = grab(), xcodeKeyword) > 10,
                 "no xcode keyword colour in the light appearance");
    QCOMPARE(pixelsNear(shot, green), 0);
    QCOMPARE(pixelsNear(shot, monokaiKeyword), 0);

    defaults.setString(QStringLiteral("inlineCodeHiglight"), QStringLiteral("green"));
    QTRY_VERIFY2(pixelsNear(shot = grab(), green) > 30, "inline code did not turn green");
    QCOMPARE(pixelsNear(shot, red), 0);

    defaults.setString(QStringLiteral("appearance"), QStringLiteral("dark"));
    QTRY_VERIFY2(pixelsNear(shot = grab(), monokaiKeyword) > 10,
                 "no monokai-sublime keyword colour in the dark appearance");
    QCOMPARE(pixelsNear(shot, xcodeKeyword), 0);
    QVERIFY(pixelsNear(shot, QColor(0x23, 0x24, 0x1f), 4) > 1000);  // monokai-sublime's panel
  }

  // The card is as tall as the answer within 20..320 points and follows the
  // end of a long answer.
  void cardSizeAndScrolling() {
    ConversationViewModel conversation;
    ShownCard shown = showCard(conversation, 400);
    QVERIFY(shown.card);
    QQuickItem* card = shown.card;
    QQuickItem* markdown = shown.markdown;
    QQuickItem* scroller = shown.scroller;
    const auto show = [&](const QString& text) { answerWith(conversation, text); };
    QVERIFY(!card->isVisible());
    show(QStringLiteral("Hi"));
    QVERIFY(waitRendered(markdown));
    QTRY_VERIFY(card->isVisible());
    const double shortHeight = card->property("responseHeight").toDouble();
    QTRY_COMPARE(card->property("responseHeight").toDouble(),
                 markdown->property("implicitHeight").toDouble() + 32);
    QVERIFY(shortHeight >= 20 && shortHeight < 100);

    QString longText;
    for (int i = 0; i < 60; ++i) longText += QStringLiteral("Line %1 of a long answer.\n\n").arg(i);
    for (int n = 100; n <= longText.size(); n += 100) {
      show(longText.left(n));
      QTest::qWait(5);
    }
    show(longText);
    QVERIFY(waitRendered(markdown));
    QTRY_COMPARE(card->property("responseHeight").toDouble(), 320.0);
    QTRY_COMPARE(card->height(), 320.0);
    const auto atEnd = [&] {
      return std::abs(scroller->property("contentY").toDouble() -
                      (scroller->property("contentHeight").toDouble() - scroller->height())) < 1;
    };
    QTRY_VERIFY_WITH_TIMEOUT(atEnd(), 5000);

    conversation.clearMessage();
    QTRY_VERIFY(!card->isVisible());
    QCOMPARE(card->property("responseHeight").toDouble(), 320.0);  // kept while hidden
  }

  // A table wider than the view wraps inside its columns: no line of it is
  // broken at the view's edge, whether the view is given its width after it
  // is made (the answer card, as it is laid out) or as it is made.
  void wideTableFitsTheView_data() {
    QTest::addColumn<bool>("inCard");
    QTest::newRow("answer card") << true;
    QTest::newRow("view of a set width") << false;
  }

  void wideTableFitsTheView() {
    QFETCH(bool, inCard);
    const QString table = QStringLiteral(
        "Costs:\n\n| Method | Returns | In place | Cost | Notes |\n|---|---|---|---|---|\n"
        "| `list.sort()` | `None` | yes | O(n log n) | stable, keeps equal items in order |\n"
        "| `heapq.nsmallest()` | list | no | O(n log k) | best when k is small |\n");
    ConversationViewModel conversation;
    ShownCard shown;
    std::unique_ptr<QQuickWindow> window;
    QQuickItem* view = nullptr;
    if (inCard) {
      shown = showCard(conversation, 400);
      QVERIFY(shown.card);
      answerWith(conversation, table);
      view = shown.markdown;
    } else {
      window = load(R"(
import QtQuick
import ChatNivolt.MarkdownView
Window {
    width: 400; height: 400; visible: true
    property alias view: view
    MarkdownView { id: view; width: 376 }
})");
      QVERIFY(window);
      view = window->property("view").value<QQuickItem*>();
      view->setProperty("text", table);
    }
    QVERIFY(waitRendered(view));
    QTextDocument* doc = documentOf(view);
    QVERIFY(doc);
    int rows = 0;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
      if (!b.text().contains(QLatin1Char('\t'))) continue;
      ++rows;
      doc->documentLayout()->blockBoundingRect(b);  // lays it out
      QVERIFY2(b.layout()->lineCount() == 1, qPrintable(QStringLiteral("broken at the edge: ") + b.text()));
    }
    QVERIFY(rows >= 3);
  }

  // Each column's cells line up as its alignment says, on screen: left
  // edges, middles or right edges in one place, in the header as in the
  // body, and on every line of a row that wraps.
  void tableColumnsFollowTheirAlignment_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("rows");  // header included
    QTest::addColumn<bool>("wraps");
    QTest::addColumn<QString>("table");
    QTest::newRow("fits") << 400 << 4 << false
                          << QStringLiteral(
                                 "| Name | Count | Share |\n|:---|:---:|---:|\n| apples | 3 | 12.5 % |\n"
                                 "| bananas | 120 | 50 % |\n| kiwi | 7 | 2.9 % |\n");
    QTest::newRow("wraps") << 260 << 3 << true
                           << QStringLiteral(
                                  "| Step | What happens then | Rows |\n|---|:-:|--:|\n"
                                  "| read | the files the user chose are read one after another | 1200000 |\n"
                                  "| sort | rows are sorted by date | 12 |\n");
  }
  void tableColumnsFollowTheirAlignment() {
    QFETCH(int, width);
    QFETCH(int, rows);
    QFETCH(bool, wraps);
    QFETCH(QString, table);
    std::unique_ptr<QQuickWindow> window = load(R"(
import QtQuick
import ChatNivolt.MarkdownView
Window {
    property alias view: view
    width: 420; height: 500; visible: true; color: "white"
    MarkdownView { id: view; x: 10; y: 10 }
})");
    QVERIFY(window && QTest::qWaitForWindowExposed(window.get()));
    auto* view = window->property("view").value<QQuickItem*>();
    view->setWidth(width);
    view->setProperty("text", table);
    QVERIFY(waitRendered(view));
    QTextDocument* doc = documentOf(view);
    QVERIFY(doc);
    // Per column, the left edges, middles and right edges of its cells' lines.
    QList<QList<double>> lefts(3), middles(3), rights(3);
    int shown = 0;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
      if (!b.text().contains(QLatin1Char('\t'))) continue;
      doc->documentLayout()->blockBoundingRect(b);  // lays it out
      QCOMPARE(b.layout()->lineCount(), 1);
      const QTextLine line = b.layout()->lineAt(0);
      const QStringList cells = b.text().split(QLatin1Char('\t'));
      QCOMPARE(cells.size(), 3);
      ++shown;
      int at = 0;
      for (int c = 0; c < 3; ++c) {
        const QString cell = cells[c].trimmed();
        if (!cell.isEmpty()) {
          const int start = at + int(cells[c].indexOf(cell));
          const double left = line.cursorToX(start), right = line.cursorToX(start + int(cell.size()));
          lefts[c] << left;
          middles[c] << (left + right) / 2;
          rights[c] << right;
        }
        at += int(cells[c].size()) + 1;
      }
    }
    QVERIFY2(wraps ? shown > rows : shown == rows, qPrintable(QStringLiteral("%1 lines").arg(shown)));
    const auto spread = [](const QList<double>& v) {
      return *std::max_element(v.cbegin(), v.cend()) - *std::min_element(v.cbegin(), v.cend());
    };
    const QList<QList<double>>* lined[] = {&lefts, &middles, &rights};  // left, centre, right
    for (int c = 0; c < 3; ++c) {
      const QString where = QStringLiteral("column %1: lefts %2 middles %3 rights %4")
                                .arg(c)
                                .arg(spread(lefts[c]))
                                .arg(spread(middles[c]))
                                .arg(spread(rights[c]));
      QVERIFY2(spread((*lined[c])[c]) <= 1, qPrintable(where));
      // Cells of different widths: the other edges do not line up.
      QVERIFY2(spread(c == 0 ? rights[c] : lefts[c]) > 4, qPrintable(where));
    }
  }

  // A mouse selection leaves no trace once cleared: the text item drew the
  // lines in view above a new selection again, on top of themselves, and
  // a table's header row stayed darker and heavier.
  void tableSelectionLeavesNoTrace_data() {
    QTest::addColumn<int>("lead");  // characters of text above the table
    // Where the text item splits what it draws decides which lines it drew
    // twice.
    for (const int lead : {150, 300, 340, 400}) QTest::addRow("%d characters above", lead) << lead;
  }
  void tableSelectionLeavesNoTrace() {
    QFETCH(int, lead);
    std::unique_ptr<QQuickWindow> window = load(R"(
import QtQuick
import ChatNivolt.MarkdownView
Window {
    property alias view: view
    width: 420; height: 500; visible: true; color: "white"
    MarkdownView { id: view; x: 10; y: 10; width: 400 }
})");
    QVERIFY(window && QTest::qWaitForWindowExposed(window.get()));
    auto* view = window->property("view").value<QQuickItem*>();
    auto* edit = view->findChild<QQuickItem*>(QStringLiteral("markdownText"));
    QString text;
    while (text.size() < lead) text += QStringLiteral("Some words above the table. ");
    text.truncate(lead - 1);
    text += QLatin1Char('.');
    text += QStringLiteral(
        "\n\n| Name | Count | Share |\n|:---|:---:|---:|\n| apples | 3 | 12.5 % |\n"
        "| bananas | 120 | 50 % |\n| kiwi | 7 | 2.9 % |\n\nThe end.");
    view->setProperty("text", text);
    QVERIFY(waitRendered(view));
    QTextDocument* doc = documentOf(view);
    const QTextBlock header = doc->find(QStringLiteral("Name")).block();
    const QTextBlock firstRow = doc->find(QStringLiteral("apples")).block();
    QVERIFY(header.isValid() && firstRow.isValid());
    const QRectF headerRect = doc->documentLayout()->blockBoundingRect(header);
    const QRect headerOnScreen = edit->mapRectToScene(headerRect).toAlignedRect();
    const QRectF rowRect = doc->documentLayout()->blockBoundingRect(firstRow);
    const auto grab = [&] { return window->grabWindow().convertToFormat(QImage::Format_RGB32); };
    const QImage before = grab();

    // From the first row down past the end, then a click above the table.
    const QPointF from = edit->mapToScene(rowRect.topLeft() + QPointF(2, rowRect.height() / 2));
    const QPointF to = edit->mapToScene(QPointF(edit->width() - 4, edit->height() - 2));
    QTest::mousePress(window.get(), Qt::LeftButton, {}, from.toPoint());
    for (int i = 1; i <= 8; ++i) QTest::mouseMove(window.get(), (from + (to - from) * i / 8).toPoint(), 10);
    QTest::mouseRelease(window.get(), Qt::LeftButton, {}, to.toPoint());
    QTRY_VERIFY(!edit->property("selectedText").toString().isEmpty());
    QVERIFY(grab() != before);  // the selection shows
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, edit->mapToScene(QPointF(4, 4)).toPoint());
    QTRY_VERIFY(edit->property("selectedText").toString().isEmpty());
    QTRY_VERIFY2(grab().copy(headerOnScreen) == before.copy(headerOnScreen), "the header row changed");
    QVERIFY2(grab() == before, "the answer changed");
  }

  // Inline code's wash stays behind the code: on a wrapped row's later line
  // the text item drew it on to the next glyph, across the empty cells.
  void cardTableCodeWashStaysInItsCell() {
    ConversationViewModel conversation;
    ShownCard shown = showCard(conversation, 400);
    QVERIFY(shown.card);
    answerWith(
        conversation,
        QStringLiteral("| Name | Kind | Meaning |\n|---|---|---|\n"
                       "| `a_rather_long_option_name_that_wraps` | flag | what the option turns on and off, "
                       "and what it costs when it is on |\n"));
    QVERIFY(waitRendered(shown.markdown));
    QTextDocument* doc = documentOf(shown.markdown);
    QVERIFY(doc);
    // The row's second line: code in the first column, words in the last.
    const QTextBlock first = doc->find(QStringLiteral("flag")).block();
    const QTextBlock second = first.next();
    QVERIFY(second.isValid());
    const QList<QTextOption::Tab> tabs = second.blockFormat().tabPositions();
    QCOMPARE(tabs.size(), 2);
    QVERIFY2(second.text().count(QLatin1Char('\t')) == 2 && !second.text().startsWith(QLatin1Char('\t')) &&
                 !second.text().endsWith(QLatin1Char('\t')),
             qPrintable(second.text()));
    // A grab polishes and draws the scene as it stands now.
    const QImage shot = shown.window->grabWindow().convertToFormat(QImage::Format_RGB32);
    const QRectF line = doc->documentLayout()->blockBoundingRect(second);
    const QPointF at = shown.markdown->mapToItem(nullptr, line.topLeft());
    const QColor card = shot.pixelColor(int(at.x()) - 24, int(at.y() + line.height() / 2));
    // The empty middle cell, a little inside its column.
    int washed = 0;
    for (int y = int(at.y() + 4); y < int(at.y() + line.height() - 4); ++y) {
      for (int x = int(at.x() + tabs[0].position + 2); x < int(at.x() + tabs[1].position - 12); ++x)
        washed += shot.pixelColor(x, y) != card;
    }
    QCOMPARE(washed, 0);
  }

  // Text scrolled up leaves through the card's top padding: none of it shows
  // in the padding, where a half line read as text hidden under the card
  // above.
  void cardTopPaddingShowsNoText() {
    ConversationViewModel conversation;
    ShownCard shown = showCard(conversation, 400);
    QVERIFY(shown.card);
    QString answer;
    for (int i = 0; i < 40; ++i) answer += QStringLiteral("Line %1 of a long answer, WWW MMM.\n\n").arg(i);
    answerWith(conversation, answer);
    QVERIFY(waitRendered(shown.markdown));
    QTRY_COMPARE(shown.card->height(), 320.0);
    QTextDocument* doc = documentOf(shown.markdown);
    QVERIFY(doc);
    // A line cut in half by the card's top edge.
    const QTextBlock cut = doc->find(QStringLiteral("Line 20 ")).block();
    const QRectF line = doc->documentLayout()->blockBoundingRect(cut);
    shown.scroller->setProperty("following", false);
    shown.scroller->setProperty("contentY", 0);
    const QPointF middle = shown.markdown->mapToItem(shown.card, QPointF(0, line.center().y()));
    shown.scroller->setProperty("contentY", middle.y());
    // A grab polishes and draws the scene as it stands now.
    const QImage shot = shown.window->grabWindow().convertToFormat(QImage::Format_RGB32);
    const QPointF origin = shown.card->mapToItem(nullptr, QPointF(20, 0));
    const int inset = 16;
    const QColor card = shot.pixelColor(int(origin.x()) - 8, int(origin.y()) + 160);
    const auto ink = [&](int top, int bottom) {
      int n = 0;
      for (int y = top; y < bottom; ++y) {
        for (int x = int(origin.x()); x < int(origin.x() + shown.scroller->width()); ++x) {
          const QColor c = shot.pixelColor(x, y);
          n += std::abs(c.red() - card.red()) + std::abs(c.green() - card.green()) +
                   std::abs(c.blue() - card.blue()) >
               40;
        }
      }
      return n;
    };
    QCOMPARE(ink(int(origin.y()), int(origin.y()) + inset), 0);
    QVERIFY(ink(int(origin.y() + 40), int(origin.y() + 120)) > 50);  // the text below shows
  }

  // A user's own scroll stops the card following the end, a glide under way
  // included: the card stays where the user put it until more text comes.
  void userScrollStopsFollowing() {
    ConversationViewModel conversation;
    ShownCard shown = showCard(conversation, 400);
    QVERIFY(shown.card);
    QQuickItem* scroller = shown.scroller;
    QString answer;
    for (int i = 0; i < 60; ++i) answer += QStringLiteral("Line %1 of a long answer.\n\n").arg(i);
    const auto end = [&] { return scroller->property("contentHeight").toDouble() - scroller->height(); };
    const auto contentY = [&] { return scroller->property("contentY").toDouble(); };
    answerWith(conversation, answer.left(answer.size() / 2));
    QVERIFY(waitRendered(shown.markdown));
    QTRY_VERIFY_WITH_TIMEOUT(std::abs(contentY() - end()) < 0.01, 5000);

    answerWith(conversation, answer);
    QVERIFY(waitRendered(shown.markdown));
    QTRY_VERIFY(scroller->property("scrolling").toBool());
    // The wheel, a few notches up (a drag over the text selects it).
    QSignalSpy moved(scroller, SIGNAL(movementStarted()));
    const QPointF at = scroller->mapToScene(QPointF(scroller->width() / 2, 60));
    for (int i = 0; i < 3; ++i) {
      QWheelEvent wheel(at, shown.window->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                        Qt::NoModifier, Qt::NoScrollPhase, false);
      QGuiApplication::sendEvent(shown.window.get(), &wheel);
    }
    QVERIFY(moved.count() > 0);
    QVERIFY(!scroller->property("following").toBool());
    QVERIFY(!scroller->property("scrolling").toBool());
    QTRY_VERIFY(!scroller->property("moving").toBool());
    QVERIFY2(end() - contentY() > 60, qPrintable(QStringLiteral("%1 of %2").arg(contentY()).arg(end())));

    // More text follows the end again.
    answerWith(conversation, answer + QStringLiteral("One more line."));
    QTRY_VERIFY_WITH_TIMEOUT(std::abs(contentY() - end()) < 0.01, 5000);
  }

  // Following the end draws no frame that shows nothing new: a glide step
  // taken after the frame's layout pass had the window draw one more frame
  // (while an answer streamed into the panel, a fifth of its frames).
  void followingTheEndDrawsNoEmptyFrames() {
    ConversationViewModel conversation;
    ShownCard shown = showCard(conversation, 400);
    QVERIFY(shown.card);
    QQuickItem* scroller = shown.scroller;
    auto* controller =
        qobject_cast<MarkdownViewController*>(shown.markdown->property("controller").value<QObject*>());
    QVERIFY(controller);
    QString answer;
    for (int i = 0; i < 40; ++i) answer += QStringLiteral("Line %1 of a long answer.\n\n").arg(i);
    const auto end = [&] { return scroller->property("contentHeight").toDouble() - scroller->height(); };
    const auto contentY = [&] { return scroller->property("contentY").toDouble(); };
    answerWith(conversation, answer);
    QVERIFY(waitRendered(shown.markdown));
    QTRY_COMPARE(shown.card->height(), 320.0);
    QTRY_VERIFY_WITH_TIMEOUT(std::abs(contentY() - end()) < 0.01, 5000);
    // The glide's last step is drawn before counting starts.
    QSignalSpy swapped(shown.window.get(), &QQuickWindow::frameSwapped);
    shown.window->update();
    QVERIFY(swapped.wait());

    // Frames the window draws anyway, as for the panel's loading border.
    QQuickItem ticker(shown.window->contentItem());
    QTimer ticks;
    ticks.setTimerType(Qt::PreciseTimer);
    connect(&ticks, &QTimer::timeout, &ticker, [&ticker] { ticker.setX(ticker.x() + 1); });
    ticks.start(33);

    int frames = 0;
    int empty = 0;
    int updates = controller->documentUpdates();
    double y = contentY();
    double tick = ticker.x();
    // Only the glide's own frames count: the window may also draw for reasons
    // of its own (an expose from the window manager on a loaded machine).
    bool gliding = false;
    connect(shown.window.get(), &QQuickWindow::afterAnimating, this, [&] {
      ++frames;
      if (gliding && controller->documentUpdates() == updates && contentY() == y && ticker.x() == tick)
        ++empty;
      gliding = scroller->property("scrolling").toBool();
      updates = controller->documentUpdates();
      y = contentY();
      tick = ticker.x();
    });
    // A line at a time, at the pace of a streamed answer.
    for (int i = 40; i < 60; ++i) {
      answer += QStringLiteral("Line %1 of a long answer.\n\n").arg(i);
      answerWith(conversation, answer);
      QTest::qWait(40);
    }
    QVERIFY(waitRendered(shown.markdown));
    QTRY_VERIFY_WITH_TIMEOUT(!scroller->property("scrolling").toBool(), 5000);
    QVERIFY(std::abs(contentY() - end()) < 0.01);
    QVERIFY(frames >= 20);
    QVERIFY2(empty == 0,
             qPrintable(QStringLiteral("%1 of %2 frames showed nothing new").arg(empty).arg(frames)));
  }

  // At the end of a long answer the text item keeps the nodes it drew while
  // the card scrolls over them: following the end moves the text on every
  // frame, and each rebuild walked the whole document.
  void cardScrollsOverTheDrawnText() {
    ConversationViewModel conversation;
    ShownCard shown = showCard(conversation, 400);
    QVERIFY(shown.card);
    QString answer;
    for (int i = 0; i < 80; ++i)
      answer += QStringLiteral(
                    "Paragraph %1 of a long answer, long enough to wrap onto a second line in "
                    "the card.\n\n")
                    .arg(i);
    answerWith(conversation, answer);
    QVERIFY(waitRendered(shown.markdown));
    QQuickItem* scroller = shown.scroller;
    const auto end = [&] { return scroller->property("contentHeight").toDouble() - scroller->height(); };
    QTRY_VERIFY_WITH_TIMEOUT(std::abs(scroller->property("contentY").toDouble() - end()) < 0.01, 5000);
    QVERIFY(QTest::qWaitForWindowExposed(shown.window.get()));

    RebuildCounter rebuilds;
    for (const double step : {-0.5, -0.5, 0.5, 0.5}) {
      scroller->setProperty("contentY", scroller->property("contentY").toDouble() + step);
      QVERIFY(QTest::qWaitForWindowExposed(shown.window.get()));
    }
    QCOMPARE(rebuilds.count(), 0);

    // Scrolled back to the top, the text there is drawn.
    scroller->setProperty("following", false);
    scroller->setProperty("contentY", 0);
    QTRY_VERIFY(rebuilds.count() > 0);
    const QImage shot = shown.window->grabWindow();
    QVERIFY(pixelsNear(shot, QColor(Qt::black), 120) > 200);
  }

  // Links under the pointer are found as the text item's own hit test finds
  // them, and turn the pointer into a hand.
  void linksUnderThePointer() {
    // Only the test's moves point. The window manager centres the window
    // under the real pointer, whose Enter, late on a loaded machine, came in
    // while QTest::mouseMove processed events after a move and pointed the
    // view at plain text: the real pointer waits in a corner instead.
    QCursor::setPos(QGuiApplication::primaryScreen()->geometry().bottomRight());
    std::unique_ptr<QQuickWindow> window = load(R"(
import QtQuick
import ChatNivolt.MarkdownView
Window {
    property alias view: view
    width: 360; height: 400; visible: true; color: "white"
    MarkdownView { id: view; width: parent.width }
})");
    QVERIFY(window && QTest::qWaitForWindowExposed(window.get()));
    auto* view = window->property("view").value<QQuickItem*>();
    view->setProperty("text",
                      QStringLiteral("# A [heading link](https://example.org/h)\n\n"
                                     "Plain words, then [a link](https://example.org/a) and more plain words "
                                     "that wrap onto the next line where [another](https://example.org/b) "
                                     "waits.\n\n"
                                     "- item with [a third](mailto:x@example.org)\n"
                                     "- plain item\n\n"
                                     "```\ncode [not a link](x)\n```\n\nThe end."));
    QVERIFY(waitRendered(view));
    QTextDocument* doc = documentOf(view);
    auto* controller = view->property("controller").value<MarkdownViewController*>();
    QVERIFY(doc && controller);

    QSet<QString> found;
    QPointF onLink;
    const QSizeF size = doc->size();
    for (qreal y = -2; y < size.height() + 4; y += 2) {
      for (qreal x = -2; x < size.width() + 4; x += 3) {
        const QPointF p(x, y);
        const QString expected = doc->documentLayout()->anchorAt(p);
        QVERIFY2(controller->linkAt(p) == expected,
                 qPrintable(QStringLiteral("at %1,%2: %3, the text item's: %4")
                                .arg(x)
                                .arg(y)
                                .arg(controller->linkAt(p), expected)));
        if (!expected.isEmpty()) {
          found.insert(expected);
          if (expected.endsWith(QLatin1String("/a")) && onLink.isNull()) onLink = p;
        }
      }
    }
    QCOMPARE(found, (QSet<QString>{
                        QStringLiteral("https://example.org/h"), QStringLiteral("https://example.org/a"),
                        QStringLiteral("https://example.org/b"), QStringLiteral("mailto:x@example.org")}));

    // The window sets its cursor before it delivers a move: the shape a move
    // gives shows at the next one.
    auto* edit = view->findChild<QQuickItem*>(QStringLiteral("markdownText"));
    const auto pointAt = [&](const QPointF& p) {
      QTest::mouseMove(window.get(), edit->mapToScene(p).toPoint());
      QTest::mouseMove(window.get(), edit->mapToScene(p + QPointF(1, 0)).toPoint());
    };
    pointAt(onLink);
    QTRY_COMPARE(window->cursor().shape(), Qt::PointingHandCursor);
    // Qt 6.4's window keeps the cursor of a handler it already shows, so the
    // handler's own shape tells.
    auto* hover = edit->findChild<QObject*>(QStringLiteral("linkHover"));
    QVERIFY(hover);
    QCOMPARE(controller->linkAt(QPointF(4, onLink.y())), QString());
    pointAt(QPointF(4, onLink.y()));  // the plain words that start the link's line
    QTRY_COMPARE(hover->property("cursorShape").value<Qt::CursorShape>(), Qt::IBeamCursor);
    pointAt(onLink);
    QTRY_COMPARE(hover->property("cursorShape").value<Qt::CursorShape>(), Qt::PointingHandCursor);
  }

  // A long answer's code panels are items only near what the card shows;
  // each one made as it scrolls into view sits on its block and copies it.
  void cardMakesOnlyThePanelsInView() {
    ConversationViewModel conversation;
    ShownCard shown = showCard(conversation, 400);
    QVERIFY(shown.card);
    QQuickItem* markdown = shown.markdown;
    QQuickItem* scroller = shown.scroller;
    const int blocks = 150;
    QString answer;
    for (int i = 0; i < blocks; ++i)
      answer += QStringLiteral("Block %1:\n\n```text\ncode %1\nline two\n```\n\n").arg(i);
    answerWith(conversation, answer);
    QVERIFY(waitRendered(markdown));
    QTextDocument* doc = documentOf(markdown);
    QVERIFY(doc);

    const auto panels = [&] {
      QMap<int, QQuickItem*> out;  // by the block they draw
      for (QQuickItem* child : markdown->childItems()) {
        if (child->objectName() == QLatin1String("codePanel"))
          out.insert(child->property("decorationIndex").toInt(), child);
      }
      return out;
    };
    // Block `i`'s panel: there, around its code, and Copy gives its code.
    const auto check = [&](int i) {
      QQuickItem* panel = panels().value(i);
      if (!panel) return QStringLiteral("no panel for block %1").arg(i);
      const QTextBlock code = doc->find(QStringLiteral("code %1").arg(i)).block();
      const QRectF line = doc->documentLayout()->blockBoundingRect(code);
      if (!(panel->y() < line.top() && panel->y() + panel->height() > line.bottom()))
        return QStringLiteral("panel %1 at %2+%3, its code at %4")
            .arg(i)
            .arg(panel->y())
            .arg(panel->height())
            .arg(line.top());
      QQuickItem* copy = nullptr;
      // The buttons lie in a layer of their own above the text.
      for (QQuickItem* layer : markdown->childItems()) {
        for (QQuickItem* b : layer->childItems()) {
          if (b->objectName() == QLatin1String("copyCodeButton") && std::abs(b->y() - panel->y() - 2) < 1)
            copy = b;
        }
      }
      if (!copy) return QStringLiteral("no Copy on panel %1").arg(i);
      QGuiApplication::clipboard()->clear();
      QMetaObject::invokeMethod(copy, "clicked");
      const QString copied = QGuiApplication::clipboard()->text();
      return copied == QStringLiteral("code %1\nline two").arg(i) ? QString()
                                                                  : QStringLiteral("Copy gave: ") + copied;
    };

    // Following the end: the last panels, and only a few.
    QTRY_VERIFY_WITH_TIMEOUT(panels().contains(blocks - 1), 5000);
    QTRY_COMPARE(check(blocks - 1), QString());
    QVERIFY2(panels().size() < 15, qPrintable(QString::number(panels().size())));

    // Scrolled to the top and to the middle.
    for (const int target : {0, blocks / 2}) {
      scroller->setProperty("following", false);
      const QTextBlock code = doc->find(QStringLiteral("code %1").arg(target)).block();
      scroller->setProperty("contentY", doc->documentLayout()->blockBoundingRect(code).top());
      QTRY_COMPARE(check(target), QString());
      QVERIFY2(panels().size() < 15, qPrintable(QString::number(panels().size())));
      QVERIFY(!panels().contains(blocks - 1));
    }
  }

  // A long answer's text item holds only the paragraphs near what the card
  // shows: with the whole answer it walked every paragraph on each edit and
  // frame, and drew every line a move of the card reached, which froze the
  // panel for seconds at a time. What it holds lies where the same lines of
  // the whole answer lie, wherever the card is scrolled to.
  void longAnswerHoldsOnlyTheTextNearTheScreen() {
    ConversationViewModel conversation;
    ShownCard shown = showCard(conversation, 400);
    QVERIFY(shown.card);
    QQuickItem* markdown = shown.markdown;
    QQuickItem* scroller = shown.scroller;
    QQuickItem* edit = shown.text;
    const int paragraphs = 3000;
    const QString answer = longParagraphs(paragraphs);
    answerWith(conversation, answer);
    QVERIFY(waitRendered(markdown));
    // The whole answer, in a view of the same width and fonts that is told
    // no visible area.
    auto reference = load(R"(
import QtQuick
import ChatNivolt.MarkdownView
Window {
    width: 500; height: 400; visible: true
    property alias view: view
    MarkdownView { id: view }
})");
    QVERIFY(reference);
    auto* full = reference->property("view").value<QQuickItem*>();
    full->setWidth(markdown->width());
    full->setProperty("fontGroup", markdown->property("fontGroup"));
    full->setProperty("text", answer);
    QVERIFY(waitRendered(full));
    const QTextDocument& whole = *documentOf(full);
    QVERIFY(whole.toPlainText().contains(QStringLiteral("Paragraph %1 ").arg(paragraphs - 1)));
    QTextDocument* held = documentOf(markdown);
    QVERIFY(held);
    const auto end = [&] { return scroller->property("contentHeight").toDouble() - scroller->height(); };
    // The card's lines, as the text item holds and places them, against the
    // whole answer's: the same text at the same place.
    const auto check = [&](const QString& where) -> QString {
      const double top = scroller->property("contentY").toDouble() - markdown->y();
      if (held->characterCount() > answer.size() / 10)
        return where + QStringLiteral(": the text item holds %1 characters").arg(held->characterCount());
      for (const double y : {top + 10, top + scroller->height() - 20}) {
        const int at = whole.documentLayout()->hitTest(QPointF(10, y), Qt::FuzzyHit);
        const QTextBlock want = whole.findBlock(at);
        const QTextCursor found = held->find(want.text());
        if (want.text().isEmpty() || found.isNull())
          return where + QStringLiteral(": \"%1\" is not held").arg(want.text());
        const QTextBlock got = found.block();
        const double gotTop =
            edit->mapToItem(markdown, held->documentLayout()->blockBoundingRect(got).topLeft()).y();
        const double wantTop = whole.documentLayout()->blockBoundingRect(want).top();
        if (std::abs(gotTop - wantTop) > 0.5)
          return where + QStringLiteral(": \"%1\" at %2, in the whole answer at %3")
                             .arg(want.text().left(14))
                             .arg(gotTop)
                             .arg(wantTop);
      }
      return {};
    };
    QTRY_VERIFY_WITH_TIMEOUT(std::abs(scroller->property("contentY").toDouble() - end()) < 1, 10000);
    QTRY_COMPARE(check(QStringLiteral("at the end")), QString());
    QCOMPARE(markdown->implicitHeight(), whole.size().height());

    scroller->setProperty("following", false);
    for (const double share : {0.0, 0.5, 0.25, 0.9}) {
      scroller->setProperty("contentY", end() * share);
      QTRY_COMPARE(check(QStringLiteral("at %1").arg(share)), QString());
      // And the text item draws it.
      const QImage shot = shown.window->grabWindow();
      QVERIFY2(pixelsNear(shot, QColor(0x37, 0x41, 0x51), 60) > 300, qPrintable(QString::number(share)));
    }
  }

  // A selection the user made is copied whole by Ctrl+C after the card has
  // scrolled far from it, when the text item no longer holds all of it.
  void selectionOutlivesTheScroll() {
    ConversationViewModel conversation;
    ShownCard shown = showCard(conversation, 400);
    QVERIFY(shown.card);
    QQuickItem* markdown = shown.markdown;
    QQuickItem* scroller = shown.scroller;
    QQuickItem* edit = shown.text;
    answerWith(conversation, longParagraphs(3000));
    QVERIFY(waitRendered(markdown));
    QTRY_VERIFY_WITH_TIMEOUT(!scroller->property("scrolling").toBool(), 10000);  // the glide to the end
    scroller->setProperty("following", false);
    scroller->setProperty("contentY", 2000);
    // Once the text item holds the lines on screen.
    const double top = 2000 - markdown->y();
    QTRY_VERIFY(edit->y() <= top && edit->y() + edit->height() >= top + scroller->height());
    // A drag over a few lines of the card.
    const QPoint from = scroller->mapToScene(QPointF(30, 40)).toPoint();
    const QPoint to = scroller->mapToScene(QPointF(200, 200)).toPoint();
    QTest::mousePress(shown.window.get(), Qt::LeftButton, {}, from);
    for (int step = 1; step <= 10; ++step)
      QTest::mouseMove(shown.window.get(), from + (to - from) * step / 10);
    QTest::mouseRelease(shown.window.get(), Qt::LeftButton, {}, to);
    const QString selected = edit->property("selectedText").toString();
    QVERIFY2(selected.count(QStringLiteral("Paragraph")) >= 2, qPrintable(selected));
    const QString marker = QRegularExpression(QStringLiteral("Paragraph \\d+ ")).match(selected).captured();
    // The copy the panel asks for on Ctrl+C, while the text item holds the
    // whole selection.
    QVERIFY(QMetaObject::invokeMethod(markdown, "copySelection"));
    const QString copied = QGuiApplication::clipboard()->text();
    QCOMPARE(copied, QString(selected).replace(QChar::ParagraphSeparator, QLatin1Char('\n')));

    scroller->setProperty("contentY", scroller->property("contentHeight").toDouble() - scroller->height());
    QTRY_VERIFY(!documentOf(markdown)->toPlainText().contains(marker));
    QVERIFY2(markdown->property("hasSelection").toBool(), "the panel still offers the copy");
    QGuiApplication::clipboard()->clear();
    QVERIFY(QMetaObject::invokeMethod(markdown, "copySelection"));
    QCOMPARE(QGuiApplication::clipboard()->text(), copied);
    QVERIFY(QMetaObject::invokeMethod(markdown, "deselect"));
    QVERIFY(!markdown->property("hasSelection").toBool());
  }

  // A long answer that arrives at once is written a slice a frame, however
  // the card scrolls after each: the code panels of the text still waiting
  // are not made meanwhile (each waits at the end of what is written, where
  // the card follows the end), nor are all of them made when the card hides.
  void longAnswerMakesOnlyThePanelsNearTheScreen() {
    ConversationViewModel conversation;
    ShownCard shown = showCard(conversation, 400);
    QVERIFY(shown.card);
    QQuickItem* markdown = shown.markdown;
    const auto panels = [&] {
      int n = 0;
      for (QQuickItem* child : markdown->childItems()) n += child->objectName() == QLatin1String("codePanel");
      return n;
    };
    QString answer;
    for (int i = 0; i < 2000; ++i)
      answer += QStringLiteral("Block %1:\n\n```text\ncode %1\nline two\n```\n\n").arg(i);
    auto* controller = markdown->property("controller").value<MarkdownViewController*>();
    QVERIFY(controller);
    int most = 0;
    int frames = 0;
    int updates = 0;
    int mostUpdates = 0;
    connect(shown.window.get(), &QQuickWindow::afterAnimating, this, [&] {
      most = std::max(most, panels());
      ++frames;
      updates = 0;
    });
    // A slice a frame, also while the card scrolls after what was written.
    connect(controller, &MarkdownViewController::documentUpdated, this,
            [&] { mostUpdates = std::max(mostUpdates, ++updates); });
    answerWith(conversation, answer);
    QVERIFY(waitRendered(markdown));
    QTRY_VERIFY(panels() > 0);
    most = std::max(most, panels());
    QVERIFY2(most < 15, qPrintable(QString::number(most)));
    QVERIFY(frames > 1);
    QCOMPARE(mostUpdates, 1);

    shown.card->setProperty("isResponseVisible", false);
    QTRY_VERIFY(!shown.card->isVisible());
    QTest::qWait(100);
    QVERIFY2(panels() < 15, qPrintable(QString::number(panels())));
  }
};

QTEST_MAIN(TestMarkdownView)
#include "tst_markdown_view.moc"
