// Local generation speed of the runner against llama-bench on the same model,
// threads and lengths, in the same run. Prints pieces per second after the
// prompt and the prompt time, with the ratios to llama-bench.
#include <TestSupport.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>

#include "local/LlamaActor.h"
#include "local/LlamaModel.h"
#include "local/LlamaRunner.h"

namespace {

constexpr int promptTokens = 512;
constexpr int generatedTokens = 128;
constexpr int rounds = 15;
// Prompt processing against llama-bench on the same model and threads.
constexpr double promptGoal = 0.97;

LlamaConfiguration configuration(int64_t maxTokenCount) {
  return LlamaConfiguration(1234, 40, 0.9f, 0, 0.2f, maxTokenCount, 2048, 1, 512, 5);
}

// The chat text the runner decodes for `prompt` (actor only).
QString formatted(LlamaRunner& runner, const QString& prompt) {
  auto history = runner.history();
  history.emplace_back(QStringLiteral("user"), prompt);
  return runner.model().applyChatTemplate(std::nullopt, history, true).value();
}

// A user prompt whose formatted chat text has exactly `tokens` tokens.
QString promptOfLength(const std::shared_ptr<LlamaRunner>& runner, int tokens) {
  return LlamaActor::shared().sync([&] {
    int words = tokens;
    for (int attempt = 0; attempt < 20; ++attempt) {
      QStringList list;
      for (int i = 0; i < words; ++i) list.append(QStringLiteral("a"));
      const QString prompt = list.join(QLatin1Char(' '));
      const int n = int(runner->model().tokenize(formatted(*runner, prompt), true).size());
      if (n == tokens) return prompt;
      words += tokens - n;
    }
    return QString();
  });
}

// Tokens per second of the runner's token loop once the prompt is decoded:
// from its first delivered piece to its last.
double loopRate(const std::shared_ptr<LlamaRunner>& runner, const QString& prompt) {
  return LlamaActor::shared().sync([&] {
    std::vector<std::pair<qint64, int>> marks;  // time, tokens so far
    QElapsedTimer timer;
    timer.start();
    const std::atomic<bool> cancelled{false};
    runner->run(
        formatted(*runner, prompt),
        [&](const QString&) {
          marks.emplace_back(timer.nsecsElapsed(), runner->model().generatedTokenAccount());
        },
        [] {}, cancelled);
    if (marks.size() < 2) return 0.0;
    return double(marks.back().second - marks.front().second) /
           (double(marks.back().first - marks.front().first) / 1e9);
  });
}

// Seconds the runner's model takes to decode the formatted prompt.
double promptSeconds(const std::shared_ptr<LlamaRunner>& runner, const QString& prompt) {
  return LlamaActor::shared().sync([&] {
    const QString text = formatted(*runner, prompt);
    QElapsedTimer timer;
    timer.start();
    runner->model().startPrompt(text);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    runner->model().clear();
    return seconds;
  });
}

// Seconds from start() to the stream's end, and the pieces it delivered.
std::pair<double, int> streamSeconds(const std::shared_ptr<LlamaRunner>& runner, const QString& prompt) {
  runner->stop();
  QElapsedTimer timer;
  timer.start();
  auto stream = runner->start(prompt);
  int pieces = 0;
  QEventLoop loop;
  QObject::connect(stream.get(), &LlamaStream::piece, &loop, [&] { ++pieces; });
  QObject::connect(stream.get(), &LlamaStream::finished, &loop, &QEventLoop::quit);
  QObject::connect(stream.get(), &LlamaStream::failed, &loop, [&](const GenerationFailure& f) {
    std::fprintf(stderr, "generation failed: %s\n", qPrintable(f.localizedDescription()));
    loop.quit();
  });
  loop.exec();
  return {double(timer.nsecsElapsed()) / 1e9, pieces};
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTemporaryDir dir;
  // A looping script keeps the answer from ending early; the work per token is
  // that of any model of this shape.
  const QString path = TestSupport::makeTinyGguf(
      dir.path(), QStringLiteral("bench.gguf"),
      {QStringLiteral("--embd"), QStringLiteral("768"), QStringLiteral("--layers"), QStringLiteral("12"),
       QStringLiteral("--heads"), QStringLiteral("12"), QStringLiteral("--ff"), QStringLiteral("2048"),
       QStringLiteral("--type"), QStringLiteral("f16"), QStringLiteral("--ctx"), QStringLiteral("2048"),
       QStringLiteral("--script-loop"), QStringLiteral("--script"), QStringLiteral("\u2581hello"),
       QStringLiteral("--script"), QStringLiteral("\u2581world")});
  if (path.isEmpty()) return 1;
  const int threads = LlamaModel::threadCount(QThread::idealThreadCount());

  // The runner's side: prompt decoding alone; the token loop after a short
  // prompt; and the same answer end to end through the stream (its prompt
  // time taken off).
  auto promptRunner = LlamaRunner::create(path, configuration(promptTokens + 1));
  const QString longPrompt = promptOfLength(promptRunner, promptTokens);
  const QString shortPrompt = QStringLiteral("Say hello.");
  const int shortTokens = LlamaActor::shared().sync([&] {
    return int(promptRunner->model().tokenize(formatted(*promptRunner, shortPrompt), true).size());
  });
  auto generationRunner = LlamaRunner::create(path, configuration(shortTokens + generatedTokens));
  promptSeconds(promptRunner, longPrompt);  // warm-up
  streamSeconds(generationRunner, shortPrompt);

  // Rounds alternate between llama-bench and the runner, so that load from
  // other processes hits both alike; the best round of each side counts.
  double peerPrompt = 0, peerGeneration = 0, ownPrompt = 0, ownGeneration = 0, ownStream = 0;
  for (int round = 0; round < rounds; ++round) {
    QProcess bench;
    bench.start(
        QStringLiteral(CN_LLAMA_BENCH),
        {QStringLiteral("-m"), path, QStringLiteral("-t"), QString::number(threads), QStringLiteral("-p"),
         QString::number(promptTokens), QStringLiteral("-n"), QString::number(generatedTokens),
         QStringLiteral("-r"), QStringLiteral("1"), QStringLiteral("-o"), QStringLiteral("json")});
    if (!bench.waitForFinished(600000) || bench.exitCode() != 0) {
      std::fprintf(stderr, "llama-bench failed: %s\n", bench.readAllStandardError().constData());
      return 1;
    }
    for (const QJsonValue& v : QJsonDocument::fromJson(bench.readAllStandardOutput()).array()) {
      const QJsonObject o = v.toObject();
      const double rate = o.value(QStringLiteral("avg_ts")).toDouble();
      if (o.value(QStringLiteral("n_prompt")).toInt() > 0)
        peerPrompt = std::max(peerPrompt, rate);
      else
        peerGeneration = std::max(peerGeneration, rate);
    }

    ownPrompt = std::max(ownPrompt, promptTokens / promptSeconds(promptRunner, longPrompt));
    ownGeneration = std::max(ownGeneration, loopRate(generationRunner, shortPrompt));
    generationRunner->stop();
    const double prompt = promptSeconds(generationRunner, shortPrompt);
    const auto [total, pieces] = streamSeconds(generationRunner, shortPrompt);
    if (pieces < 1) return 1;
    ownStream = std::max(ownStream, generatedTokens / (total - prompt));
  }

  QFile loadFile(QStringLiteral("/proc/loadavg"));
  const QByteArray load = loadFile.open(QIODevice::ReadOnly)
                              ? loadFile.readAll().split(' ').mid(0, 3).join(' ')
                              : QByteArray("?");
  std::printf("\nmachine: %d processors, %d threads, load average %s\n", QThread::idealThreadCount(), threads,
              load.constData());
  std::printf("model: about 100 M parameters, F16; prompt %d tokens, answer %d tokens; best of %d rounds\n",
              promptTokens, generatedTokens, rounds);
  std::printf("%-28s %12s %12s %8s\n", "", "runner", "llama-bench", "ratio");
  std::printf("%-28s %12.1f %12.1f %8.3f\n", "generation (pieces/s)", ownGeneration, peerGeneration,
              ownGeneration / peerGeneration);
  std::printf("%-28s %12.1f %12.1f %8.3f\n", "  end to end, via the stream", ownStream, peerGeneration,
              ownStream / peerGeneration);
  std::printf("%-28s %12.1f %12.1f %8.3f\n", "prompt (tokens/s)", ownPrompt, peerPrompt,
              ownPrompt / peerPrompt);
  std::printf("%-28s %12.1f %12.1f %8.3f\n", "prompt time (ms)", 1000.0 * promptTokens / ownPrompt,
              1000.0 * promptTokens / peerPrompt, peerPrompt / ownPrompt);
  const bool met = ownPrompt / peerPrompt >= promptGoal;
  std::printf("goal: prompt ratio at least %.2f: %s\n", promptGoal, met ? "met" : "NOT MET");
  return met ? 0 : 1;
}
