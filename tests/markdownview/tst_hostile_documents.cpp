// Hostile documents: nesting thousands deep and megabytes of code. Both
// renderers (the engine's and the view's) finish them in seconds and show
// their text, however deep it sits.
#include <QSemaphore>
#include <QTest>
#include <memory>
#include <thread>

#include "HostileDocuments.h"
#include "markdownview/MarkdownRenderer.h"
#include "rendering/ResponseParsingTask.h"

namespace {

MarkdownStyle viewStyle() {
  MarkdownStyle s;
  s.fonts = MarkdownStyle::defaultFonts();
  s.inlineCodeTint = QColor(0xff, 0x3b, 0x30);
  s.themeName = QStringLiteral("xcode");
  s.tableWidth = 376;
  return s;
}

// The text of a whole answer rendered by the engine's renderer or the
// view's, or nothing when that takes longer than `seconds`: a renderer that
// hangs fails its case instead of the whole run (its thread is left behind).
std::optional<QString> renderedWithin(const QString& markdown, bool view, int seconds) {
  struct Job {
    QSemaphore finished;
    QString text;
  };
  auto job = std::make_shared<Job>();
  std::thread([job, markdown, view] {
    std::unique_ptr<ResponseParsingTask> task;
    if (view) {
      const MarkdownStyle style = viewStyle();
      task = std::make_unique<ResponseParsingTask>(
          std::make_unique<MarkdownRenderer>(style, MarkdownRenderer::makeHighlighter(style)));
    } else {
      task = std::make_unique<ResponseParsingTask>(false);
    }
    for (const ParserResult& r : task->parserResults(markdown, true))
      job->text += r.attributedString->string();
    job->finished.release();
  }).detach();
  if (!job->finished.tryAcquire(1, seconds * 1000)) return std::nullopt;
  return job->text;
}

}  // namespace

class TestHostileDocuments : public QObject {
  Q_OBJECT

 private slots:
  void renderInSecondsAndShowTheirText_data() {
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<QStringList>("shown");  // texts the rendering holds
    for (const HostileDocuments::Shape& shape : HostileDocuments::shapes()) {
      QStringList shown{QStringLiteral("deepest words")};
      if (QLatin1String(shape.name) == QLatin1String("indented list")) shown << QStringLiteral("level 1000");
      if (QLatin1String(shape.name) == QLatin1String("code block"))
        shown << QStringLiteral("def step_0(rows):");
      QTest::newRow(shape.name) << shape.make(shape.size) << shown;
    }
  }

  void renderInSecondsAndShowTheirText() {
    QFETCH(QString, markdown);
    QFETCH(QStringList, shown);
    for (const bool view : {false, true}) {
      // Generous: they take well under a second; before, minutes.
      const std::optional<QString> text = renderedWithin(markdown, view, 30);
      QVERIFY2(text, view ? "the view's renderer still runs after 30 s"
                          : "the engine's renderer still runs after 30 s");
      for (const QString& piece : shown)
        QVERIFY2(text->contains(piece),
                 qPrintable(QStringLiteral("%1 renderer: no \"%2\" in %3 characters: %4")
                                .arg(view ? "view" : "engine", piece)
                                .arg(text->size())
                                .arg(text->left(200))));
    }
  }
};

QTEST_MAIN(TestHostileDocuments)
#include "tst_hostile_documents.moc"
