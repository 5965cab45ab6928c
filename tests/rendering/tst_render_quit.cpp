// Quitting stops renders under way. That is for good, so these cases have a
// process of their own, in this order; the cases of several quits each run in
// a child process.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "HostileDocuments.h"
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

// Asks the program to quit at its first paragraph, then holds the render for
// 15 s without looking at the stop, as a call into a library would.
class StuckParser : public MarkdownAttributedStringParser {
 public:
  StuckParser() : MarkdownAttributedStringParser(false) {}
  AttributedString visitParagraph(const MarkdownNode& n) const override {
    if (!asked.exchange(true)) {
      QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
      QThread::sleep(15);
    }
    return MarkdownAttributedStringParser::visitParagraph(n);
  }
  mutable std::atomic<bool> asked{false};
};

enum class QuitCase { insideABlock, stuckRender, megabytesOfCode };

// A child process: renders on a rendering thread, quits as the case says,
// prints what it saw and ends with its verdict (0: as it should be).
[[noreturn]] void quitInChild(QuitCase which) {
  std::unique_ptr<MarkdownAttributedStringParser> parser;
  QString answer;
  auto* counting = new QuittingParser;
  switch (which) {
    case QuitCase::insideABlock:
      // One top-level block: a quote of 20,000 paragraphs.
      parser.reset(counting);
      answer =
          QStringLiteral("> ") + paragraphs(20000).replace(QStringLiteral("\n\n"), QStringLiteral("\n>\n> "));
      break;
    case QuitCase::stuckRender:
      delete counting;
      parser = std::make_unique<StuckParser>();
      answer = paragraphs(10);
      break;
    case QuitCase::megabytesOfCode:
      delete counting;
      parser = std::make_unique<MarkdownAttributedStringParser>(false);
      answer = HostileDocuments::codeBlock(3400 * 1024);
      // Quits while the highlighter colours it.
      QTimer::singleShot(300, qApp, &QCoreApplication::quit);
      break;
  }
  ResponseParsingTask task{std::move(parser)};
  QElapsedTimer sinceQuit;
  QObject::connect(qApp, &QCoreApplication::aboutToQuit, [&] { sinceQuit.start(); });
  QThread* thread = ResponseParsingTask::startRenderingThread(QStringLiteral("rendering"));
  QObject context;
  context.moveToThread(thread);
  QMetaObject::invokeMethod(
      &context, [&] { task.parserResults(answer, true); }, Qt::QueuedConnection);
  QCoreApplication::exec();
  const qint64 quitMs = sinceQuit.elapsed();
  bool ok = quitMs < 5000;
  std::printf("quitting took %lld ms\n", qlonglong(quitMs));
  switch (which) {
    case QuitCase::insideABlock:
      std::printf("%d paragraphs rendered\n", counting->rendered.load());
      ok = ok && counting->rendered.load() < 100;
      break;
    case QuitCase::stuckRender:
      std::printf("render left running: %d\n", int(ResponseParsingTask::renderingLeftRunning()));
      ok = ok && ResponseParsingTask::renderingLeftRunning();
      break;
    case QuitCase::megabytesOfCode:
      ok = ok && thread->wait(QDeadlineTimer(5000));
      std::printf("the render ended %lld ms after the quit\n", qlonglong(sinceQuit.elapsed()));
      break;
  }
  std::fflush(stdout);
  // As the program does when a render is left running.
  std::_Exit(ok ? 0 : 1);
}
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

  // Quitting returns promptly whatever the rendering thread does: a render
  // stops inside a long block, and inside the colouring of megabytes of
  // code; one stuck where it never looks is left behind.
  void quittingDuringARenderReturnsPromptly_data() {
    QTest::addColumn<int>("which");
    QTest::newRow("inside a block") << int(QuitCase::insideABlock);
    QTest::newRow("stuck render") << int(QuitCase::stuckRender);
    QTest::newRow("megabytes of code") << int(QuitCase::megabytesOfCode);
  }
  void quittingDuringARenderReturnsPromptly() {
    QFETCH(int, which);
    if (qEnvironmentVariableIsSet("CN_QUIT_CHILD")) quitInChild(QuitCase(which));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("CN_QUIT_CHILD"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(
        QCoreApplication::applicationFilePath(),
        {QStringLiteral("quittingDuringARenderReturnsPromptly:") + QLatin1String(QTest::currentDataTag())});
    const bool finished = child.waitForFinished(60000);
    if (!finished) {
      child.kill();
      child.waitForFinished();
    }
    const QByteArray output = child.readAll();
    QVERIFY2(finished, "still quitting after 60 s:\n" + output);
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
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
