#pragma once

#include <QMap>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QThreadPool>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "dictation/SpeechEngine.h"
#include "dictation/SpeechTypes.h"

enum class TranscriptionMode { streaming, recording };

// Live text of one decoding window.
struct ChunkEntry {
  QStringList chunkText;
  int fallbacks = 0;
  bool operator==(const ChunkEntry& o) const { return chunkText == o.chunkText && fallbacks == o.fallbacks; }
};

// A background task of the dictation manager: runs on the manager's pool and
// can be cancelled; a cancelled task notices at its next pause.
class DictationTask {
 public:
  void cancel() { m_cancelled = true; }
  bool isCancelled() const { return m_cancelled; }
  bool isFinished() const { return m_finished; }
  void wait() const;
  // The task running on this thread, if any.
  static DictationTask* current();
  // Pauses the current task; false when it was cancelled.
  static bool sleep(int ms);

 private:
  friend class AudioModelManager;
  std::atomic<bool> m_cancelled{false};
  std::atomic<bool> m_finished{false};
};

// What the user chooses for dictation; each pass reads it as it starts.
struct DictationOptions {
  QString selectedAudioInput = QStringLiteral("None");
  double silenceThreshold = 0.3;
  QString selectedTask = QStringLiteral("transcribe");
  QString selectedLanguage = QStringLiteral("english");
  bool enableTimestamps = false;
  bool enablePromptPrefill = true;
  bool enableCachePrefill = true;
  bool enableSpecialCharacters = false;
  bool enableEagerDecoding = false;
  double temperatureStart = 0;
  double fallbackCount = 5;
  double compressionCheckWindow = 60;
  double sampleLength = 224;
  bool useVAD = true;
  double tokenConfirmationsNeeded = 2;
  ChunkingStrategy chunkingStrategy = ChunkingStrategy::none;
  ComputeUnits encoderComputeUnits = ComputeUnits::cpuAndNeuralEngine;
  ComputeUnits decoderComputeUnits = ComputeUnits::cpuAndNeuralEngine;
};

// Figures of the recording and the passes over it, for a view that shows them.
struct TranscriptionStatistics {
  double firstTokenTime = 0;
  double pipelineStart = 0;
  double effectiveRealTimeFactor = 0;
  double effectiveSpeedFactor = 0;
  double totalInferenceTime = 0;
  double tokensPerSecond = 0;
  double currentLag = 0;
  qint64 currentFallbacks = 0;
  qint64 currentEncodingLoops = 0;
  qint64 currentDecodingLoops = 0;
  qint64 lastBufferSize = 0;
  QList<float> bufferEnergy;
  double bufferSeconds = 0;
  bool operator==(const TranscriptionStatistics& o) const;
  bool operator!=(const TranscriptionStatistics& o) const { return !(*this == o); }
};

// A value's reader, safe from any thread, and its writer.
#define CN_DICTATION_READER(name, ...) \
  __VA_ARGS__ name() const {           \
    QMutexLocker lock(&m_stateMutex);  \
    return m_##name;                   \
  }
#define CN_DICTATION_ACCESSORS(name, setter, ...) \
  CN_DICTATION_READER(name, __VA_ARGS__)          \
  void setter(const __VA_ARGS__& value);

// The dictation feature: the speech engine, the catalogue of speech models,
// the recording and the live and confirmed transcript.
//
// Values change on the thread the manager lives on (the GUI thread);
// background tasks hand their writes to it and may read from anywhere. What a
// view follows notifies; the state of the passes is the manager's own.
class AudioModelManager : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)
  Q_PROPERTY(bool isTranscribing READ isTranscribing NOTIFY isTranscribingChanged)
  Q_PROPERTY(QString currentText READ currentText NOTIFY currentTextChanged)
  Q_PROPERTY(QString confirmedText READ confirmedText NOTIFY confirmedTextChanged)
  Q_PROPERTY(QString hypothesisText READ hypothesisText NOTIFY hypothesisTextChanged)
  Q_PROPERTY(QStringList localModels READ localModels NOTIFY localModelsChanged)
  Q_PROPERTY(QStringList availableModels READ availableModels NOTIFY availableModelsChanged)
  Q_PROPERTY(QStringList availableLanguages READ availableLanguages NOTIFY availableLanguagesChanged)
  Q_PROPERTY(float loadingProgressValue READ loadingProgressValue NOTIFY loadingProgressValueChanged)

 public:
  explicit AudioModelManager(QObject* parent = nullptr);
  ~AudioModelManager() override;

  // The default repository of Whisper models on the model hub.
  static QString defaultRepoName();

  void resetTranscriptionState();
  void downloadSpeechModel(const QString& model, bool redownload);
  void loadSpeechModel(const QString& model, bool redownload);
  void refreshSpeechModels();
  void beginRecording(bool loop);
  void endRecording(bool loop);
  QString transcriptText() const;

  // Waits (spinning the caller's event loop) until no background task runs.
  bool waitForTasks(int timeoutMs = 30000);

  DictationOptions options() const;
  void setOptions(const DictationOptions& options);
  TranscriptionStatistics statistics() const;
  // The speech models' folder, under Documents.
  CN_DICTATION_READER(modelStorage, QString)

  // Followed by views and by the settings' model table.
  CN_DICTATION_READER(isRecording, bool)
  CN_DICTATION_READER(isTranscribing, bool)
  CN_DICTATION_READER(currentText, QString)
  CN_DICTATION_READER(confirmedText, QString)
  CN_DICTATION_READER(hypothesisText, QString)
  CN_DICTATION_READER(modelState, SpeechModelState)
  CN_DICTATION_READER(localModels, QStringList)
  CN_DICTATION_READER(downloadingModels, QMap<QString, bool>)
  // The settings mark a model as downloading before they ask for it.
  void setDownloadingModels(const QMap<QString, bool>& value);
  CN_DICTATION_READER(availableModels, QStringList)
  CN_DICTATION_READER(availableLanguages, QStringList)
  CN_DICTATION_READER(loadingProgressValue, float)

 signals:
  void isRecordingChanged();
  void isTranscribingChanged();
  void currentTextChanged();
  void confirmedTextChanged();
  void hypothesisTextChanged();
  void modelStateChanged();
  void localModelsChanged();
  void downloadingModelsChanged();
  void availableModelsChanged();
  void availableLanguagesChanged();
  void loadingProgressValueChanged();
  void statisticsChanged();
  // The manager's own state moved on (the passes', the catalogue's places);
  // only checks that every write happens on the manager's thread follow it.
  void ownStateChanged();

 private:
  friend class TestModelCatalogue;
  friend class TestTranscriptionLoop;
  friend class TestDictationMicrophone;
  friend class TestWordAgreement;
  friend class DictationHooksTest;

  // The writers of what is followed: the manager's own work alone writes.
  void setIsRecording(const bool& value);
  void setIsTranscribing(const bool& value);
  void setCurrentText(const QString& value);
  void setConfirmedText(const QString& value);
  void setHypothesisText(const QString& value);
  void setModelState(const SpeechModelState& value);
  void setLocalModels(const QStringList& value);
  void setAvailableModels(const QStringList& value);
  void setAvailableLanguages(const QStringList& value);
  void setLoadingProgressValue(const float& value);

  // Raises loadingProgressValue toward the target; blocks the calling task.
  void animateLoadingProgress(float targetProgress, double maxTime);
  void commitPendingText();
  // One pass over the recording so far; blocks the calling task.
  SpeechExpected<std::optional<SpeechResult>> transcribeSamples(const std::vector<float>& samples);
  // One step of the realtime loop; blocks the calling task.
  std::optional<SpeechError> transcribeNewAudio();
  SpeechExpected<std::optional<SpeechResult>> transcribeWithWordAgreement(const std::vector<float>& samples);
  // The updates after a pass, run on the manager's thread.
  void plainPassUpdate(const std::optional<SpeechResult>& result, qint64 sampleCount);
  void eagerPassUpdate(const std::optional<SpeechResult>& result, qint64 sampleCount);
  // The handlers of progress reports, run on the manager's thread.
  void plainProgressHandler(const TranscriptionProgress& progress);
  void eagerProgressHandler(const TranscriptionProgress& progress);
  // The decoding options of a plain pass.
  DecodingOptions plainDecodingOptions() const;
  // What the decoding callback answers for a report (false stops the window);
  // it also hands the report to the mode's progress handler.
  std::optional<bool> decodingCallback(const std::shared_ptr<SpeechEngine>& engine,
                                       const TranscriptionProgress& progress, const DecodingOptions& options,
                                       bool eager);
  // The word agreement of an eager pass and the texts after it, run on the
  // manager's thread.
  void applyWordAgreement(const std::optional<SpeechResult>& result, qint64 sampleCount);
  // Changes the statistics under the lock; notifies once when they changed.
  void updateStatistics(const std::function<void(TranscriptionStatistics&)>& change);

  std::shared_ptr<DictationTask> startTask(std::function<void()> body, int priority = 0);
  void onMain(const std::function<void()>& fn);
  void postMain(const std::function<void()>& fn);
  std::shared_ptr<SpeechEngine> createEngine();
  void printStartLines() const;
  QString languageCode() const;
  void realtimeLoop();

  // Where the catalogue lives.
  void setModelStorage(const QString& value);
  CN_DICTATION_ACCESSORS(localModelPath, setLocalModelPath, QString)
  CN_DICTATION_ACCESSORS(disabledModels, setDisabledModels, QStringList)
  CN_DICTATION_ACCESSORS(repoName, setRepoName, QString)
  // The state of the recording and the passes.
  CN_DICTATION_ACCESSORS(speechEngine, setSpeechEngine, std::shared_ptr<SpeechEngine>)
  CN_DICTATION_ACCESSORS(audioDevices, setAudioDevices, std::optional<QList<AudioInputDevice>>)
  CN_DICTATION_ACCESSORS(specializationProgressRatio, setSpecializationProgressRatio, float)
  CN_DICTATION_ACCESSORS(currentChunks, setCurrentChunks, QMap<int, ChunkEntry>)
  CN_DICTATION_ACCESSORS(lastConfirmedSegmentEndSeconds, setLastConfirmedSegmentEndSeconds, float)
  CN_DICTATION_ACCESSORS(requiredSegmentsForConfirmation, setRequiredSegmentsForConfirmation, qint64)
  CN_DICTATION_ACCESSORS(confirmedSegments, setConfirmedSegments, QList<SpeechSegment>)
  CN_DICTATION_ACCESSORS(unconfirmedSegments, setUnconfirmedSegments, QList<SpeechSegment>)
  CN_DICTATION_ACCESSORS(eagerResults, setEagerResults, QList<std::optional<SpeechResult>>)
  CN_DICTATION_ACCESSORS(prevResult, setPrevResult, std::optional<SpeechResult>)
  CN_DICTATION_ACCESSORS(lastAgreedSeconds, setLastAgreedSeconds, float)
  CN_DICTATION_ACCESSORS(prevWords, setPrevWords, QList<TimedWord>)
  CN_DICTATION_ACCESSORS(lastAgreedWords, setLastAgreedWords, QList<TimedWord>)
  CN_DICTATION_ACCESSORS(confirmedWords, setConfirmedWords, QList<TimedWord>)
  CN_DICTATION_ACCESSORS(hypothesisWords, setHypothesisWords, QList<TimedWord>)
  CN_DICTATION_ACCESSORS(transcriptionMode, setTranscriptionMode, TranscriptionMode)
  CN_DICTATION_ACCESSORS(transcriptionTask, setTranscriptionTask, std::shared_ptr<DictationTask>)
  CN_DICTATION_ACCESSORS(transcribeTask, setTranscribeTask, std::shared_ptr<DictationTask>)

  template <typename T>
  bool assign(T& field, const T& value) {
    QMutexLocker lock(&m_stateMutex);
    if (field == value) return false;
    field = value;
    return true;
  }

  mutable QMutex m_stateMutex;
  QThreadPool m_pool;
  std::atomic<bool> m_closing{false};
  quint64 m_recordingSession = 0;  // GUI thread only; each start and stop moves it on
  DictationOptions m_options;
  TranscriptionStatistics m_statistics;

  bool m_isRecording = false;
  bool m_isTranscribing = false;
  QString m_currentText;
  QString m_confirmedText;
  QString m_hypothesisText;
  SpeechModelState m_modelState = SpeechModelState::unloaded;
  QStringList m_localModels;
  QMap<QString, bool> m_downloadingModels;
  QStringList m_availableModels;
  QStringList m_availableLanguages;
  float m_loadingProgressValue = 0;
  QString m_modelStorage;
  QString m_localModelPath;
  QStringList m_disabledModels;
  QString m_repoName;

  std::shared_ptr<SpeechEngine> m_speechEngine;
  std::optional<QList<AudioInputDevice>> m_audioDevices;
  float m_specializationProgressRatio = 0.7f;
  QMap<int, ChunkEntry> m_currentChunks;
  float m_lastConfirmedSegmentEndSeconds = 0;
  qint64 m_requiredSegmentsForConfirmation = 4;
  QList<SpeechSegment> m_confirmedSegments;
  QList<SpeechSegment> m_unconfirmedSegments;
  QList<std::optional<SpeechResult>> m_eagerResults;
  std::optional<SpeechResult> m_prevResult;
  float m_lastAgreedSeconds = 0;
  QList<TimedWord> m_prevWords;
  QList<TimedWord> m_lastAgreedWords;
  QList<TimedWord> m_confirmedWords;
  QList<TimedWord> m_hypothesisWords;
  TranscriptionMode m_transcriptionMode = TranscriptionMode::streaming;
  std::shared_ptr<DictationTask> m_transcriptionTask;
  std::shared_ptr<DictationTask> m_transcribeTask;
};

#undef CN_DICTATION_ACCESSORS
#undef CN_DICTATION_READER

// Pastes text into the focused application; inert on this platform.
class AccessibilityTextPaster {
 public:
  AccessibilityTextPaster() = default;
  void pasteText(const QString&) {}
  void requestAccessibilityPermission() {}
};
