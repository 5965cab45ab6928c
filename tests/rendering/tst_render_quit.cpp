// Quitting stops renders under way. That is for good, so these cases have a
// process of their own, in this order.
#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <atomic>

#include "rendering/MarkdownAttributedStringParser.h"
#include "rendering/ResponseParsingTask.h"

namespace {
// Paragraphs, each a top-level block.
QString paragraphs(int count) {
  QString s;
  for (int i = 0; i < count; ++i) s += QStringLiteral("Paragraph %1 with *emphasis* and `code`.\n\n").arg(i);
  return s;
}

// Counts the paragraphs it renders; at the tenth, asks the program to quit
// and goes on once quitting has begun.
class QuittingParser : public MarkdownAttributedStringParser {
 public:
  QuittingParser() : MarkdownAttributedStringParser(false) {}
  AttributedString visitParagraph(const MarkdownNode& n) const override {
    if (++rendered == 10) {
      QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
      while (!ResponseParsingTask::stopping()) QThread::yieldCurrentThread();
    }
    return MarkdownAttributedStringParser::visitParagraph(n);
  }
  mutable std::atomic<int> rendered{0};
};
}  // namespace

class TestRenderQuit : public QObject {
  Q_OBJECT
 private slots:
  // Quitting while a rendering thread renders a long answer: the render
  // stops at its next block, the event loop and the thread end.
  void quitDuringALongRender() {
    auto* parser = new QuittingParser;
    ResponseParsingTask task{std::unique_ptr<MarkdownAttributedStringParser>(parser)};
    const QString answer = paragraphs(20000);
    QObject context;
    context.moveToThread(ResponseParsingTask::startRenderingThread(QStringLiteral("rendering")));
    QList<ParserResult> results;
    std::atomic<bool> done{false};
    QMetaObject::invokeMethod(
        &context,
        [&] {
          results = task.parserResults(answer);
          done = true;
        },
        Qt::QueuedConnection);
    QCoreApplication::exec();
    QVERIFY(done);
    QCOMPARE(parser->rendered.load(), 10);
    QCOMPARE(results.size(), 1);
    QVERIFY(results.first().attributedString->string().startsWith(QStringLiteral("Paragraph 0 ")));
    QVERIFY(!results.first().attributedString->string().contains(QStringLiteral("Paragraph 10 ")));
  }

  // Once quitting, a render begun afresh (a reference definition makes every
  // render start from the top) gives nothing.
  void renderAfterQuitting() {
    QVERIFY(ResponseParsingTask::stopping());
    ResponseParsingTask task(false);
    QVERIFY(task.parserResults(QStringLiteral("[a]: http://a.org\n\n") + paragraphs(100)).isEmpty());
    QVERIFY(task.parserResults(paragraphs(100)).isEmpty());
  }
};

QTEST_MAIN(TestRenderQuit)
#include "tst_render_quit.moc"
