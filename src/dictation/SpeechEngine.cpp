/*
 * Runs speech recognition through a whisper.cpp library opened on first use, and also holds the
 * engine's catalogue rules, name helpers and text utilities. prewarmModels or loadModels reads the
 * model file from the folder given to setModelFolder and publishes a shared LoadedModel under
 * m_mutex. transcribe copies that pointer, so an unload during a pass leaves the pass its model.
 * Each pass takes a whisper state from the model's pool and runs whisper_full over the audio from
 * the clip start, handing one DecodeRun to every callback; it then turns segments and tokens into
 * a SpeechResult with times shifted back onto the whole recording. cancelTranscriptions bumps a
 * generation counter that each running pass compares against the value it started with.
 */
#include "dictation/SpeechEngine.h"

#include <ggml-backend.h>
#include <unistd.h>
#include <whisper.h>
#include <zlib.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <QtEndian>
#include <cmath>
#include <limits>
#include <mutex>

#include "platform/LazyLibrary.h"

// Category for the engine's own messages, which are written through log() at the end of this file.
Q_LOGGING_CATEGORY(lcSpeechEngine, "chatnivolt.speech")
// whisper.cpp's own chatter: quiet unless asked for.
Q_LOGGING_CATEGORY(lcWhisper, "chatnivolt.speech.whisper", QtInfoMsg)

QString speechModelStateName(SpeechModelState state) {
  switch (state) {
    case SpeechModelState::unloading:
      return QStringLiteral("unloading");
    case SpeechModelState::unloaded:
      return QStringLiteral("unloaded");
    case SpeechModelState::loading:
      return QStringLiteral("loading");
    case SpeechModelState::loaded:
      return QStringLiteral("loaded");
    case SpeechModelState::prewarming:
      return QStringLiteral("prewarming");
    case SpeechModelState::prewarmed:
      return QStringLiteral("prewarmed");
    case SpeechModelState::downloading:
      return QStringLiteral("downloading");
    case SpeechModelState::downloaded:
      return QStringLiteral("downloaded");
  }
  // Reached only for a value outside the listed enumerators, such as one cast from an integer.
  return QStringLiteral("unknown");
}

QString computeUnitsName(ComputeUnits units) {
  switch (units) {
    case ComputeUnits::cpuOnly:
      return QStringLiteral("cpuOnly");
    case ComputeUnits::cpuAndGPU:
      return QStringLiteral("cpuAndGPU");
    case ComputeUnits::all:
      return QStringLiteral("all");
    case ComputeUnits::cpuAndNeuralEngine:
      return QStringLiteral("cpuAndNeuralEngine");
    default:
      return QStringLiteral("unknown");
  }
}

namespace {

// whisper.cpp (with ggml), opened by the first engine made.
LazyLibrary& whisperLibrary() {
  // The function-local static is built on first use and shared by every engine in the process.
  static LazyLibrary library(CN_WHISPER_LIBRARY);
  return library;
}
// Every whisper.cpp and ggml call below goes through this macro, which hands fn to LAZY_CALL
// together with the shared library.
#define WHISPER(fn) LAZY_CALL(whisperLibrary(), fn)

// Wall-clock seconds with millisecond resolution; every timing in this file is a difference of two
// such values.
double now() { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }

// Blank lines are dropped. Errors become warnings, and everything else is logged at debug level,
// which lcWhisper hides by default because its threshold is info.
void whisperLog(ggml_log_level level, const char* text, void*) {
  QString line = QString::fromUtf8(text).trimmed();
  if (line.isEmpty()) return;
  if (level == GGML_LOG_LEVEL_ERROR)
    qCWarning(lcWhisper).noquote() << line;
  else
    qCDebug(lcWhisper).noquote() << line;
}

// Opens the library. The first successful call installs the log hook and loads all backends, but
// only if none are registered yet. Every call then reports whether at least one device exists.
bool backendsReady() {
  if (!whisperLibrary().open()) return false;
  static std::once_flag once;
  std::call_once(once, [] {
    WHISPER(whisper_log_set)(whisperLog, nullptr);
    if (WHISPER(ggml_backend_dev_count)() == 0) WHISPER(ggml_backend_load_all)();
  });
  return WHISPER(ggml_backend_dev_count)() > 0;
}

// The legacy ggml header, checked before whisper.cpp sizes anything from it.
bool plausibleModelFile(const QString& path, QString* why) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    *why = QStringLiteral("Could not open %1").arg(path);
    return false;
  }
  // Twelve 32-bit words in host byte order: the magic word followed by eleven header fields. A
  // short read fails the check just like a wrong magic word.
  qint32 header[12] = {};
  if (f.read(reinterpret_cast<char*>(header), sizeof header) != qint64(sizeof header) ||
      quint32(header[0]) != 0x67676d6cu) {
    *why = QStringLiteral("%1 is not a Whisper model file").arg(path);
    return false;
  }
  const qint32 nVocab = header[1], audioCtx = header[2], audioState = header[3], audioHead = header[4],
               audioLayer = header[5], textCtx = header[6], textState = header[7], textHead = header[8],
               textLayer = header[9], mels = header[10];
  // Each field must be positive, most have upper bounds, the text state must equal the audio
  // state, and the mel count must be 80 or 128.
  const bool sane = nVocab > 0 && nVocab <= 60000 && audioCtx > 0 && audioCtx <= 1500 && audioState > 0 &&
                    audioState <= 8192 && audioHead > 0 && audioLayer > 0 && audioLayer <= 64 &&
                    textCtx > 0 && textCtx <= 4096 && textState == audioState && textHead > 0 &&
                    textLayer > 0 && textLayer <= 64 && (mels == 80 || mels == 128);
  if (!sane) {
    *why = QStringLiteral("%1 holds an unusable model header").arg(path);
    return false;
  }
  // whisper.cpp takes a file without tensors for an empty model; the token
  // embedding alone sets a floor on the size of a whole one.
  const int ftype = header[11] % 1000;
  const double bytesPerWeight = ftype == 0 ? 4 : ftype == 1 ? 2 : 0.5;
  if (double(f.size()) < double(nVocab) * textState * bytesPerWeight) {
    *why = QStringLiteral("%1 is incomplete").arg(path);
    return false;
  }
  return true;
}

}  // namespace

// Owns one whisper context and a pool of idle decoding states. The destructor frees the states
// before the context they were made from.
struct SpeechEngine::LoadedModel {
  whisper_context* ctx = nullptr;
  QMutex mutex;
  std::vector<whisper_state*> idle;
  ~LoadedModel() {
    for (whisper_state* s : idle) WHISPER(whisper_free_state)(s);
    if (ctx) WHISPER(whisper_free)(ctx);
  }
  // Each transcription decodes with a state of its own, so several may run at once.
  whisper_state* take() {
    {
      QMutexLocker lock(&mutex);
      if (!idle.empty()) {
        whisper_state* s = idle.back();
        idle.pop_back();
        return s;
      }
    }
    // Created outside the lock, so a slow allocation never blocks callers that return states. It
    // may return null, and every caller checks for that.
    return WHISPER(whisper_init_state)(ctx);
  }
  // One idle state is kept for the next pass; states that only a burst of
  // concurrent passes needed are freed, not hoarded until the model unloads.
  void give(whisper_state* s) {
    {
      QMutexLocker lock(&mutex);
      // The pool never holds more than one idle state.
      if (idle.empty()) {
        idle.push_back(s);
        return;
      }
    }
    // Freed outside the lock, so other threads can take or give states in the meantime.
    WHISPER(whisper_free_state)(s);
  }
};

// The decoder thread count is fixed here for the engine's whole life.
SpeechEngine::SpeechEngine(const Config& config) : m_config(config) {
  // CHATNIVOLT_THREADS, when set, caps the decoding threads (tests give small counts).
  bool ok = false;
  const int asked = qEnvironmentVariableIntValue("CHATNIVOLT_THREADS", &ok);
  // For example, CHATNIVOLT_THREADS=2 gives 2. When the variable is unset, zero, negative or not a
  // number, the ideal count is clamped to 1..8, so 16 cores give 8.
  m_threads = ok && asked > 0 ? asked : qBound(1, QThread::idealThreadCount(), 8);
}

// Any pass still running against the old generation sees it change and stops.
SpeechEngine::~SpeechEngine() { cancelTranscriptions(); }

// The two failures give different messages, and error may be null. No engine is built unless a
// compute device exists.
std::shared_ptr<SpeechEngine> SpeechEngine::create(const Config& config, QString* error) {
  QString why;
  if (!whisperLibrary().open(&why)) {
    if (error) *error = QStringLiteral("whisper.cpp could not be loaded: ") + why;
    return nullptr;
  }
  if (!backendsReady()) {
    if (error) *error = QStringLiteral("No compute backend is available");
    return nullptr;
  }
  return std::shared_ptr<SpeechEngine>(new SpeechEngine(config));
}

// ---- catalogue ----

SpeechEngine::ModelSupport SpeechEngine::recommendedModels() {
  // Physical memory is pages × page size. If sysconf fails, 0 is passed, which disables every
  // listed size and picks tiny.
  const qint64 pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGE_SIZE);
  return recommendedModels(pages > 0 && pageSize > 0 ? pages * pageSize : 0, QThread::idealThreadCount());
}

// Example: 8 GiB with 4 cores disables only large-v2 and large-v3 and picks base. 4 GiB with 8
// cores also disables medium, medium.en and large-v3-turbo, and picks tiny.
SpeechEngine::ModelSupport SpeechEngine::recommendedModels(qint64 memoryBytes, int cores) {
  const double gib = double(memoryBytes) / (1024.0 * 1024.0 * 1024.0);
  ModelSupport s;
  auto disable = [&](std::initializer_list<const char*> sizes) {
    for (const char* size : sizes) s.disabled.append(QStringLiteral("openai_whisper-") + QLatin1String(size));
  };
  if (gib < 3) disable({"small", "small.en"});
  if (gib < 6) disable({"medium", "medium.en", "large-v3-turbo"});
  if (gib < 12 || cores < 4) disable({"large-v2", "large-v3"});
  s.defaultModel =
      gib >= 8 && cores >= 4 ? QStringLiteral("openai_whisper-base") : QStringLiteral("openai_whisper-tiny");
  return s;
}

// Passes straight through to the hub listing; no local filtering is done.
SpeechExpected<QStringList> SpeechEngine::fetchAvailableModels(const QString& repo,
                                                               const QStringList& matching) {
  return ModelHub::listVariants(repo, matching);
}

// Resolves to ChatNivolt/models inside the user's documents folder.
QString SpeechEngine::defaultDownloadBase() {
  return QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
      .filePath(QStringLiteral("ChatNivolt/models"));
}

// The unnamed bool argument is ignored. Without a downloadBase, the default folder is used.
SpeechExpected<QString> SpeechEngine::download(const QString& variant,
                                               const std::optional<QString>& downloadBase, bool,
                                               const QString& repo,
                                               const std::function<void(double)>& progress) {
  return ModelHub::downloadVariant(repo, variant, downloadBase.value_or(defaultDownloadBase()), progress);
}

// Keeps first-seen order. Trailing slashes are removed, and empty, dot-prefixed and repeated names
// are dropped. For example, {"tiny/", "tiny", ".cache", "/"} gives {"tiny"}.
QStringList SpeechEngine::formatModelFiles(const QStringList& names) {
  QStringList out;
  for (QString name : names) {
    while (name.endsWith(QLatin1Char('/'))) name.chop(1);
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')) || out.contains(name)) continue;
    out.append(name);
  }
  return out;
}

// Prefers ggml-model.bin, otherwise takes the first *.bin in name order. Returns an empty string
// when there is none, which both loaders report as "No model file".
QString SpeechEngine::modelFileIn(const QString& folder) {
  const QDir dir(folder);
  if (QFileInfo(dir.filePath(QStringLiteral("ggml-model.bin"))).isFile())
    return dir.filePath(QStringLiteral("ggml-model.bin"));
  const QStringList bins = dir.entryList({QStringLiteral("*.bin")}, QDir::Files, QDir::Name);
  return bins.isEmpty() ? QString() : dir.filePath(bins.first());
}

// ---- models ----

void SpeechEngine::setModelFolder(const QString& folder) {
  QMutexLocker lock(&m_mutex);
  m_modelFolder = folder;
}

QString SpeechEngine::modelFolder() const {
  QMutexLocker lock(&m_mutex);
  return m_modelFolder;
}

SpeechModelState SpeechEngine::modelState() const {
  QMutexLocker lock(&m_mutex);
  return m_state;
}

// True whenever any model is held, whether it came from a prewarm or a load.
bool SpeechEngine::supportsWordTimestamps() const {
  QMutexLocker lock(&m_mutex);
  return m_model != nullptr;
}

// Moves to prewarming, and every failure goes back to unloaded through fail. On success the new
// model replaces m_model, and the old one is freed once its last holder lets go.
std::optional<SpeechError> SpeechEngine::prewarmModels() {
  QString folder;
  {
    QMutexLocker lock(&m_mutex);
    folder = m_modelFolder;
    m_state = SpeechModelState::prewarming;
  }
  auto fail = [&](const QString& text) {
    QMutexLocker lock(&m_mutex);
    m_state = SpeechModelState::unloaded;
    return std::optional<SpeechError>(SpeechError{SpeechError::Kind::loadFailed, text});
  };
  // Only the folder is read under the lock, so file checks and model loading never hold m_mutex.
  const QString file = modelFileIn(folder);
  if (file.isEmpty()) return fail(QStringLiteral("No model file in %1").arg(folder));
  QString why;
  if (!plausibleModelFile(file, &why)) return fail(why);
  whisper_context_params cp = WHISPER(whisper_context_default_params)();
  // The model is loaded for the CPU only; loadModels does the same.
  cp.use_gpu = false;
  auto model = std::make_shared<LoadedModel>();
  model->ctx = WHISPER(whisper_init_from_file_with_params)(QFile::encodeName(file).constData(), cp);
  if (!model->ctx) return fail(QStringLiteral("Could not load the model at %1").arg(file));

  // One second of silence through encoder and decoder; the first token ends it.
  whisper_state* state = model->take();
  if (!state) return fail(QStringLiteral("Could not allocate the model's state"));
  whisper_full_params p = WHISPER(whisper_full_default_params)(WHISPER_SAMPLING_GREEDY);
  p.n_threads = m_threads;
  p.no_timestamps = true;
  p.single_segment = true;
  p.print_progress = false;
  p.print_realtime = false;
  p.temperature_inc = 0;
  // This captureless lambda converts to the plain function pointer whisper.cpp expects. Forcing
  // end-of-text at every step ends each decode at its first token.
  p.logits_filter_callback = [](whisper_context* ctx, whisper_state*, const whisper_token_data*, int,
                                float* logits, void*) {
    const int eot = WHISPER(whisper_token_eot)(ctx), n = WHISPER(whisper_n_vocab)(ctx);
    for (int i = 0; i < n; ++i) logits[i] = i == eot ? 0.0f : -INFINITY;
  };
  // WHISPER_SAMPLE_RATE zero samples make exactly one second of silence.
  const std::vector<float> silence(WHISPER_SAMPLE_RATE, 0.0f);
  const int rc = WHISPER(whisper_full_with_state)(model->ctx, state, p, silence.data(), int(silence.size()));
  model->give(state);
  if (rc != 0) return fail(QStringLiteral("The model could not decode (%1)").arg(rc));
  QMutexLocker lock(&m_mutex);
  m_model = model;
  m_loadedFile = file;
  m_state = SpeechModelState::prewarmed;
  return std::nullopt;
}

// The bool argument is ignored. If the folder still resolves to the file already held, only the
// state changes. m_model is replaced only when a new context loads.
std::optional<SpeechError> SpeechEngine::loadModels(bool) {
  QString folder, loaded;
  {
    QMutexLocker lock(&m_mutex);
    folder = m_modelFolder;
    loaded = m_model ? m_loadedFile : QString();
    m_state = SpeechModelState::loading;
  }
  const QString file = modelFileIn(folder);
  if (!loaded.isEmpty() && loaded == file) {  // kept from the prewarm
    QMutexLocker lock(&m_mutex);
    m_state = SpeechModelState::loaded;
    return std::nullopt;
  }
  QString why;
  auto model = std::make_shared<LoadedModel>();
  // A failed plausibility check fills why and leaves ctx null. A plausible file that whisper.cpp
  // rejects leaves why empty, which produces the generic message below.
  if (!file.isEmpty() && plausibleModelFile(file, &why)) {
    whisper_context_params cp = WHISPER(whisper_context_default_params)();
    cp.use_gpu = false;
    model->ctx = WHISPER(whisper_init_from_file_with_params)(QFile::encodeName(file).constData(), cp);
  } else if (file.isEmpty()) {
    why = QStringLiteral("No model file in %1").arg(folder);
  }
  QMutexLocker lock(&m_mutex);
  if (!model->ctx) {
    m_state = SpeechModelState::unloaded;
    return SpeechError{SpeechError::Kind::loadFailed,
                       why.isEmpty() ? QStringLiteral("Could not load the model at %1").arg(file) : why};
  }
  m_model = model;
  m_loadedFile = file;
  m_state = SpeechModelState::loaded;
  return std::nullopt;
}

// Drops only the engine's reference; a running transcription keeps its own copy until it returns.
void SpeechEngine::unloadModels() {
  QMutexLocker lock(&m_mutex);
  m_model.reset();
  m_loadedFile.clear();
  m_state = SpeechModelState::unloaded;
}

// Maps each full language name to its code for ids 0 through the highest id inclusive. The map is
// empty when the library cannot be opened.
QMap<QString, QString> SpeechEngine::languages() {
  QMap<QString, QString> table;
  if (!whisperLibrary().open()) return table;
  for (int id = 0; id <= WHISPER(whisper_lang_max_id)(); ++id) {
    const char* name = WHISPER(whisper_lang_str_full)(id);
    const char* code = WHISPER(whisper_lang_str)(id);
    if (name && code) table.insert(QString::fromUtf8(name), QString::fromUtf8(code));
  }
  return table;
}

QString SpeechEngine::defaultLanguageCode() { return QStringLiteral("en"); }

// ---- audio ----

bool SpeechEngine::isVoiceDetected(const QVector<float>& relativeEnergy, float nextBufferSeconds,
                                   float silenceThreshold) {
  // A hair below whole buffers, so that 1.1 s means 11 buffers despite float rounding.
  const qsizetype buffers = qsizetype(
      std::ceil(double(nextBufferSeconds) * AudioRecorder::sampleRate / AudioRecorder::bufferSamples - 1e-4));
  // Only the last `buffers` entries are checked, or all of them when fewer exist. Zero seconds
  // gives zero buffers, and so false. A value exactly equal to the threshold does not count as
  // voice.
  const qsizetype from = qMax<qsizetype>(0, relativeEnergy.size() - buffers);
  for (qsizetype i = from; i < relativeEnergy.size(); ++i)
    if (relativeEnergy[i] > silenceThreshold) return true;
  return false;
}

// ---- transcription ----

namespace {

// Per-pass state shared with every callback through user_data. It lives on transcribe's stack, so
// it is valid only while whisper_full_with_state runs.
struct DecodeRun {
  const SpeechEngine* engine = nullptr;
  const DecodingOptions* options = nullptr;
  const DecodingCallback* callback = nullptr;
  // Points to the engine's counter; the pass stops once the counter differs from startGeneration.
  const std::atomic<int>* abortGeneration = nullptr;
  int startGeneration = 0;
  int eot = 0;
  int nVocab = 0;
  // Starts at -1, so the first encoder run numbers its window 0.
  int windowId = -1;
  int fallbacks = 0;
  // -1 makes the first step of a window count as new.
  int lastStep = -1;
  bool stopWindow = false;
  int encoderRuns = 0;
  int decodingLoops = 0;
  TranscriptionTimings timings;
  std::optional<double> firstEncoderStart;
  // whisper.cpp filters the logits of its decoders on several threads at once.
  QMutex mutex;

  bool aborted() const { return abortGeneration->load() != startGeneration; }
};

// Leaves only the chosen token finite, so sampling can pick nothing else.
void forceToken(float* logits, int nVocab, int token) {
  for (int i = 0; i < nVocab; ++i) logits[i] = i == token ? 0.0f : -INFINITY;
}

// n is the number of tokens decoded so far in the current attempt. Several decoders may call with
// the same n, so only the first call for a new n reports progress.
void onLogits(whisper_context* ctx, whisper_state*, const whisper_token_data* tokens, int n, float* logits,
              void* data) {
  auto& run = *static_cast<DecodeRun*>(data);
  QMutexLocker lock(&run.mutex);
  // Called once per decoder and step; the first call of a step reports it.
  if (n != run.lastStep) {
    // n falling back to 0 after progress means the window is being retried. For example, with
    // temperature 0 and an increment of 0.2, the first retry reports 0.2.
    if (n == 0 && run.lastStep > 0) {  // a new attempt at a higher temperature
      ++run.fallbacks;
      run.stopWindow = false;
    }
    run.lastStep = n;
    // A report is built only past step 0 and only for a callable callback. Ids below eot form the
    // text, and all n tokens count toward avgLogprob.
    if (n > 0 && run.callback && *run.callback) {
      TranscriptionProgress report;
      QByteArray text;
      double logprobSum = 0;
      for (int i = 0; i < n; ++i) {
        logprobSum += tokens[i].plog;
        if (tokens[i].id < run.eot) {
          text += WHISPER(whisper_token_to_str)(ctx, tokens[i].id);
          report.tokens.append(tokens[i].id);
        }
      }
      report.text = QString::fromUtf8(text);
      report.avgLogprob = float(logprobSum / n);
      report.windowId = run.windowId;
      report.fallbacks = run.fallbacks;
      report.temperature =
          run.options->temperature + float(run.fallbacks) * run.options->temperatureIncrementOnFallback;
      ++run.decodingLoops;
      if (run.timings.firstTokenTime == 0) run.timings.firstTokenTime = now();
      report.timings = run.timings;
      report.timings.totalDecodingLoops = run.decodingLoops;
      report.timings.totalEncodingRuns = run.encoderRuns;
      const std::optional<bool> answer = (*run.callback)(report);
      // Only an explicit false stops the window; nullopt or true lets decoding go on. The stop
      // lasts until the next attempt or window.
      if (answer.has_value() && !*answer) run.stopWindow = true;
    }
  }
  // Stop, abort and length limit take precedence over prefix tokens. For example, with
  // sampleLength 100, end-of-text is forced at step 100. Negative or out-of-range prefix entries
  // leave the logits alone.
  const QVector<int>& prefix = run.options->prefixTokens;
  if (run.stopWindow || run.aborted() || n >= run.options->sampleLength)
    forceToken(logits, run.nVocab, run.eot);
  else if (n < prefix.size() && prefix[n] >= 0 && prefix[n] < run.nVocab)
    forceToken(logits, run.nVocab, prefix[n]);
}

// Runs once per audio window and resets the per-window counters before the window's first decode
// step.
bool onEncoderBegin(whisper_context*, whisper_state*, void* data) {
  auto& run = *static_cast<DecodeRun*>(data);
  QMutexLocker lock(&run.mutex);
  ++run.windowId;
  ++run.encoderRuns;
  run.fallbacks = 0;
  run.lastStep = -1;
  run.stopWindow = false;
  if (!run.firstEncoderStart) run.firstEncoderStart = now();
  // Returning false ends whisper_full as if the audio had ended.
  return !run.aborted();
}

// Polled by whisper.cpp during computation; returning true stops it.
bool onAbort(void* data) { return static_cast<DecodeRun*>(data)->aborted(); }

// Logs only when verbose. Times are centiseconds relative to the clip start, so 1234 prints as
// 12.34.
void onNewSegment(whisper_context*, whisper_state* state, int nNew, void* data) {
  auto& run = *static_cast<DecodeRun*>(data);
  if (!run.options->verbose) return;
  const int total = WHISPER(whisper_full_n_segments_from_state)(state);
  for (int i = total - nNew; i < total; ++i)
    run.engine->log(
        QStringLiteral("[%1 --> %2] %3")
            .arg(double(WHISPER(whisper_full_get_segment_t0_from_state)(state, i)) / 100.0, 0, 'f', 2)
            .arg(double(WHISPER(whisper_full_get_segment_t1_from_state)(state, i)) / 100.0, 0, 'f', 2)
            .arg(QString::fromUtf8(WHISPER(whisper_full_get_segment_text_from_state)(state, i))),
        SpeechEngine::LogLevel::debug);
}

void onProgress(whisper_context*, whisper_state*, int progress, void* data) {
  auto& run = *static_cast<DecodeRun*>(data);
  if (run.options->verbose)
    run.engine->log(QStringLiteral("Transcription progress %1%").arg(progress),
                    SpeechEngine::LogLevel::debug);
}

}  // namespace

// The model pointer is copied under the lock and used without it. The generation is read at the
// start, so a cancel issued earlier has no effect on this pass.
SpeechExpected<QList<SpeechResult>> SpeechEngine::transcribe(const std::vector<float>& samples,
                                                             const DecodingOptions& options,
                                                             const DecodingCallback& callback) {
  std::shared_ptr<LoadedModel> model;
  {
    QMutexLocker lock(&m_mutex);
    model = m_model;
  }
  if (!model)
    return SpeechError{SpeechError::Kind::modelsUnavailable, QStringLiteral("Models are unavailable")};

  DecodeRun run;
  run.engine = this;
  run.options = &options;
  run.callback = &callback;
  run.abortGeneration = &m_abortGeneration;
  run.startGeneration = m_abortGeneration.load();
  run.eot = WHISPER(whisper_token_eot)(model->ctx);
  run.nVocab = WHISPER(whisper_n_vocab)(model->ctx);
  run.timings.pipelineStart = now();

  // Example of the early exit: with 5.0 s of audio and a clip start of 4.995, 4.995 + 0.01 ≥ 5.0,
  // so an empty result carrying only seekTime and timings is returned.
  const float duration = float(samples.size()) / float(WHISPER_SAMPLE_RATE);
  const float clipStart =
      options.clipTimestamps.isEmpty() ? 0.0f : qMax(0.0f, options.clipTimestamps.first());
  // Must outlive the call, because p.language points into this buffer.
  const QByteArray language = options.language.toUtf8();
  SpeechResult result;
  result.language = options.language;
  result.seekTime = clipStart;
  if (clipStart + 0.01f >= duration) {  // nothing left to decode
    result.timings = run.timings;
    return QList<SpeechResult>{result};
  }

  whisper_full_params p = WHISPER(whisper_full_default_params)(WHISPER_SAMPLING_GREEDY);
  p.n_threads = m_threads;
  // whisper.cpp computes the spectrogram of all it is handed, offset or not,
  // so it gets only the audio from the clip start on: a pass then costs the
  // same at minute ten as at minute one. Its times are relative to that start.
  const size_t firstSample = std::min(samples.size(), size_t(clipStart * float(WHISPER_SAMPLE_RATE)));
  // Taken from the whole sample index, so the offset matches the audio actually handed over. For
  // example, a clip start of 2.5 gives sample 40000 and an offset of exactly 2.5.
  const float clipOffset = float(firstSample) / float(WHISPER_SAMPLE_RATE);
  // Zero because the audio is already trimmed to the clip start.
  p.offset_ms = 0;
  p.translate = options.task == DecodingTask::translate;
  // Word timings come from the timestamp tokens, so those stay on for them.
  p.no_timestamps = options.withoutTimestamps && !options.wordTimestamps;
  p.token_timestamps = options.wordTimestamps;
  p.print_special = !options.skipSpecialTokens;
  p.print_progress = false;
  p.print_realtime = false;
  p.print_timestamps = false;
  p.language = language.constData();
  p.detect_language = options.detectLanguage.value_or(false);
  p.suppress_blank = options.suppressBlank;
  p.temperature = options.temperature;
  // A fallback count of zero disables retries; any positive count enables the increment, and the
  // count's value is not used beyond that.
  p.temperature_inc = options.temperatureFallbackCount > 0 ? options.temperatureIncrementOnFallback : 0.0f;
  if (options.maxInitialTimestamp) p.max_initial_ts = *options.maxInitialTimestamp;
  p.entropy_thold = options.compressionRatioThreshold.value_or(1e9f);
  p.logprob_thold = options.logProbThreshold.value_or(-1e9f);
  p.no_speech_thold = options.noSpeechThreshold.value_or(1.0f);
  // Kept in scope until decoding ends, because p.prompt_tokens points into it.
  const std::vector<whisper_token> prompt(options.promptTokens.begin(), options.promptTokens.end());
  if (!prompt.empty()) {
    p.prompt_tokens = prompt.data();
    p.prompt_n_tokens = int(prompt.size());
  }
  // Every callback receives the same DecodeRun, which is why its shared fields sit behind
  // run.mutex.
  p.logits_filter_callback = onLogits;
  p.logits_filter_callback_user_data = &run;
  p.encoder_begin_callback = onEncoderBegin;
  p.encoder_begin_callback_user_data = &run;
  p.abort_callback = onAbort;
  p.abort_callback_user_data = &run;
  p.new_segment_callback = onNewSegment;
  p.new_segment_callback_user_data = &run;
  p.progress_callback = onProgress;
  p.progress_callback_user_data = &run;

  // From here on, every exit path gives the state back to the pool.
  whisper_state* state = model->take();
  if (!state)
    return SpeechError{SpeechError::Kind::transcriptionFailed,
                       QStringLiteral("Could not allocate the model's state")};
  const int rc = WHISPER(whisper_full_with_state)(model->ctx, state, p, samples.data() + firstSample,
                                                  int(samples.size() - firstSample));
  // Taken before the results are built, so conversion time stays out of the timings.
  const double end = now();
  // Cancellation is checked first, so a cancelled pass reports cancelled even when whisper.cpp
  // also returned an error code.
  if (run.aborted()) {
    model->give(state);
    return SpeechError{SpeechError::Kind::cancelled, QStringLiteral("Transcription was cancelled")};
  }
  if (rc != 0) {
    model->give(state);
    return SpeechError{SpeechError::Kind::transcriptionFailed,
                       QStringLiteral("Transcription failed (%1)").arg(rc)};
  }

  // Converts clip-relative centiseconds to seconds on the whole recording, clamped to [0,
  // duration]. For example, an offset of 2.5 with 150 gives 4.0.
  auto clampTime = [&](int64_t centiseconds) {
    return qBound(0.0f, clipOffset + float(centiseconds) / 100.0f, duration);
  };
  // Puts seek on the whole recording in centiseconds; for example, 2.5 s becomes 250 plus the
  // segment's t0.
  const int64_t offsetCentiseconds = int64_t(std::llround(double(clipOffset) * 100.0));
  const int nSegments = WHISPER(whisper_full_n_segments_from_state)(state);
  for (int i = 0; i < nSegments; ++i) {
    SpeechSegment segment;
    segment.id = i;
    segment.seek = int(offsetCentiseconds + WHISPER(whisper_full_get_segment_t0_from_state)(state, i));
    segment.start = clampTime(WHISPER(whisper_full_get_segment_t0_from_state)(state, i));
    segment.end = clampTime(WHISPER(whisper_full_get_segment_t1_from_state)(state, i));
    segment.text = QString::fromUtf8(WHISPER(whisper_full_get_segment_text_from_state)(state, i));
    segment.noSpeechProb = WHISPER(whisper_full_get_segment_no_speech_prob_from_state)(state, i);
    double logprobSum = 0;
    const int nTokens = WHISPER(whisper_full_n_tokens_from_state)(state, i);
    TimedWord word;
    QByteArray wordBytes;
    int wordTokens = 0;
    float probabilitySum = 0;
    // A word's probability is the mean of its tokens' probabilities; for example, 0.9 and 0.7 give
    // 0.8.
    auto flush = [&] {
      if (wordTokens == 0) return;
      word.word = QString::fromUtf8(wordBytes);
      word.probability = probabilitySum / float(wordTokens);
      segment.words.append(word);
      word = TimedWord();
      wordBytes.clear();
      wordTokens = 0;
      probabilitySum = 0;
    };
    for (int t = 0; t < nTokens; ++t) {
      const whisper_token_data d = WHISPER(whisper_full_get_token_data_from_state)(state, i, t);
      segment.tokens.append(d.id);
      segment.tokenLogProbs.append(d.plog);
      logprobSum += d.plog;
      // Tokens at or above eot still count toward tokens and avgLogprob, but never join a word.
      if (!options.wordTimestamps || d.id >= run.eot) continue;
      const QByteArray piece = WHISPER(whisper_token_to_str)(model->ctx, d.id);
      // A piece starting with a space opens a new word, so " hel", "lo", " world" give " hello"
      // and " world", each keeping its leading space.
      if (piece.startsWith(' ') && wordTokens > 0) flush();
      if (wordTokens == 0) word.start = clampTime(d.t0);
      // A word's end is never earlier than its start.
      word.end = qMax(word.start, clampTime(d.t1));
      word.tokens.append(d.id);
      wordBytes += piece;
      probabilitySum += d.p;
      ++wordTokens;
    }
    flush();
    segment.avgLogprob = nTokens > 0 ? float(logprobSum / nTokens) : 0.0f;
    segment.compressionRatio = compressionRatio(segment.tokens);
    result.text += segment.text;
    result.segments.append(segment);
  }
  // If whisper.cpp has no code for the id, the requested language is kept.
  const int langId = WHISPER(whisper_full_lang_id_from_state)(state);
  if (const char* code = WHISPER(whisper_lang_str)(langId)) result.language = QString::fromUtf8(code);
  model->give(state);

  // decodingLoop is measured from the first encoder start and is 0 when no window was encoded.
  run.timings.fullPipeline = end - run.timings.pipelineStart;
  run.timings.decodingLoop = run.firstEncoderStart ? end - *run.firstEncoderStart : 0.0;
  run.timings.totalEncodingRuns = run.encoderRuns;
  run.timings.totalDecodingLoops = run.decodingLoops;
  result.timings = run.timings;
  return QList<SpeechResult>{result};
}

// Passes started before this call see a different generation and stop; passes started after it are
// unaffected.
void SpeechEngine::cancelTranscriptions() { ++m_abortGeneration; }

// ---- text helpers ----

float SpeechEngine::compressionRatio(const QVector<int>& tokens) {
  if (tokens.isEmpty()) return 0;
  QByteArray raw;
  raw.reserve(tokens.size() * 4);
  for (int t : tokens) {
    const qint32 le = qToLittleEndian(qint32(t));
    raw.append(reinterpret_cast<const char*>(&le), 4);
  }
  // compressBound gives a worst-case buffer size; compress2 then shrinks size to the actual
  // length.
  uLongf size = compressBound(uLong(raw.size()));
  QByteArray packed(int(size), Qt::Uninitialized);
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
                reinterpret_cast<const Bytef*>(raw.constData()), uLong(raw.size()),
                Z_DEFAULT_COMPRESSION) != Z_OK ||
      size == 0)
    return 0;
  return float(raw.size()) / float(size);
}

// Concatenates the words of every segment in segment order.
QList<TimedWord> SpeechEngine::allWords(const SpeechResult& result) {
  QList<TimedWord> words;
  for (const SpeechSegment& s : result.segments) words.append(s.words);
  return words;
}

// Hyphens become spaces before punctuation is removed, so the parts stay separate. For example, "
// Well-Known! " gives "well known".
QString SpeechEngine::normalizedWord(const QString& word) {
  QString w = word.trimmed().toLower();
  w.replace(QLatin1Char('-'), QLatin1Char(' '));
  QString kept;
  kept.reserve(w.size());
  for (const QChar c : w)
    if (!c.isPunct()) kept.append(c);
  static const QRegularExpression blanks(QStringLiteral("\\s+"));
  kept.replace(blanks, QStringLiteral(" "));
  return kept;
}

// Compares normalized text but copies entries from second, so the prefix carries second's timings.
QList<TimedWord> SpeechEngine::findLongestCommonPrefix(const QList<TimedWord>& first,
                                                       const QList<TimedWord>& second) {
  QList<TimedWord> prefix;
  for (qsizetype i = 0; i < first.size() && i < second.size(); ++i) {
    if (normalizedWord(first[i].word) != normalizedWord(second[i].word)) break;
    prefix.append(second[i]);
  }
  return prefix;
}

// For example, [a, b, c] against [a, b, d, e] gives [d, e].
QList<TimedWord> SpeechEngine::findLongestDifferentSuffix(const QList<TimedWord>& first,
                                                          const QList<TimedWord>& second) {
  return second.mid(findLongestCommonPrefix(first, second).size());
}

// Missing results are skipped and segment ids are renumbered from 0. Language and the starting
// timings come from the earliest present result, firstTokenTime is the smallest nonzero value, and
// durations and counts are summed.
SpeechResult SpeechEngine::mergeTranscriptionResults(const QList<std::optional<SpeechResult>>& results,
                                                     const std::optional<QList<TimedWord>>& confirmedWords) {
  SpeechResult merged;
  QStringList texts;
  bool first = true;
  for (const auto& r : results) {
    if (!r) continue;
    texts.append(r->text);
    for (SpeechSegment s : r->segments) {
      s.id = int(merged.segments.size());
      merged.segments.append(s);
    }
    const TranscriptionTimings& t = r->timings;
    if (first) {
      merged.language = r->language;
      merged.timings.pipelineStart = t.pipelineStart;
      merged.timings.firstTokenTime = t.firstTokenTime;
      first = false;
    } else {
      merged.timings.pipelineStart = qMin(merged.timings.pipelineStart, t.pipelineStart);
      if (t.firstTokenTime > 0)
        merged.timings.firstTokenTime = merged.timings.firstTokenTime > 0
                                            ? qMin(merged.timings.firstTokenTime, t.firstTokenTime)
                                            : t.firstTokenTime;
    }
    merged.timings.decodingLoop += t.decodingLoop;
    merged.timings.totalEncodingRuns += t.totalEncodingRuns;
    merged.timings.totalDecodingLoops += t.totalDecodingLoops;
    merged.timings.fullPipeline += t.fullPipeline;
    // A later seekTime that tests true replaces an earlier one, so the last such result wins.
    if (r->seekTime) merged.seekTime = r->seekTime;
  }
  // Confirmed words are joined without separators; otherwise the texts are joined with single
  // spaces.
  merged.text = confirmedWords ? joinedWords(*confirmedWords) : texts.join(QLatin1Char(' '));
  return merged;
}

// Matches on exact start time only; text and end time are ignored.
bool SpeechEngine::segmentIn(const SpeechSegment& segment, const QList<SpeechSegment>& segments) {
  for (const SpeechSegment& s : segments)
    if (s.start == segment.start) return true;
  return false;
}

// Times are printed with two decimals, in the same form as the verbose segment log.
QStringList SpeechEngine::formatSegments(const QList<SpeechSegment>& segments, bool withTimestamps) {
  QStringList lines;
  for (const SpeechSegment& s : segments) {
    lines.append(withTimestamps ? QStringLiteral("[%1 --> %2] %3")
                                      .arg(double(s.start), 0, 'f', 2)
                                      .arg(double(s.end), 0, 'f', 2)
                                      .arg(s.text)
                                : s.text);
  }
  return lines;
}

// No separators are added, because the words built by transcribe keep their leading space.
QString SpeechEngine::joinedWords(const QList<TimedWord>& words) {
  QString text;
  for (const TimedWord& w : words) text += w.word;
  return text;
}

// Compares levels by enum order. Nothing is logged when the configured level is none, and debug
// messages are dropped unless verbose is set.
void SpeechEngine::log(const QString& text, LogLevel level) const {
  if (level < m_config.logLevel || m_config.logLevel == LogLevel::none) return;
  if (!m_config.verbose && level == LogLevel::debug) return;
  switch (level) {
    case LogLevel::debug:
      qCDebug(lcSpeechEngine).noquote() << text;
      break;
    case LogLevel::info:
      qCInfo(lcSpeechEngine).noquote() << text;
      break;
    case LogLevel::error:
      qCCritical(lcSpeechEngine).noquote() << text;
      break;
    case LogLevel::none:
      break;
  }
}
