// Transcription of 30 s of espeak speech through SpeechEngine against a bare
// whisper_full call on the same model file, samples and thread count, in
// the same run. Prints the real-time factor of each and their ratio (bare
// time / engine time; the goal is at least 0.95). Then a pass over the last
// 2 s of a 60 s and of a 600 s recording: ratio 600 s / 60 s, goal at most 1.5.
//
// usage: bench_dictation [--model FILE] [--state N] [--layers N] [--heads N]
//                        [--type f32|f16] [--threads N] [--runs N] [--fallbacks]
#include <whisper.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "dictation/SpeechEngine.h"

namespace {

// Waits at most 600000 ms. On a timeout or a nonzero exit code, it prints the tool's merged output
// and returns false.
bool run(const QString& program, const QStringList& args) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, args);
  if (!p.waitForFinished(600000) || p.exitCode() != 0) {
    std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), p.readAll().constData());
    return false;
  }
  return true;
}

// espeak-ng writes a WAV file, and sox turns it into raw 32-bit float mono at 16 kHz. The speech
// is then looped to exactly 30 s, or 480000 samples. Any failed step, or an empty file, gives an
// empty vector.
std::vector<float> thirtySecondsOfSpeech(const QString& dir) {
  const QString text = QStringLiteral(
      "The dictation engine turns speech into text while the user is still talking. "
      "Every second it decodes the recording so far, confirms the segments that no longer change, "
      "and shows the rest as a live hypothesis. The quick brown fox jumps over the lazy dog. "
      "One, two, three, four, five, six, seven, eight, nine, ten. "
      "This benchmark measures how much the engine's own machinery costs on top of the library.");
  const QString wav = dir + QStringLiteral("/speech.wav"), raw = dir + QStringLiteral("/speech.f32");
  if (!run(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), wav, text})) return {};
  if (!run(QStringLiteral("sox"),
           {wav, QStringLiteral("-r"), QStringLiteral("16000"), QStringLiteral("-c"), QStringLiteral("1"),
            QStringLiteral("-e"), QStringLiteral("floating-point"), QStringLiteral("-b"),
            QStringLiteral("32"), QStringLiteral("-t"), QStringLiteral("raw"), raw}))
    return {};
  QFile f(raw);
  if (!f.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = f.readAll();
  // Four bytes per float; a trailing partial float is dropped.
  std::vector<float> speech(size_t(bytes.size()) / 4);
  std::memcpy(speech.data(), bytes.constData(), speech.size() * 4);
  if (speech.empty()) return {};
  std::vector<float> samples(30 * 16000);
  // Speech shorter than 30 s starts over from its beginning; for example, with 12 s of speech,
  // sample 192000 is sample 0 again. Longer speech is cut off at 30 s.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = speech[i % speech.size()];
  return samples;
}

// Takes the upper middle value: index 2 for both 5 and 4 values. v must not be empty, and --runs
// is at least 1, so it never is.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // Turns off debug messages of the chatnivolt.speech category, so that only the report is
  // printed.
  QLoggingCategory::setFilterRules(QStringLiteral("chatnivolt.speech.debug=false"));
  QString model, type = QStringLiteral("f16");
  // The default thread count is half the ideal count, kept between 1 and 4: 12 processors give 6,
  // cut to 4; 1 processor gives 0, raised to 1.
  int state = 384, layers = 4, heads = 6, runs = 5, threads = qBound(1, QThread::idealThreadCount() / 2, 4);
  bool fallbacks = false;
  const QStringList args = app.arguments();
  for (int i = 1; i < args.size(); ++i) {
    const QString a = args[i];
    // next() steps past the value. A flag given last yields an empty string, which toInt turns
    // into 0.
    auto next = [&] { return i + 1 < args.size() ? args[++i] : QString(); };
    if (a == QLatin1String("--model"))
      model = next();
    else if (a == QLatin1String("--state"))
      state = next().toInt();
    else if (a == QLatin1String("--layers"))
      layers = next().toInt();
    else if (a == QLatin1String("--heads"))
      heads = next().toInt();
    else if (a == QLatin1String("--type"))
      type = next();
    else if (a == QLatin1String("--threads"))
      threads = next().toInt();
    else if (a == QLatin1String("--runs"))
      runs = qMax(1, next().toInt());
    else if (a == QLatin1String("--fallbacks"))
      fallbacks = true;
    else {
      // Any unknown argument prints the usage and exits with 2.
      std::fprintf(
          stderr,
          "usage: bench_dictation [--model FILE] [--state N] [--layers N] [--heads N] [--type f32|f16]\n"
          "                       [--threads N] [--runs N] [--fallbacks]\n");
      return 2;
    }
  }

  QTemporaryDir dir;
  // Without --model, the CN_MAKE_TINY_WHISPER tool writes a model of the requested state size,
  // layers, heads and type into the temporary folder.
  if (model.isEmpty()) {
    model = dir.filePath(QStringLiteral("model/ggml-model.bin"));
    QDir().mkpath(dir.filePath(QStringLiteral("model")));
    if (!run(QStringLiteral(CN_MAKE_TINY_WHISPER),
             {QStringLiteral("--out"), model, QStringLiteral("--state"), QString::number(state),
              QStringLiteral("--layers"), QString::number(layers), QStringLiteral("--heads"),
              QString::number(heads), QStringLiteral("--type"), type}))
      return 1;
    std::printf("model: random Whisper, state %d, %d layers, %d heads, %s\n", state, layers, heads,
                qPrintable(type));
  } else {
    std::printf("model: %s\n", qPrintable(model));
  }
  const std::vector<float> samples = thirtySecondsOfSpeech(dir.path());
  if (samples.empty()) return 1;
  const double audioSeconds = double(samples.size()) / 16000.0;

  SpeechEngine::Config config;
  config.verbose = false;
  config.logLevel = SpeechEngine::LogLevel::error;
  auto engine = SpeechEngine::create(config);
  if (!engine) return 1;
  engine->setThreadCount(threads);
  // The engine is given the folder that holds the model file, not the file path itself.
  engine->setModelFolder(QFileInfo(model).absolutePath());
  if (const auto e = engine->loadModels()) {
    std::fprintf(stderr, "load failed: %s\n", qPrintable(e->message));
    return 1;
  }

  // The decoding options of a dictation pass; the report callback lets every window run.
  DecodingOptions options;
  options.language = QStringLiteral("en");
  options.withoutTimestamps = true;
  options.wordTimestamps = true;
  options.skipSpecialTokens = true;
  options.suppressBlank = false;
  // --fallbacks turns on temperature retries on both sides: a count of 5 for the engine, and a 0.2
  // step for the bare call.
  options.temperatureFallbackCount = fallbacks ? 5 : 0;
  // reports adds up over every round, the warm-up included, so the report divides it by runs + 1.
  int reports = 0;
  const DecodingCallback callback = [&](const TranscriptionProgress&) -> std::optional<bool> {
    ++reports;
    return std::nullopt;
  };

  whisper_context_params cp = whisper_context_default_params();
  // The bare context runs on the CPU only.
  cp.use_gpu = false;
  std::unique_ptr<whisper_context, decltype(&whisper_free)> bare(
      whisper_init_from_file_with_params(QFile::encodeName(model).constData(), cp), &whisper_free);
  if (!bare) return 1;
  whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  p.n_threads = threads;
  p.language = "en";
  p.no_timestamps = false;  // as the engine decodes when word timings are asked for
  p.token_timestamps = true;
  p.print_special = false;
  p.print_progress = false;
  p.suppress_blank = false;
  // Temperature 0 with greedy sampling keeps the bare decode deterministic for the text
  // comparison.
  p.temperature = 0;
  p.temperature_inc = fallbacks ? 0.2f : 0.0f;

  std::vector<double> engineTimes, bareTimes;
  QString engineText, bareText;
  // Within each round, the engine and the bare call run back to back, so load from elsewhere hits
  // both alike. Round 0 is dropped, and the texts compared are those of the last round.
  for (int i = 0; i <= runs; ++i) {  // the first round warms up
    QElapsedTimer t;
    t.start();
    const auto r = engine->transcribe(samples, options, callback);
    const double e = double(t.nsecsElapsed()) / 1e9;
    if (!r.hasValue()) {
      std::fprintf(stderr, "engine failed: %s\n", qPrintable(r.error().message));
      return 1;
    }
    // Only the first result's text is kept for the comparison.
    engineText = r.value().first().text;
    t.restart();
    if (whisper_full(bare.get(), p, samples.data(), int(samples.size())) != 0) return 1;
    const double b = double(t.nsecsElapsed()) / 1e9;
    bareText.clear();
    // The bare text is the segment texts joined with nothing between them, cleared each round.
    for (int s = 0; s < whisper_full_n_segments(bare.get()); ++s)
      bareText += QString::fromUtf8(whisper_full_get_segment_text(bare.get(), s));
    if (i > 0) {
      engineTimes.push_back(e);
      bareTimes.push_back(b);
    }
  }
  const double engineMedian = median(engineTimes), bareMedian = median(bareTimes);
  std::printf("audio: %.1f s of espeak speech, %d threads, %d runs (median)\n", audioSeconds, threads, runs);
  std::printf("same text from both: %s\n", engineText == bareText ? "yes" : "no");
  // Integer division: reports per round, rounded down.
  std::printf("reports per run: %d\n", reports / (runs + 1));
  std::printf("SpeechEngine::transcribe  %.3f s  real-time factor %.4f\n", engineMedian,
              engineMedian / audioSeconds);
  std::printf("bare whisper_full         %.3f s  real-time factor %.4f\n", bareMedian,
              bareMedian / audioSeconds);
  // A ratio of 0.95 means the engine takes about 5% longer than the bare call.
  std::printf("ratio (bare / engine): %.3f  (goal >= 0.95)\n", bareMedian / engineMedian);

  // A live pass decodes only from the last confirmed point on: over the last
  // 2 s, its cost must not grow with the recording before that point.
  const auto tailPass = [&](int recordingSeconds) {
    // The recording repeats the 30 s of samples; for 600 s that is 9600000 samples, or 20 copies.
    std::vector<float> recording(size_t(recordingSeconds) * 16000);
    for (size_t i = 0; i < recording.size(); ++i) recording[i] = samples[i % samples.size()];
    DecodingOptions tail = options;
    // Decoding starts 2 s before the end: at 58 s for 60 s of audio, and at 598 s for 600 s.
    tail.clipTimestamps = {float(recordingSeconds - 2)};
    std::vector<double> times;
    for (int i = 0; i <= runs; ++i) {
      QElapsedTimer t;
      t.start();
      // A failed pass returns -1, which is checked once both passes are done.
      if (!engine->transcribe(recording, tail, callback).hasValue()) return -1.0;
      if (i > 0) times.push_back(double(t.nsecsElapsed()) / 1e9);
    }
    return median(times);
  };
  const double at60 = tailPass(60), at600 = tailPass(600);
  if (at60 < 0 || at600 < 0) return 1;
  std::printf("pass over the last 2 s at 60 s of audio   %.3f s\n", at60);
  std::printf("pass over the last 2 s at 600 s of audio  %.3f s\n", at600);
  // A ratio near 1 means the cost of the pass does not depend on the audio before the clip point.
  std::printf("ratio (600 s / 60 s): %.3f  (goal <= 1.5)\n", at600 / at60);
  return 0;
}
