#pragma once

#include <QLoggingCategory>
#include <QMap>
#include <QMutex>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "dictation/AudioRecorder.h"
#include "dictation/ModelHub.h"
#include "dictation/SpeechTypes.h"

Q_DECLARE_LOGGING_CATEGORY(lcSpeechEngine)

// Answer of the decoding callback: false ends the current window early.
using DecodingCallback = std::function<std::optional<bool>(const TranscriptionProgress&)>;

// The speech-recognition engine: Whisper models in ggml form run by
// whisper.cpp, model variants from the model hub, and the microphone through
// Qt Multimedia. A variant "openai_whisper-<size>" is a folder holding one
// ggml model file.
class SpeechEngine {
 public:
  enum class LogLevel { debug, info, error, none };

  struct Config {
    ModelComputeOptions computeOptions;
    bool verbose = true;
    LogLevel logLevel = LogLevel::debug;
    bool prewarm = false;
    bool load = false;
    bool download = false;
    bool useBackgroundDownloadSession = false;
  };

  struct ModelSupport {
    QString defaultModel;
    QStringList disabled;
  };

  // A new engine with no model, or absent when the compute backend is missing.
  static std::shared_ptr<SpeechEngine> create(const Config& config, QString* error = nullptr);
  ~SpeechEngine();
  SpeechEngine(const SpeechEngine&) = delete;
  SpeechEngine& operator=(const SpeechEngine&) = delete;

  // Variants this machine can run, from its memory and cores.
  static ModelSupport recommendedModels();
  static ModelSupport recommendedModels(qint64 memoryBytes, int cores);

  // Model hub.
  static SpeechExpected<QStringList> fetchAvailableModels(const QString& repo, const QStringList& matching);
  // Downloads a variant into <base>/<repo>/<variant>; base defaults to
  // defaultDownloadBase(). Progress is the completed fraction, 0 to 1.
  static SpeechExpected<QString> download(const QString& variant, const std::optional<QString>& downloadBase,
                                          bool useBackgroundSession, const QString& repo,
                                          const std::function<void(double)>& progress);
  static QString defaultDownloadBase();
  // Folder names to variant names: hidden and partial entries are dropped.
  static QStringList formatModelFiles(const QStringList& names);
  // The ggml file of a variant's folder, or empty when there is none.
  static QString modelFileIn(const QString& folder);

  // Models.
  void setModelFolder(const QString& folder);
  QString modelFolder() const;
  // Loads the model and runs one short silent decode.
  std::optional<SpeechError> prewarmModels();
  std::optional<SpeechError> loadModels(bool prewarmMode = false);
  void unloadModels();
  SpeechModelState modelState() const;
  bool supportsWordTimestamps() const;
  static QMap<QString, QString> languages();  // name to code
  static QString defaultLanguageCode();

  // Audio.
  AudioRecorder& audioProcessor() { return m_recorder; }
  static bool requestRecordPermission() { return AudioRecorder::requestRecordPermission(); }
  static QList<AudioInputDevice> audioInputDevices() { return AudioRecorder::inputDevices(); }
  // Voice when any of the buffers covering the last `nextBufferSeconds` is
  // louder than the threshold.
  static bool isVoiceDetected(const QVector<float>& relativeEnergy, float nextBufferSeconds,
                              float silenceThreshold);

  // Transcription with whisper_full. The callback runs after each decoding
  // step, on one of the decoding threads, one report at a time.
  SpeechExpected<QList<SpeechResult>> transcribe(const std::vector<float>& samples,
                                                 const DecodingOptions& options,
                                                 const DecodingCallback& callback = {});
  // Makes running transcriptions stop at their next step with an error.
  void cancelTranscriptions();
  int threadCount() const { return m_threads; }
  void setThreadCount(int n) { m_threads = qMax(1, n); }

  // Text helpers.
  static float compressionRatio(const QVector<int>& tokens);
  static QList<TimedWord> allWords(const SpeechResult& result);
  static QString normalizedWord(const QString& word);
  static QList<TimedWord> findLongestCommonPrefix(const QList<TimedWord>& first,
                                                  const QList<TimedWord>& second);
  static QList<TimedWord> findLongestDifferentSuffix(const QList<TimedWord>& first,
                                                     const QList<TimedWord>& second);
  static SpeechResult mergeTranscriptionResults(
      const QList<std::optional<SpeechResult>>& results,
      const std::optional<QList<TimedWord>>& confirmedWords = std::nullopt);
  static bool segmentIn(const SpeechSegment& segment, const QList<SpeechSegment>& segments);
  static QStringList formatSegments(const QList<SpeechSegment>& segments, bool withTimestamps);
  static QString joinedWords(const QList<TimedWord>& words);

  void log(const QString& text, LogLevel level) const;
  const Config& config() const { return m_config; }

  struct LoadedModel;

 private:
  explicit SpeechEngine(const Config& config);

  Config m_config;
  AudioRecorder m_recorder;
  mutable QMutex m_mutex;
  QString m_modelFolder;
  QString m_loadedFile;
  std::shared_ptr<LoadedModel> m_model;
  SpeechModelState m_state = SpeechModelState::unloaded;
  std::atomic<int> m_abortGeneration{0};
  int m_threads = 4;
};
