// Streams a long mixed answer through the parsing task after each token
// (answer so far → segments) and prints the cost of one token at three answer
// lengths, beside a bare cmark-gfm parse of the same text. Then streams an
// answer of each shape through the prompt handler and the view's rendering
// worker, paced as a fast model sends it, and prints the CPU of the whole
// process for the whole answer beside a bare cmark-gfm parse of the final text.
// Then renders hostile documents (nesting thousands deep, megabytes of code)
// at growing sizes and prints how their cost grows with their size.
//
// Goals, which the exit status follows: in the streams through the parsing
// task, a token costs about as much at 100 KB as at 1 KB (at most 3 times),
// and the whole answer takes under 2 s of CPU. The ratios to one cmark-gfm
// parse are printed for comparison only: the peer parses once, a streaming
// renderer after each of thousands of tokens.
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "AnswerShapes.h"
#include "HostileDocuments.h"
#include "MixedAnswer.h"
#include "conversation/SendNivoltPromptHandler.h"
#include "markdownview/MarkdownRenderWorker.h"
#include "markdownview/MarkdownRenderer.h"
#include "rendering/MarkdownTree.h"
#include "rendering/ResponseParsingTask.h"

namespace {

// Prose and lists only: the whole answer is one long text segment.
QString proseAnswer(int targetChars) {
  const QStringList words =
      QStringLiteral(
          "the reader keeps *parsed* rows in memory so that later lookups are **cheap** and "
          "`reload` refreshes them when the input changes on disk")
          .split(QLatin1Char(' '));
  QString out;
  for (int i = 0; out.size() < targetChars; ++i) {
    QString para;
    for (int w = 0; w < 40; ++w) para += words[(i * 7 + w * 3) % words.size()] + QLatin1Char(' ');
    out += i % 5 == 0 ? QStringLiteral("- ") + para + QStringLiteral("\n- another item\n\n")
                      : para + QStringLiteral("\n\n");
  }
  return out.left(targetChars);
}

double cpuSeconds() { return double(std::clock()) / CLOCKS_PER_SEC; }

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Goals {
  bool met = true;
};

// Streams `answer` and prints the cost of a token at 1, 10 and 100 KB.
void run(const char* title, const QString& answer, Goals& goals) {
  const int marks[] = {1024, 10 * 1024, 100 * 1024};
  const int window = 256;  // tokens measured before each mark

  ResponseParsingTask task(true);
  std::vector<double> tokenUs[3], cmarkUs[3];
  qsizetype segmentsAt[3] = {0, 0, 0};
  QString textAt[3];
  QElapsedTimer timer;
  double parseCpu = 0;
  // The answer grows in place, as the prompt handler's does, and the
  // previous segments stay alive until the new ones replace them.
  QString soFar;
  QList<ParserResult> previous;
  for (qsizetype at = 0; at < answer.size(); at += 4) {
    soFar += QStringView(answer).mid(at, 4);
    int mark = -1;
    for (int m = 0; m < 3; ++m) {
      if (soFar.size() > marks[m] - window * 4 && soFar.size() <= marks[m]) mark = m;
    }
    const double c0 = cpuSeconds();
    timer.start();
    const QList<ParserResult> segments = task.parserResults(soFar);
    const double us = timer.nsecsElapsed() / 1000.0;
    parseCpu += cpuSeconds() - c0;
    if (segments.isEmpty() && !soFar.trimmed().isEmpty()) {
      std::fprintf(stderr, "no segments at %lld characters\n", qlonglong(soFar.size()));
      goals.met = false;
      return;
    }
    previous = segments;
    if (mark >= 0) {
      tokenUs[mark].push_back(us);
      segmentsAt[mark] = segments.size();
      textAt[mark] = soFar;
    }
  }
  // The peer: re-parsing the whole answer with bare cmark-gfm after every
  // token, as a renderer without a cache must at least do. Sampled every
  // 32nd token, so it stays quick to measure.
  double cmarkWholeCpu = 0;
  for (qsizetype end = 4 * 16; end <= answer.size(); end += 4 * 32) {
    const QString text = answer.left(end);
    const double c0 = cpuSeconds();
    const MarkdownDocument doc(text);
    cmarkWholeCpu += (cpuSeconds() - c0) * 32;
  }
  // The floor: a bare cmark-gfm parse of the answer at each mark.
  for (int m = 0; m < 3; ++m) {
    for (int i = 0; i < 32; ++i) {
      timer.start();
      const MarkdownDocument doc(textAt[m]);
      cmarkUs[m].push_back(timer.nsecsElapsed() / 1000.0);
    }
  }
  if (qEnvironmentVariableIsSet("CN_BENCH_DETAIL")) {
    for (int m = 0; m < 3; ++m) {
      std::vector<double> v = tokenUs[m];
      std::sort(v.begin(), v.end());
      double sum = 0;
      for (double x : v) sum += x;
      std::printf("mark %d: mean %.1f p90 %.1f max %.1f\n", m, sum / v.size(), v[v.size() * 9 / 10],
                  v.back());
    }
  }

  std::printf("\n%s: %lld characters in 4-character tokens\n", title, qlonglong(answer.size()));
  std::printf("%-10s %10s %18s %18s %10s\n", "length", "segments", "token median (us)", "cmark parse (us)",
              "ratio");
  for (int m = 0; m < 3; ++m) {
    const double t = median(tokenUs[m]);
    const double c = median(cmarkUs[m]);
    std::printf("%-10s %10lld %18.1f %18.1f %10.2f\n",
                qPrintable(QStringLiteral("%1 KB").arg(marks[m] / 1024)), qlonglong(segmentsAt[m]), t, c,
                c > 0 ? t / c : 0.0);
  }
  const double growth = median(tokenUs[2]) / std::max(1.0, median(tokenUs[0]));
  std::printf("token cost at 100 KB / at 1 KB: %.2f (goal <= 3)\n", growth);
  std::printf(
      "CPU for the whole answer: %.2f s (goal < 2 s); bare cmark-gfm parse after every token: %.2f s "
      "(ratio %.2f)\n",
      parseCpu, cmarkWholeCpu, cmarkWholeCpu > 0 ? parseCpu / cmarkWholeCpu : 0.0);
  goals.met = goals.met && growth <= 3 && parseCpu < 2;
}

// Runs the event loop until `ms` have passed since `since`.
void runUntil(const QElapsedTimer& since, qint64 ms) {
  while (since.elapsed() < ms) {
    QEventLoop loop;
    QTimer::singleShot(int(std::max<qint64>(0, ms - since.elapsed())), &loop, &QEventLoop::quit);
    loop.exec();
  }
}

double threadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// One answer of a shape streamed as the program takes it: every token to the
// prompt handler (its row's segments wait for a reader, and the program has
// none) and to a view's rendering worker. Prints the CPU of the whole process
// and its ratio to one bare cmark-gfm parse of the final text.
void streamShape(const AnswerShape& shape, int size, int tokenChars, qint64 tokenMs) {
  const QString answer = shape.make(size);
  SendNivoltPromptHandler handler(QStringLiteral("1"));
  MarkdownRenderWorker* view = MarkdownRenderWorker::create();
  const MarkdownStyle style = [] {
    MarkdownStyle s;
    s.fonts = MarkdownStyle::defaultFonts();
    s.inlineCodeTint = QColor(0x00, 0x7a, 0xff);
    s.themeName = QStringLiteral("xcode");
    return s;
  }();
  quint64 last = 0;
  QObject::connect(view, &MarkdownRenderWorker::ready, view, [] {});
  const double cpu0 = cpuSeconds();
  const double gui0 = threadCpuMs();
  QElapsedTimer clock;
  clock.start();
  qint64 due = 0;
  std::shared_ptr<MessageRow> row;
  for (qsizetype at = 0; at < answer.size(); at += tokenChars) {
    row = handler.update(StreamNivoltMessageType::token(answer.mid(at, tokenChars)));
    last = view->request(row->contentType.text(), style, false);
    due += tokenMs;
    if (tokenMs > 0) {
      runUntil(clock, due);
    } else {
      QCoreApplication::processEvents();
    }
  }
  row = handler.settleAnswer();
  view->request(row->contentType.text(), style, true);
  quint64 got = 0;
  while (got <= last) {
    if (auto snapshot = view->take()) got = snapshot->serial;
    runUntil(clock, clock.elapsed() + 2);
  }
  const double cpu = cpuSeconds() - cpu0;
  const double gui = (threadCpuMs() - gui0) / 1000;
  view->deleteLater();
  // Read after the measurement, as no part of the program reads them.
  const qsizetype segments = row->contentType.attributedOutput().results.size();
  std::vector<double> cmark;
  for (int i = 0; i < 16; ++i) {
    const double c0 = threadCpuMs();
    const MarkdownDocument doc(answer);
    cmark.push_back((threadCpuMs() - c0) / 1000);
  }
  const double floor = median(cmark);
  const double ratio = cpu / std::max(1e-6, floor);
  std::printf("%-22s %6lld %8lld %9lld %12.3f %12.3f %14.4f %10.1f\n", shape.name, qlonglong(tokenMs),
              qlonglong(answer.size()), qlonglong(segments), cpu, gui, floor, ratio);
}

// CPU of this thread for a whole answer rendered at once, by the engine's
// renderer or the view's, each with a renderer of its own.
double renderCpuMs(const QString& markdown, bool view) {
  std::unique_ptr<ResponseParsingTask> task;
  if (view) {
    MarkdownStyle style;
    style.fonts = MarkdownStyle::defaultFonts();
    style.inlineCodeTint = QColor(0x00, 0x7a, 0xff);
    style.themeName = QStringLiteral("xcode");
    style.tableWidth = 560;
    task = std::make_unique<ResponseParsingTask>(
        std::make_unique<MarkdownRenderer>(style, MarkdownRenderer::makeHighlighter(style)));
  } else {
    task = std::make_unique<ResponseParsingTask>(false);
  }
  task->markdownParser();  // its highlighter made outside the measurement
  const double c0 = threadCpuMs();
  const QList<ParserResult> segments = task->parserResults(markdown, true);
  return threadCpuMs() - c0;
}

// Each hostile document at an eighth, a quarter, half and all of the size
// the tests render, through both renderers: cost per kilobyte should stay
// about the same (linear growth) whatever the nesting.
void hostileShapes() {
  // The highlighting engine loads once per thread.
  renderCpuMs(HostileDocuments::codeBlock(1000), false);
  renderCpuMs(HostileDocuments::codeBlock(1000), true);
  std::printf("\nhostile documents rendered whole, at growing sizes (CPU of the rendering thread)\n");
  std::printf("%-28s %8s %10s %12s %12s %14s %14s\n", "shape", "size", "chars", "engine ms", "view ms",
              "engine us/KB", "view us/KB");
  for (const HostileDocuments::Shape& shape : HostileDocuments::shapes()) {
    double firstPerKb[2] = {0, 0}, lastPerKb[2] = {0, 0};
    for (const int part : {8, 4, 2, 1}) {
      const int size = shape.size / part;
      const QString markdown = shape.make(size);
      const double kb = markdown.size() / 1024.0;
      const double engine = renderCpuMs(markdown, false);
      const double view = renderCpuMs(markdown, true);
      std::printf("%-28s %8d %10lld %12.1f %12.1f %14.1f %14.1f\n", shape.name, size,
                  qlonglong(markdown.size()), engine, view, 1000 * engine / kb, 1000 * view / kb);
      const double perKb[2] = {engine / kb, view / kb};
      for (int r = 0; r < 2; ++r) {
        if (part == 8) firstPerKb[r] = perKb[r];
        lastPerKb[r] = perKb[r];
      }
    }
    std::printf(
        "%-28s cost per KB at the largest / at the smallest: engine %.2f, view %.2f (linear: about 1)\n",
        shape.name, lastPerKb[0] / std::max(1e-9, firstPerKb[0]),
        lastPerKb[1] / std::max(1e-9, firstPerKb[1]));
  }
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QGuiApplication app(argc, argv);
  const int total = 100 * 1024;
  const QString mixed = sampleAnswer(total);
  if (qEnvironmentVariableIsSet("CN_BENCH_DUMP")) {
    QFile out(qEnvironmentVariable("CN_BENCH_DUMP"));
    if (out.open(QIODevice::WriteOnly)) out.write(mixed.toUtf8());
  }
  // CN_BENCH_SHAPE=name measures that shape alone, skipping the per-token table.
  const QString only = qEnvironmentVariable("CN_BENCH_SHAPE");
  bool tokensMet = true;
  if (only.isEmpty()) {
    Goals goals;
    run("mixed answer (prose, lists, tables, code blocks)", mixed, goals);
    Goals proseGoals;
    const QString prose = proseAnswer(total);
    if (qEnvironmentVariableIsSet("CN_BENCH_DUMP_PROSE")) {
      QFile out(qEnvironmentVariable("CN_BENCH_DUMP_PROSE"));
      if (out.open(QIODevice::WriteOnly)) out.write(prose.toUtf8());
    }
    run("prose and lists only", prose, proseGoals);
    std::printf("\ngoals for the mixed answer %s, for prose and lists %s\n", goals.met ? "met" : "missed",
                proseGoals.met ? "met" : "missed");
    tokensMet = goals.met && proseGoals.met;
  }

  const int tokenChars = 16;
  const qint64 tokenMs = qEnvironmentVariableIntValue("CN_BENCH_TOKEN_MS") > 0
                             ? qEnvironmentVariableIntValue("CN_BENCH_TOKEN_MS")
                             : 1;
  std::printf(
      "\neach shape at 100 KB in %d-character tokens through the prompt handler and a view's rendering "
      "worker: as fast as they come (0 ms apart), and one every %lld ms\n",
      tokenChars, qlonglong(tokenMs));
  std::printf("%-22s %6s %8s %9s %12s %12s %14s %10s\n", "shape", "ms", "chars", "segments", "process CPU s",
              "GUI CPU s", "cmark parse s", "ratio");
  for (const AnswerShape& shape : answerShapes()) {
    if (!only.isEmpty() && only != QLatin1String(shape.name)) continue;
    streamShape(shape, total, tokenChars, 0);
    streamShape(shape, total, tokenChars, tokenMs);
  }
  if (only.isEmpty()) hostileShapes();
  return tokensMet ? 0 : 1;
}
