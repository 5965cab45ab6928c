/*
 * Drives dictation: it downloads, loads and lists speech models, opens the microphone and runs
 * repeated transcription passes over the growing recording. Work runs as DictationTask bodies on a
 * thread pool; each worker records its task in a thread-local so DictationTask::sleep can notice
 * cancellation, and workers touch the manager's properties through onMain, which blocks until the
 * GUI thread has run the change, or postMain, which queues it. Options and statistics are copies
 * guarded by m_stateMutex and can be read from any thread. A pass ends either in plainPassUpdate,
 * which confirms all but the newest segments, or in applyWordAgreement, which confirms words two
 * consecutive passes agree on; commitPendingText then moves whatever is still tentative into the
 * confirmed text.
 */
#include "dictation/AudioModelManager.h"

#include <dirent.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMutexLocker>
#include <QStandardPaths>
#include <QTextBoundaryFinder>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/Defaults.h"
#include "platform/Diagnostics.h"

namespace {

// One per pool thread, set only while startTask's wrapper runs a body; null elsewhere, which makes
// sleep() uncancellable there.
thread_local DictationTask* t_currentTask = nullptr;

// Decimal numbers as the diagnostic lines write them: the shortest text that
// reads back to the same value, with ".0" on whole numbers.
template <typename T>
QString decimal(T value) {
  // std::to_chars with no format argument writes the shortest form that parses back to the same
  // value, e.g. 0.25f becomes "0.25" and 3.0 becomes "3", which gets ".0" added below.
  char buffer[64];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
  QString text = QString::fromLatin1(buffer, int(r.ptr - buffer));
  // Exponent forms such as "1e+20" and non-finite values are kept as written.
  if (std::isfinite(value) && !text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
    text += QStringLiteral(".0");
  return text;
}

// Length in user-perceived characters: the live texts are compared so, and a
// combining mark or a character outside the BMP counts once.
qsizetype characterCount(const QString& text) {
  // Each grapheme boundary after the start ends one character, so "ab" counts 2 and an empty
  // string counts 0.
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype count = 0;
  while (finder.toNextBoundary() != -1) ++count;
  return count;
}

// Text of the error a cancelled wait returns, which ends realtimeLoop.
const char* const kCancelled = "The operation was cancelled.";
const char* const kWaiting = "Waiting for speech...";

}  // namespace

// ---- tasks ----

void DictationTask::wait() const {
  while (!m_finished) QThread::msleep(5);
}

// Null when called off a pool thread or outside a task body.
DictationTask* DictationTask::current() { return t_currentTask; }

// Waits in steps of at most 10 ms, so a cancel is noticed within about 10 ms; returns false if the
// current task was cancelled before or during the wait.
bool DictationTask::sleep(int ms) {
  DictationTask* task = t_currentTask;
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) {
    if (task && task->isCancelled()) return false;
    QThread::msleep(qMin<qint64>(10, ms - timer.elapsed()));
  }
  return !(task && task->isCancelled());
}

std::shared_ptr<DictationTask> AudioModelManager::startTask(std::function<void()> body, int priority) {
  // The lambda holds its own reference, so the task stays valid even if the caller drops the
  // returned pointer at once.
  auto task = std::make_shared<DictationTask>();
  m_pool.start(
      [task, body = std::move(body)] {
        // Saved and restored rather than cleared, in case the body runs on a thread that already
        // had a current task.
        DictationTask* previous = t_currentTask;
        t_currentTask = task.get();
        body();
        t_currentTask = previous;
        // Set only after the body returns, so wait() covers the whole body.
        task->m_finished = true;
      },
      priority);
  return task;
}

void AudioModelManager::onMain(const std::function<void()>& fn) {
  // Running directly on the manager's own thread avoids a blocking queued call to itself, which
  // would deadlock.
  if (QThread::currentThread() == thread())
    fn();
  else
    QMetaObject::invokeMethod(this, fn, Qt::BlockingQueuedConnection);
}

void AudioModelManager::postMain(const std::function<void()>& fn) {
  // Returns at once, so the lambda must capture by value; queued calls run in the order they were
  // posted.
  QMetaObject::invokeMethod(this, fn, Qt::QueuedConnection);
}

bool AudioModelManager::waitForTasks(int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  // Events are processed between polls so that workers blocked in onMain can finish; without this
  // the pool could never drain.
  while (!m_pool.waitForDone(10)) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  // Runs the postMain calls that finished tasks left queued.
  QCoreApplication::processEvents();
  return true;
}

// ---- creation ----

AudioModelManager::AudioModelManager(QObject* parent) : QObject(parent) {
  // The same count as the concurrent decoding workers; loadSpeechModel also uses a second pool
  // thread for its progress animation.
  m_pool.setMaxThreadCount(16);
  m_repoName = defaultRepoName();
  // Relative path; refreshSpeechModels places it under the user's Documents folder.
  m_modelStorage = QStringLiteral("ChatNivolt/models/") + m_repoName;
  m_disabledModels = SpeechEngine::recommendedModels().disabled;
}

AudioModelManager::~AudioModelManager() {
  // Tasks reach back into the manager, so they end before it does.
  m_closing = true;
  for (const auto& t : {transcriptionTask(), transcribeTask()})
    if (t) t->cancel();
  if (auto engine = speechEngine()) {
    engine->cancelTranscriptions();
    engine->audioProcessor().stopRecording();
  }
  while (!m_pool.waitForDone(10)) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

QString AudioModelManager::defaultRepoName() { return QStringLiteral("chatnivolt/whisper-ggml"); }

// ---- catalogue ----

void AudioModelManager::printStartLines() const {
  // The line reads "nil" when no model has been selected.
  const auto selected = Defaults::standard().string(QStringLiteral("selectedModel"));
  printLine(QStringLiteral("Selected Model: ") + selected.value_or(QStringLiteral("nil")));
  printLine(
      QStringLiteral("    Computing Options:\n"
                     "    - Mel Spectrogram:  %1\n"
                     "    - Audio Encoder:    %2\n"
                     "    - Text Decoder:     %3\n"
                     "    - Prefill Data:     %4")
          .arg(computeUnitsName(ComputeUnits::cpuAndGPU), computeUnitsName(options().encoderComputeUnits),
               computeUnitsName(options().decoderComputeUnits), computeUnitsName(ComputeUnits::cpuOnly)));
}

std::shared_ptr<SpeechEngine> AudioModelManager::createEngine() {
  SpeechEngine::Config config;
  config.computeOptions.melCompute = ComputeUnits::cpuAndGPU;
  const DictationOptions chosen = options();
  config.computeOptions.audioEncoderCompute = chosen.encoderComputeUnits;
  config.computeOptions.textDecoderCompute = chosen.decoderComputeUnits;
  config.computeOptions.prefillCompute = ComputeUnits::cpuOnly;
  config.verbose = true;
  config.logLevel = SpeechEngine::LogLevel::debug;
  auto engine = SpeechEngine::create(config);
  // The engine is published on the GUI thread; called from the GUI thread itself, onMain runs this
  // directly.
  if (engine) onMain([&] { setSpeechEngine(engine); });
  return engine;
}

void AudioModelManager::downloadSpeechModel(const QString& model, bool redownload) {
  printStartLines();
  // Cleared first so the check after createEngine sees only an engine from this call.
  setSpeechEngine(nullptr);
  startTask([this, model, redownload] {
    if (!createEngine() || !speechEngine()) return;
    if (localModels().contains(model) && !redownload) {
      onMain([this] { setLoadingProgressValue(1.0f); });
      return;
    }
    const auto folder =
        SpeechEngine::download(model, std::nullopt, false, repoName(), [this](double fraction) {
          // Queued rather than blocking, so progress reports do not stall the download.
          postMain([this, fraction] { setLoadingProgressValue(float(fraction)); });
        });
    // A failed download ends the task with the model still marked as downloading.
    if (!folder.hasValue()) return;
    onMain([this, model] {
      setLoadingProgressValue(1.0f);
      auto downloading = downloadingModels();
      // The copy is edited and stored back so the setter sees a changed map and signals.
      downloading[model] = false;
      setDownloadingModels(downloading);
      if (!localModels().contains(model)) setLocalModels(localModels() << model);
      refreshSpeechModels();
    });
  });
}

void AudioModelManager::loadSpeechModel(const QString& model, bool redownload) {
  printStartLines();
  setSpeechEngine(nullptr);
  startTask([this, model, redownload] {
    if (!createEngine()) return;
    const auto engine = speechEngine();
    if (!engine) return;
    // The share of the bar given to downloading: download fills 0 to `ratio`, prewarming animates
    // beyond it, and loading starts at ratio + 0.9 × (1 − ratio), e.g. 0.7 + 0.27 = 0.97.
    const float ratio = specializationProgressRatio();
    QString folder;
    if (localModels().contains(model) && !redownload) {
      // An already local model is opened from localModelPath, which refreshSpeechModels sets.
      folder = QDir(localModelPath()).filePath(model);
    } else {
      const auto downloaded =
          SpeechEngine::download(model, std::nullopt, false, repoName(), [this, ratio](double fraction) {
            postMain([this, fraction, ratio] {
              setLoadingProgressValue(float(fraction) * ratio);
              setModelState(SpeechModelState::downloading);
            });
          });
      if (!downloaded.hasValue()) return;
      folder = downloaded.value();
    }
    onMain([this, ratio] {
      setLoadingProgressValue(ratio);
      setModelState(SpeechModelState::downloaded);
    });
    engine->setModelFolder(folder);
    onMain([this, ratio] {
      setLoadingProgressValue(ratio);
      setModelState(SpeechModelState::prewarming);
    });
    // Runs beside the blocking prewarm so the bar keeps moving while nothing reports progress.
    const auto animation = startTask([this] { animateLoadingProgress(0.9f, 240); });
    // A prewarm error triggers one retry with a fresh download; a failure after that retry leaves
    // the model unloaded.
    if (const auto error = engine->prewarmModels()) {
      printLine(QStringLiteral("Error prewarming models, retrying: ") + error->localizedDescription());
      animation->cancel();
      animation->wait();
      if (redownload)
        onMain([this] { setModelState(SpeechModelState::unloaded); });
      else
        onMain([this, model] { loadSpeechModel(model, true); });
      return;
    }
    // The animation must not write after the values below.
    animation->cancel();
    animation->wait();
    onMain([this, ratio] {
      setLoadingProgressValue(ratio + 0.9f * (1.0f - ratio));
      setModelState(SpeechModelState::loading);
    });
    // A truthy result ends the task here, before the language list and final state are set.
    if (engine->loadModels(false)) return;
    onMain([this, model, engine] {
      if (!localModels().contains(model)) setLocalModels(localModels() << model);
      // Language names sorted alphabetically for display.
      QStringList names = SpeechEngine::languages().keys();
      std::sort(names.begin(), names.end());
      setAvailableLanguages(names);
      setLoadingProgressValue(1.0f);
      setModelState(engine->modelState());
    });
  });
}

// Moves the bar along 1 − e^(kt) from its current value p0, with k chosen so p0 + 0.9 × (1 − p0)
// is reached at `maxTime` seconds; it stops once the absolute `targetProgress` is passed. From p0
// = 0.7 with target 0.9 and 240 s, k ≈ −0.0096 and the target is hit after about 115 s.
void AudioModelManager::animateLoadingProgress(float targetProgress, double maxTime) {
  const float p0 = loadingProgressValue();
  const float k = std::log(1.0f - targetProgress) / float(maxTime);
  QElapsedTimer clock;
  clock.start();
  for (;;) {
    const float t = float(double(clock.nsecsElapsed()) / 1e9);
    const float decay = std::exp(k * t);
    const float progress = (1.0f - p0) * (1.0f - decay) + p0;
    onMain([this, progress] { setLoadingProgressValue(progress); });
    // When p0 is already at or past the target, one value is written and the loop ends.
    if (progress >= targetProgress) return;
    // Cancellation between steps ends the animation, which loadSpeechModel relies on before
    // writing its own values.
    if (!DictationTask::sleep(100)) return;
  }
}

void AudioModelManager::refreshSpeechModels() {
  // Emptied first, so the list is rebuilt from scratch each time.
  setAvailableModels({});
  const QStringList documents = QStandardPaths::standardLocations(QStandardPaths::DocumentsLocation);
  QStringList local = localModels();
  if (!documents.isEmpty()) {
    const QString path = QDir::cleanPath(documents.first() + QLatin1Char('/') + modelStorage());
    if (QFileInfo::exists(path)) {
      setLocalModelPath(path);
      // Every entry in the folder other than "." and ".." is taken as a model name, files
      // included; names already known are kept even when absent from the folder.
      if (DIR* dir = ::opendir(QFile::encodeName(path).constData())) {
        while (const dirent* entry = ::readdir(dir)) {
          const QString name = QFile::decodeName(entry->d_name);
          if (name == QLatin1String(".") || name == QLatin1String("..")) continue;
          if (!local.contains(name)) local.append(name);
        }
        ::closedir(dir);
      } else {
        printLine(QStringLiteral("Error enumerating files at %1: %2")
                      .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
      }
    }
  }
  // Normalising the names is left to the engine; the result replaces localModels.
  local = SpeechEngine::formatModelFiles(local);
  setLocalModels(local);
  QStringList available;
  const QStringList disabled = disabledModels();
  for (const QString& name : local)
    if (!available.contains(name) && !disabled.contains(name)) available.append(name);
  setAvailableModels(available);

  const QString repo = repoName();
  // The remote list arrives later and is appended, so the local list is shown at once; a failed
  // fetch leaves only the local names.
  startTask([this, repo] {
    const auto remote = SpeechEngine::fetchAvailableModels(repo, {QStringLiteral("openai_*")});
    if (!remote.hasValue()) return;
    onMain([this, names = remote.value()] {
      // availableModels is read again here because it may have changed while the fetch ran.
      QStringList offered = availableModels();
      const QStringList disabled = disabledModels();
      for (const QString& name : names)
        if (!offered.contains(name) && !disabled.contains(name)) offered.append(name);
      setAvailableModels(offered);
    });
  });
}

// ---- recording and the realtime loop ----

void AudioModelManager::resetTranscriptionState() {
  // Only the one-shot pass is cancelled; the realtime loop stops on the recording flags below.
  if (auto task = transcribeTask()) task->cancel();
  setIsRecording(false);
  setIsTranscribing(false);
  if (auto engine = speechEngine()) engine->audioProcessor().stopRecording();
  setCurrentText({});
  setCurrentChunks({});
  updateStatistics([](TranscriptionStatistics& s) {
    s = TranscriptionStatistics();
    // These two start at the largest double rather than at zero.
    s.pipelineStart = std::numeric_limits<double>::max();
    s.firstTokenTime = std::numeric_limits<double>::max();
  });
  setLastConfirmedSegmentEndSeconds(0);
  // A plain pass keeps this many trailing segments tentative.
  setRequiredSegmentsForConfirmation(2);
  setConfirmedSegments({});
  setUnconfirmedSegments({});
  setEagerResults({});
  setPrevResult(std::nullopt);
  setLastAgreedSeconds(0);
  setPrevWords({});
  setLastAgreedWords({});
  setConfirmedWords({});
  setConfirmedText({});
  setHypothesisWords({});
  setHypothesisText({});
}

void AudioModelManager::beginRecording(bool loop) {
  const auto engine = speechEngine();
  if (!engine) return;
  // A stop that comes while the start is still under way must win, or the
  // microphone would stay open with nothing left to close it.
  const quint64 session = ++m_recordingSession;
  startTask(
      [this, engine, loop, session] {
        // Qt Multimedia's device list is read on the GUI thread.
        bool granted = false;
        // Captured by reference, which is safe because onMain blocks until the lambda has run.
        onMain([&] { granted = SpeechEngine::requestRecordPermission(); });
        if (!granted) {
          printLine(QStringLiteral("Microphone access was not granted."));
          return;
        }
        onMain([this] { setAudioDevices(SpeechEngine::audioInputDevices()); });
        const QString selected = options().selectedAudioInput;
        const auto known = audioDevices();
        std::optional<AudioInputDevice> device;
        // "None" means no microphone; otherwise the first device whose name matches wins.
        if (selected != QLatin1String("None") && known)
          for (const AudioInputDevice& d : *known)
            if (d.name == selected) {
              device = d;
              break;
            }
        // No usable microphone: the start fails here, and nothing reports it.
        if (!device) return;
        bool current = false;
        // Checked on the GUI thread, where endRecording bumps the counter, just before the
        // microphone is opened.
        onMain([&] { current = m_recordingSession == session; });
        if (!current) return;
        engine->audioProcessor().startRecordingLive(device->id, [this](const std::vector<float>&) {
          postMain([this] {
            const auto current = speechEngine();
            updateStatistics([&](TranscriptionStatistics& s) {
              s.bufferEnergy = current ? current->audioProcessor().relativeEnergy() : QList<float>();
              // Seconds assume 16000 samples per second, as elsewhere in this file.
              s.bufferSeconds = current ? double(current->audioProcessor().sampleCount()) / 16000.0 : 0.0;
            });
          });
        });
        // One turn, so that no reader sees the flags without the loop's handle.
        onMain([this, loop, session, engine] {
          // An endRecording that ran while the microphone was opening bumped the session, so the
          // source is closed again here.
          if (m_recordingSession != session) {
            engine->audioProcessor().stopRecording();
            return;
          }
          setIsRecording(true);
          setIsTranscribing(true);
          if (loop) setTranscriptionTask(startTask([this] { realtimeLoop(); }));
        });
      },
      1);
}

void AudioModelManager::realtimeLoop() {
  // Each turn is either one transcription pass or a 100 ms wait; a cancelled wait returns an error
  // and ends the loop.
  while (isRecording() && isTranscribing() && !m_closing) {
    if (const auto error = transcribeNewAudio()) {
      printLine(QStringLiteral("Error: ") + error->localizedDescription());
      return;
    }
  }
}

std::optional<SpeechError> AudioModelManager::transcribeNewAudio() {
  const auto engine = speechEngine();
  if (!engine) return std::nullopt;
  // Only the count while waiting: the samples are copied for a pass alone.
  const qint64 count = engine->audioProcessor().sampleCount();
  const DictationOptions chosen = options();
  // Only audio beyond the last pass counts: 48000 samples after a pass at 32000 make exactly 1.0
  // s, which is not yet enough.
  const float newSeconds = float(count - statistics().lastBufferSize) / 16000.0f;
  if (!(newSeconds > 1.0f) ||
      (chosen.useVAD && !SpeechEngine::isVoiceDetected(engine->audioProcessor().relativeEnergy(), newSeconds,
                                                       float(chosen.silenceThreshold)))) {
    onMain([this] {
      // The placeholder is only set on empty text, so a partial transcript stays visible while
      // waiting.
      if (currentText().isEmpty()) setCurrentText(QString::fromLatin1(kWaiting));
    });
    if (!DictationTask::sleep(100))
      return SpeechError{SpeechError::Kind::cancelled, QString::fromLatin1(kCancelled)};
    return std::nullopt;
  }
  std::vector<float> samples = engine->audioProcessor().audioSamples();
  samples.resize(size_t(count));  // the pass covers what was judged above
  onMain(
      [this, count] { updateStatistics([count](TranscriptionStatistics& s) { s.lastBufferSize = count; }); });
  // Word agreement is used only in streaming mode; every other case takes the plain path.
  if (chosen.enableEagerDecoding && transcriptionMode() == TranscriptionMode::streaming) {
    const auto result = transcribeWithWordAgreement(samples);
    if (!result.hasValue()) return result.error();
    onMain([&] { eagerPassUpdate(result.value(), count); });
  } else {
    const auto result = transcribeSamples(samples);
    if (!result.hasValue()) return result.error();
    onMain([&] { plainPassUpdate(result.value(), count); });
  }
  return std::nullopt;
}

QString AudioModelManager::languageCode() const {
  // A language name missing from the engine's map falls back to the default code.
  return SpeechEngine::languages().value(options().selectedLanguage, SpeechEngine::defaultLanguageCode());
}

DecodingOptions AudioModelManager::plainDecodingOptions() const {
  const DictationOptions chosen = options();
  DecodingOptions o;
  o.verbose = true;
  o.task =
      chosen.selectedTask == QLatin1String("transcribe") ? DecodingTask::transcribe : DecodingTask::translate;
  o.language = languageCode();
  o.temperature = float(chosen.temperatureStart);
  o.temperatureIncrementOnFallback = 0.2f;
  o.temperatureFallbackCount = int(chosen.fallbackCount);
  o.sampleLength = int(chosen.sampleLength);
  o.topK = 5;
  o.usePrefillPrompt = chosen.enablePromptPrefill;
  o.usePrefillCache = chosen.enableCachePrefill;
  o.skipSpecialTokens = !chosen.enableSpecialCharacters;
  o.withoutTimestamps = !chosen.enableTimestamps;
  o.wordTimestamps = true;
  // Passes the end of the last confirmed segment as the clip start.
  o.clipTimestamps = {lastConfirmedSegmentEndSeconds()};
  o.suppressBlank = false;
  o.compressionRatioThreshold = 2.4f;
  o.logProbThreshold = -1.0f;
  o.firstTokenLogProbThreshold = -1.5f;
  o.noSpeechThreshold = 0.6f;
  o.concurrentWorkerCount = 16;
  o.chunkingStrategy = chosen.chunkingStrategy;
  return o;
}

// Returning false stops decoding early; nullopt lets it continue.
std::optional<bool> AudioModelManager::decodingCallback(const std::shared_ptr<SpeechEngine>& engine,
                                                        const TranscriptionProgress& progress,
                                                        const DecodingOptions& options, bool eager) {
  // Queued, so updating the display does not slow the decoder down.
  postMain([this, progress, eager] {
    if (eager)
      eagerProgressHandler(progress);
    else
      plainProgressHandler(progress);
  });
  // `this->` is needed because the parameter `options` hides the member function.
  const int window = int(this->options().compressionCheckWindow);
  // Only the newest `window` tokens are checked, and only once there are more than that: with a
  // window of 60 and 80 tokens, tokens 20 to 79 are checked.
  if (progress.tokens.size() > window) {
    const QVector<int> last = progress.tokens.mid(progress.tokens.size() - window);
    if (options.compressionRatioThreshold &&
        SpeechEngine::compressionRatio(last) > *options.compressionRatioThreshold) {
      engine->log(QStringLiteral("Early stopping due to compression threshold"),
                  SpeechEngine::LogLevel::debug);
      return false;
    }
  }
  // A report without an average log-probability does not stop decoding.
  if (progress.avgLogprob && options.logProbThreshold && *progress.avgLogprob < *options.logProbThreshold) {
    engine->log(QStringLiteral("Early stopping due to logprob threshold"), SpeechEngine::LogLevel::debug);
    return false;
  }
  return std::nullopt;
}

SpeechExpected<std::optional<SpeechResult>> AudioModelManager::transcribeSamples(
    const std::vector<float>& samples) {
  const auto engine = speechEngine();
  // No engine gives an empty result rather than an error, and the caller then only clears the live
  // text.
  if (!engine) return std::optional<SpeechResult>();
  const DecodingOptions options = plainDecodingOptions();
  const auto results =
      engine->transcribe(samples, options, [this, engine, options](const TranscriptionProgress& p) {
        return decodingCallback(engine, p, options, false);
      });
  if (!results.hasValue()) return results.error();
  QList<std::optional<SpeechResult>> list;
  for (const SpeechResult& r : results.value()) list.append(r);
  return std::optional<SpeechResult>(SpeechEngine::mergeTranscriptionResults(list, std::nullopt));
}

void AudioModelManager::plainProgressHandler(const TranscriptionProgress& progress) {
  const int f = progress.fallbacks;
  // Streaming keeps one chunk under key 0; other modes keep one chunk per window id.
  const int chunk = transcriptionMode() == TranscriptionMode::streaming ? 0 : progress.windowId;
  ChunkEntry entry{{progress.text}, f};
  auto chunks = currentChunks();
  const auto it = chunks.constFind(chunk);
  if (it != chunks.constEnd() && !it->chunkText.isEmpty()) {
    // Text at least as long as the last one updates that chunk and keeps its fallback count;
    // shorter text means decoding restarted, so the chunk is replaced by a new entry.
    if (characterCount(progress.text) >= characterCount(it->chunkText.last())) {
      entry = *it;
      entry.chunkText.last() = progress.text;
    } else if (!(f == it->fallbacks && transcriptionMode() == TranscriptionMode::streaming)) {
      printLine(QStringLiteral("Fallback occured: %1").arg(f));
    }
  }
  chunks[chunk] = entry;
  setCurrentChunks(chunks);
  QStringList texts;
  // QMap iterates by key, so the chunks appear in window order.
  for (const ChunkEntry& e : chunks) texts.append(e.chunkText);
  setCurrentText(texts.join(QLatin1Char('\n')));
  updateStatistics([f](TranscriptionStatistics& s) {
    s.currentFallbacks = f;
    ++s.currentDecodingLoops;
  });
}

void AudioModelManager::plainPassUpdate(const std::optional<SpeechResult>& result, qint64 sampleCount) {
  setCurrentText({});
  if (!result) return;
  const TranscriptionTimings& t = result->timings;
  const double audioSeconds = double(sampleCount) / 16000.0;
  updateStatistics([&](TranscriptionStatistics& s) {
    // Plain passes add each pass's encoding runs and inference time to the totals; eager passes
    // replace them.
    s.tokensPerSecond = t.totalDecodingLoops / t.fullPipeline;
    s.firstTokenTime = t.firstTokenTime;
    s.pipelineStart = t.pipelineStart;
    s.currentLag = t.decodingLoop;
    s.currentEncodingLoops += qint64(t.totalEncodingRuns);
    s.totalInferenceTime += t.fullPipeline;
    // Ratios over all audio so far: 10 s of inference for 20 s of audio gives 0.5 and a speed of
    // 2.
    s.effectiveRealTimeFactor = s.totalInferenceTime / audioSeconds;
    s.effectiveSpeedFactor = audioSeconds / s.totalInferenceTime;
  });

  const QList<SpeechSegment>& segments = result->segments;
  const qsizetype n = segments.size();
  const qsizetype r = qsizetype(requiredSegmentsForConfirmation());
  // With no more segments than the required count, nothing is confirmed and all are left
  // tentative.
  if (n <= r) {
    setUnconfirmedSegments(segments);
    return;
  }
  // All but the newest r segments are candidates: with n = 5 and r = 2, three are candidates and
  // two stay tentative.
  const QList<SpeechSegment> candidates = segments.mid(0, n - r);
  const QList<SpeechSegment> remainder = segments.mid(n - r);
  const float lastEnd = candidates.last().end;
  // Candidates are added only when they reach past the previous confirmed end; segments already
  // confirmed are skipped.
  if (lastEnd > lastConfirmedSegmentEndSeconds()) {
    setLastConfirmedSegmentEndSeconds(lastEnd);
    printLine(QStringLiteral("Last confirmed segment end: ") + decimal(lastEnd));
    QList<SpeechSegment> confirmed = confirmedSegments();
    for (const SpeechSegment& s : candidates)
      if (!SpeechEngine::segmentIn(s, confirmed)) confirmed.append(s);
    setConfirmedSegments(confirmed);
  }
  setUnconfirmedSegments(remainder);
}

void AudioModelManager::eagerPassUpdate(const std::optional<SpeechResult>& result, qint64 sampleCount) {
  setCurrentText({});
  // A missing result still updates the statistics, from default timings.
  const TranscriptionTimings t = result ? result->timings : TranscriptionTimings();
  const double audioSeconds = double(sampleCount) / 16000.0;
  updateStatistics([&](TranscriptionStatistics& s) {
    s.tokensPerSecond = t.totalDecodingLoops / t.fullPipeline;
    s.firstTokenTime = t.firstTokenTime;
    s.pipelineStart = t.pipelineStart;
    s.currentLag = t.decodingLoop;
    s.currentEncodingLoops = qint64(t.totalEncodingRuns);
    s.totalInferenceTime = t.fullPipeline;
    s.effectiveRealTimeFactor = s.totalInferenceTime / audioSeconds;
    s.effectiveSpeedFactor = audioSeconds / s.totalInferenceTime;
  });
}

void AudioModelManager::endRecording(bool loop) {
  // Makes any beginRecording still under way close its microphone instead of reporting success.
  ++m_recordingSession;
  setIsRecording(false);
  setIsTranscribing(false);
  if (auto task = transcriptionTask()) task->cancel();
  if (auto engine = speechEngine()) engine->audioProcessor().stopRecording();
  if (!loop) {
    // Without the loop, one last pass covers the audio recorded up to the stop, then its tentative
    // text is committed.
    setTranscribeTask(startTask([this] {
      onMain([this] { setIsTranscribing(true); });
      if (const auto error = transcribeNewAudio())
        printLine(QStringLiteral("Error: ") + error->localizedDescription());
      commitPendingText();
      onMain([this] { setIsTranscribing(false); });
    }));
  }
  // Queued behind any earlier posts, so the tentative text shown now becomes confirmed even before
  // the final pass.
  commitPendingText();
}

void AudioModelManager::commitPendingText() {
  postMain([this] {
    // Hypothesis text and tentative segments are appended to the confirmed ones and then cleared,
    // so nothing is committed twice.
    if (!hypothesisText().isEmpty()) {
      setConfirmedText(confirmedText() + hypothesisText());
      setHypothesisText({});
    }
    if (!unconfirmedSegments().isEmpty()) {
      setConfirmedSegments(confirmedSegments() + unconfirmedSegments());
      setUnconfirmedSegments({});
    }
  });
}

// ---- eager word agreement ----

SpeechExpected<std::optional<SpeechResult>> AudioModelManager::transcribeWithWordAgreement(
    const std::vector<float>& samples) {
  const auto engine = speechEngine();
  if (!engine) return std::optional<SpeechResult>();
  // Without word timestamps, the message replaces the confirmed text and the pass yields no
  // result.
  if (!engine->supportsWordTimestamps()) {
    onMain([this] {
      setConfirmedText(QStringLiteral(
          "Eager mode requires word timestamps, which are not supported by the current model."));
    });
    return std::optional<SpeechResult>();
  }
  const QString code = languageCode();
  printLine(options().selectedLanguage);
  printLine(code);
  DecodingOptions options = plainDecodingOptions();
  // Both are dropped before the clip is set to the last agreed time below.
  options.clipTimestamps.clear();
  options.chunkingStrategy.reset();
  const qint64 s = qint64(samples.size());
  const double seconds = double(s) / 16000.0;
  engine->log(QStringLiteral("[EagerMode] %1-%2 seconds").arg(decimal(lastAgreedSeconds()), decimal(seconds)),
              SpeechEngine::LogLevel::info);
  options.clipTimestamps = {lastAgreedSeconds()};
  options.prefixTokens.clear();
  // The agreed words' tokens seed the decoder, so each pass continues from words already settled.
  for (const TimedWord& w : lastAgreedWords()) options.prefixTokens += w.tokens;

  const auto results =
      engine->transcribe(samples, options, [this, engine, options](const TranscriptionProgress& p) {
        return decodingCallback(engine, p, options, true);
      });
  if (!results.hasValue()) {
    engine->log(QStringLiteral("[EagerMode] Error: ") + results.error().localizedDescription(),
                SpeechEngine::LogLevel::error);
    // On a failed pass the tentative text is kept by committing it.
    commitPendingText();
  } else {
    const std::optional<SpeechResult> result =
        results.value().isEmpty() ? std::nullopt : std::optional<SpeechResult>(results.value().first());
    onMain([&] { applyWordAgreement(result, s); });
  }
  // Returned on failure too, built from the results and confirmed words kept so far.
  return std::optional<SpeechResult>(
      SpeechEngine::mergeTranscriptionResults(eagerResults(), confirmedWords()));
}

void AudioModelManager::applyWordAgreement(const std::optional<SpeechResult>& result, qint64 sampleCount) {
  const auto engine = speechEngine();
  const double seconds = double(sampleCount) / 16000.0;
  // The engine's log, or the same category while no engine is there.
  const auto log = [&](const QString& line) {
    if (engine)
      engine->log(line, SpeechEngine::LogLevel::info);
    else
      qCInfo(lcSpeechEngine).noquote() << line;
  };
  bool skipAppend = false;
  if (result) {
    const float agreed = lastAgreedSeconds();
    QList<TimedWord> hypothesis;
    // Words that start before the last agreed time are already settled and are left out of the
    // comparison.
    for (const TimedWord& w : SpeechEngine::allWords(*result))
      if (w.start >= agreed) hypothesis.append(w);
    setHypothesisWords(hypothesis);
    // The first pass has nothing to compare with, so it only stores its result and appends it.
    if (const auto prev = prevResult()) {
      QList<TimedWord> previous;
      for (const TimedWord& w : SpeechEngine::allWords(*prev))
        if (w.start >= agreed) previous.append(w);
      setPrevWords(previous);
      const QList<TimedWord> common = SpeechEngine::findLongestCommonPrefix(previous, hypothesis);
      const auto quoted = [](const QList<TimedWord>& words) {
        return QLatin1Char('"') + SpeechEngine::joinedWords(words) + QLatin1Char('"');
      };
      log(QStringLiteral("[EagerMode] Prev ") + quoted(previous));
      log(QStringLiteral("[EagerMode] Next ") + quoted(hypothesis));
      log(QStringLiteral("[EagerMode] Found common prefix ") + quoted(common));
      const qsizetype n = qsizetype(options().tokenConfirmationsNeeded);
      // At least n agreed words move the point forward: with n = 2 and a common prefix a b c d, a
      // and b are confirmed, c and d become the agreed words, and the agreed time becomes c's
      // start.
      if (common.size() >= n) {
        const QList<TimedWord> agreedWords = common.mid(common.size() - n);
        setLastAgreedWords(agreedWords);
        setLastAgreedSeconds(agreedWords.first().start);
        log(QStringLiteral("[EagerMode] Found new last agreed word \"%1\" at %2 seconds")
                .arg(agreedWords.first().word, decimal(lastAgreedSeconds())));
        setConfirmedWords(confirmedWords() + common.mid(0, common.size() - n));
        log(QStringLiteral("[EagerMode] Current:  %1 -> %2 %3")
                .arg(decimal(lastAgreedSeconds()), decimal(seconds),
                     SpeechEngine::joinedWords(confirmedWords())));
      } else {
        log(QStringLiteral("[EagerMode] Using same last agreed time ") + decimal(lastAgreedSeconds()));
        // Too little agreement keeps the old agreed point, and this result is not added to the
        // list.
        skipAppend = true;
      }
    }
    setPrevResult(result);
  }
  if (!skipAppend) setEagerResults(eagerResults() << result);
  setConfirmedText(SpeechEngine::joinedWords(confirmedWords()));
  // The tentative text is the agreed words followed by the part of the new words that differs from
  // the previous pass.
  setHypothesisText(
      SpeechEngine::joinedWords(lastAgreedWords()) +
      SpeechEngine::joinedWords(SpeechEngine::findLongestDifferentSuffix(prevWords(), hypothesisWords())));
}

void AudioModelManager::eagerProgressHandler(const TranscriptionProgress& progress) {
  const int f = progress.fallbacks;
  // A shorter text with a different fallback count is logged as a fallback; the live text is
  // replaced either way.
  if (characterCount(progress.text) < characterCount(currentText()) && f != statistics().currentFallbacks)
    printLine(QStringLiteral("Fallback occured: %1").arg(f));
  setCurrentText(progress.text);
  updateStatistics([f](TranscriptionStatistics& s) {
    s.currentFallbacks = f;
    ++s.currentDecodingLoops;
  });
}

QString AudioModelManager::transcriptText() const {
  // Confirmed segments come before tentative ones, one formatted line each.
  return SpeechEngine::formatSegments(confirmedSegments() + unconfirmedSegments(), false)
      .join(QLatin1Char('\n'));
}

// ---- values ----

bool TranscriptionStatistics::operator==(const TranscriptionStatistics& o) const {
  // Compares every field, so updateStatistics can skip the signal when a change leaves all of them
  // equal.
  return firstTokenTime == o.firstTokenTime && pipelineStart == o.pipelineStart &&
         effectiveRealTimeFactor == o.effectiveRealTimeFactor &&
         effectiveSpeedFactor == o.effectiveSpeedFactor && totalInferenceTime == o.totalInferenceTime &&
         tokensPerSecond == o.tokensPerSecond && currentLag == o.currentLag &&
         currentFallbacks == o.currentFallbacks && currentEncodingLoops == o.currentEncodingLoops &&
         currentDecodingLoops == o.currentDecodingLoops && lastBufferSize == o.lastBufferSize &&
         bufferEnergy == o.bufferEnergy && bufferSeconds == o.bufferSeconds;
}

DictationOptions AudioModelManager::options() const {
  QMutexLocker lock(&m_stateMutex);
  // Returns a copy, so a worker's pass uses one consistent set of options even if they change
  // meanwhile.
  return m_options;
}

void AudioModelManager::setOptions(const DictationOptions& options) {
  QMutexLocker lock(&m_stateMutex);
  m_options = options;
}

TranscriptionStatistics AudioModelManager::statistics() const {
  QMutexLocker lock(&m_stateMutex);
  return m_statistics;
}

void AudioModelManager::updateStatistics(const std::function<void(TranscriptionStatistics&)>& change) {
  bool changed = false;
  {
    QMutexLocker lock(&m_stateMutex);
    // The change is made on a copy and stored only if it differs.
    TranscriptionStatistics next = m_statistics;
    change(next);
    changed = next != m_statistics;
    if (changed) m_statistics = next;
  }
  // Emitted after the lock is released, so connected slots run without it held.
  if (changed) emit statisticsChanged();
}

// Each writer stores under the lock and notifies only on a change.
#define CN_DICTATION_SETTER(name, setter, signal, ...)       \
  void AudioModelManager::setter(const __VA_ARGS__& value) { \
    if (assign(m_##name, value)) emit signal();              \
  }

// The type comes last through __VA_ARGS__ so that types with commas, such as QMap<QString, bool>,
// pass as one argument; state with no signal of its own shares ownStateChanged.
CN_DICTATION_SETTER(isRecording, setIsRecording, isRecordingChanged, bool)
CN_DICTATION_SETTER(isTranscribing, setIsTranscribing, isTranscribingChanged, bool)
CN_DICTATION_SETTER(currentText, setCurrentText, currentTextChanged, QString)
CN_DICTATION_SETTER(confirmedText, setConfirmedText, confirmedTextChanged, QString)
CN_DICTATION_SETTER(hypothesisText, setHypothesisText, hypothesisTextChanged, QString)
CN_DICTATION_SETTER(modelState, setModelState, modelStateChanged, SpeechModelState)
CN_DICTATION_SETTER(localModels, setLocalModels, localModelsChanged, QStringList)
CN_DICTATION_SETTER(downloadingModels, setDownloadingModels, downloadingModelsChanged, QMap<QString, bool>)
CN_DICTATION_SETTER(availableModels, setAvailableModels, availableModelsChanged, QStringList)
CN_DICTATION_SETTER(availableLanguages, setAvailableLanguages, availableLanguagesChanged, QStringList)
CN_DICTATION_SETTER(loadingProgressValue, setLoadingProgressValue, loadingProgressValueChanged, float)
CN_DICTATION_SETTER(modelStorage, setModelStorage, ownStateChanged, QString)
CN_DICTATION_SETTER(localModelPath, setLocalModelPath, ownStateChanged, QString)
CN_DICTATION_SETTER(disabledModels, setDisabledModels, ownStateChanged, QStringList)
CN_DICTATION_SETTER(repoName, setRepoName, ownStateChanged, QString)
CN_DICTATION_SETTER(speechEngine, setSpeechEngine, ownStateChanged, std::shared_ptr<SpeechEngine>)
CN_DICTATION_SETTER(audioDevices, setAudioDevices, ownStateChanged, std::optional<QList<AudioInputDevice>>)
CN_DICTATION_SETTER(specializationProgressRatio, setSpecializationProgressRatio, ownStateChanged, float)
CN_DICTATION_SETTER(currentChunks, setCurrentChunks, ownStateChanged, QMap<int, ChunkEntry>)
CN_DICTATION_SETTER(lastConfirmedSegmentEndSeconds, setLastConfirmedSegmentEndSeconds, ownStateChanged, float)
CN_DICTATION_SETTER(requiredSegmentsForConfirmation, setRequiredSegmentsForConfirmation, ownStateChanged,
                    qint64)
CN_DICTATION_SETTER(confirmedSegments, setConfirmedSegments, ownStateChanged, QList<SpeechSegment>)
CN_DICTATION_SETTER(unconfirmedSegments, setUnconfirmedSegments, ownStateChanged, QList<SpeechSegment>)
CN_DICTATION_SETTER(eagerResults, setEagerResults, ownStateChanged, QList<std::optional<SpeechResult>>)
CN_DICTATION_SETTER(prevResult, setPrevResult, ownStateChanged, std::optional<SpeechResult>)
CN_DICTATION_SETTER(lastAgreedSeconds, setLastAgreedSeconds, ownStateChanged, float)
CN_DICTATION_SETTER(prevWords, setPrevWords, ownStateChanged, QList<TimedWord>)
CN_DICTATION_SETTER(lastAgreedWords, setLastAgreedWords, ownStateChanged, QList<TimedWord>)
CN_DICTATION_SETTER(confirmedWords, setConfirmedWords, ownStateChanged, QList<TimedWord>)
CN_DICTATION_SETTER(hypothesisWords, setHypothesisWords, ownStateChanged, QList<TimedWord>)
CN_DICTATION_SETTER(transcriptionMode, setTranscriptionMode, ownStateChanged, TranscriptionMode)
CN_DICTATION_SETTER(transcriptionTask, setTranscriptionTask, ownStateChanged, std::shared_ptr<DictationTask>)
CN_DICTATION_SETTER(transcribeTask, setTranscribeTask, ownStateChanged, std::shared_ptr<DictationTask>)

#undef CN_DICTATION_SETTER
