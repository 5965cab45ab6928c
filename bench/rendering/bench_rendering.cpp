// Streams a long mixed answer through the parse path the prompt handler takes
// after each token (answer so far → segments) and prints the cost of one token
// at three answer lengths, beside a bare cmark-gfm parse of the same text.
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "MixedAnswer.h"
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
  Goals goals;
  run("mixed answer (prose, lists, tables, code blocks)", mixed, goals);
  Goals proseGoals;
  const QString prose = proseAnswer(total);
  if (qEnvironmentVariableIsSet("CN_BENCH_DUMP_PROSE")) {
    QFile out(qEnvironmentVariable("CN_BENCH_DUMP_PROSE"));
    if (out.open(QIODevice::WriteOnly)) out.write(prose.toUtf8());
  }
  run("prose and lists only", prose, proseGoals);
  std::printf("\ngoals for the mixed answer %s\n", goals.met ? "met" : "missed");
  return 0;
}
