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

// A property's reader, safe from any thread, and its writer.
#define CN_DICTATION_ACCESSORS(name, setter, ...) \
  __VA_ARGS__ name() const {                      \
    QMutexLocker lock(&m_stateMutex);             \
    return m_##name;                              \
  }                                               \
  void setter(const __VA_ARGS__& value);

// The dictation feature: the speech engine, the catalogue of speech models,
// the recording and the live and confirmed transcript.
//
// Properties change on the thread the manager lives on (the GUI thread);
// background tasks hand their writes to it and may read from anywhere.
class AudioModelManager : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool isRecording READ isRecording WRITE setIsRecording NOTIFY isRecordingChanged)
  Q_PROPERTY(bool isTranscribing READ isTranscribing WRITE setIsTranscribing NOTIFY isTranscribingChanged)
  Q_PROPERTY(QString currentText READ currentText WRITE setCurrentText NOTIFY currentTextChanged)
  Q_PROPERTY(QString modelStorage READ modelStorage WRITE setModelStorage NOTIFY modelStorageChanged)
  Q_PROPERTY(QStringList localModels READ localModels WRITE setLocalModels NOTIFY localModelsChanged)
  Q_PROPERTY(QString localModelPath READ localModelPath WRITE setLocalModelPath NOTIFY localModelPathChanged)
  Q_PROPERTY(
      QStringList availableModels READ availableModels WRITE setAvailableModels NOTIFY availableModelsChanged)
  Q_PROPERTY(QStringList availableLanguages READ availableLanguages WRITE setAvailableLanguages NOTIFY
                 availableLanguagesChanged)
  Q_PROPERTY(
      QStringList disabledModels READ disabledModels WRITE setDisabledModels NOTIFY disabledModelsChanged)
  Q_PROPERTY(QString repoName READ repoName WRITE setRepoName NOTIFY repoNameChanged)
  Q_PROPERTY(QString selectedAudioInput READ selectedAudioInput WRITE setSelectedAudioInput NOTIFY
                 selectedAudioInputChanged)
  Q_PROPERTY(
      double silenceThreshold READ silenceThreshold WRITE setSilenceThreshold NOTIFY silenceThresholdChanged)
  Q_PROPERTY(QString selectedTask READ selectedTask WRITE setSelectedTask NOTIFY selectedTaskChanged)
  Q_PROPERTY(
      QString selectedLanguage READ selectedLanguage WRITE setSelectedLanguage NOTIFY selectedLanguageChanged)
  Q_PROPERTY(
      bool enableTimestamps READ enableTimestamps WRITE setEnableTimestamps NOTIFY enableTimestampsChanged)
  Q_PROPERTY(bool enablePromptPrefill READ enablePromptPrefill WRITE setEnablePromptPrefill NOTIFY
                 enablePromptPrefillChanged)
  Q_PROPERTY(bool enableCachePrefill READ enableCachePrefill WRITE setEnableCachePrefill NOTIFY
                 enableCachePrefillChanged)
  Q_PROPERTY(bool enableSpecialCharacters READ enableSpecialCharacters WRITE setEnableSpecialCharacters NOTIFY
                 enableSpecialCharactersChanged)
  Q_PROPERTY(bool enableEagerDecoding READ enableEagerDecoding WRITE setEnableEagerDecoding NOTIFY
                 enableEagerDecodingChanged)
  Q_PROPERTY(
      double temperatureStart READ temperatureStart WRITE setTemperatureStart NOTIFY temperatureStartChanged)
  Q_PROPERTY(double fallbackCount READ fallbackCount WRITE setFallbackCount NOTIFY fallbackCountChanged)
  Q_PROPERTY(double compressionCheckWindow READ compressionCheckWindow WRITE setCompressionCheckWindow NOTIFY
                 compressionCheckWindowChanged)
  Q_PROPERTY(double sampleLength READ sampleLength WRITE setSampleLength NOTIFY sampleLengthChanged)
  Q_PROPERTY(bool useVAD READ useVAD WRITE setUseVAD NOTIFY useVADChanged)
  Q_PROPERTY(double tokenConfirmationsNeeded READ tokenConfirmationsNeeded WRITE setTokenConfirmationsNeeded
                 NOTIFY tokenConfirmationsNeededChanged)
  Q_PROPERTY(float loadingProgressValue READ loadingProgressValue WRITE setLoadingProgressValue NOTIFY
                 loadingProgressValueChanged)
  Q_PROPERTY(float specializationProgressRatio READ specializationProgressRatio WRITE
                 setSpecializationProgressRatio NOTIFY specializationProgressRatioChanged)
  Q_PROPERTY(double firstTokenTime READ firstTokenTime WRITE setFirstTokenTime NOTIFY firstTokenTimeChanged)
  Q_PROPERTY(double pipelineStart READ pipelineStart WRITE setPipelineStart NOTIFY pipelineStartChanged)
  Q_PROPERTY(double effectiveRealTimeFactor READ effectiveRealTimeFactor WRITE setEffectiveRealTimeFactor
                 NOTIFY effectiveRealTimeFactorChanged)
  Q_PROPERTY(double effectiveSpeedFactor READ effectiveSpeedFactor WRITE setEffectiveSpeedFactor NOTIFY
                 effectiveSpeedFactorChanged)
  Q_PROPERTY(double totalInferenceTime READ totalInferenceTime WRITE setTotalInferenceTime NOTIFY
                 totalInferenceTimeChanged)
  Q_PROPERTY(
      double tokensPerSecond READ tokensPerSecond WRITE setTokensPerSecond NOTIFY tokensPerSecondChanged)
  Q_PROPERTY(double currentLag READ currentLag WRITE setCurrentLag NOTIFY currentLagChanged)
  Q_PROPERTY(
      qint64 currentFallbacks READ currentFallbacks WRITE setCurrentFallbacks NOTIFY currentFallbacksChanged)
  Q_PROPERTY(qint64 currentEncodingLoops READ currentEncodingLoops WRITE setCurrentEncodingLoops NOTIFY
                 currentEncodingLoopsChanged)
  Q_PROPERTY(qint64 currentDecodingLoops READ currentDecodingLoops WRITE setCurrentDecodingLoops NOTIFY
                 currentDecodingLoopsChanged)
  Q_PROPERTY(qint64 lastBufferSize READ lastBufferSize WRITE setLastBufferSize NOTIFY lastBufferSizeChanged)
  Q_PROPERTY(float lastConfirmedSegmentEndSeconds READ lastConfirmedSegmentEndSeconds WRITE
                 setLastConfirmedSegmentEndSeconds NOTIFY lastConfirmedSegmentEndSecondsChanged)
  Q_PROPERTY(qint64 requiredSegmentsForConfirmation READ requiredSegmentsForConfirmation WRITE
                 setRequiredSegmentsForConfirmation NOTIFY requiredSegmentsForConfirmationChanged)
  Q_PROPERTY(QList<float> bufferEnergy READ bufferEnergy WRITE setBufferEnergy NOTIFY bufferEnergyChanged)
  Q_PROPERTY(double bufferSeconds READ bufferSeconds WRITE setBufferSeconds NOTIFY bufferSecondsChanged)
  Q_PROPERTY(float lastAgreedSeconds READ lastAgreedSeconds WRITE setLastAgreedSeconds NOTIFY
                 lastAgreedSecondsChanged)
  Q_PROPERTY(QString confirmedText READ confirmedText WRITE setConfirmedText NOTIFY confirmedTextChanged)
  Q_PROPERTY(QString hypothesisText READ hypothesisText WRITE setHypothesisText NOTIFY hypothesisTextChanged)

 public:
  explicit AudioModelManager(QObject* parent = nullptr);
  ~AudioModelManager() override;

  // The default repository of Whisper models on the model hub.
  static QString defaultRepoName();

  void resetTranscriptionState();
  // Raises loadingProgressValue toward the target; blocks the calling task.
  void animateLoadingProgress(float targetProgress, double maxTime);
  void downloadSpeechModel(const QString& model, bool redownload);
  void loadSpeechModel(const QString& model, bool redownload);
  void refreshSpeechModels();
  void beginRecording(bool loop);
  void endRecording(bool loop);
  void commitPendingText();
  // One pass over the recording so far; blocks the calling task.
  SpeechExpected<std::optional<SpeechResult>> transcribeSamples(const std::vector<float>& samples);
  // One step of the realtime loop; blocks the calling task.
  std::optional<SpeechError> transcribeNewAudio();
  SpeechExpected<std::optional<SpeechResult>> transcribeWithWordAgreement(const std::vector<float>& samples);
  QString transcriptText() const;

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

  // Waits (spinning the caller's event loop) until no background task runs.
  bool waitForTasks(int timeoutMs = 30000);

  CN_DICTATION_ACCESSORS(speechEngine, setSpeechEngine, std::shared_ptr<SpeechEngine>)
  CN_DICTATION_ACCESSORS(audioDevices, setAudioDevices, std::optional<QList<AudioInputDevice>>)
  CN_DICTATION_ACCESSORS(isRecording, setIsRecording, bool)
  CN_DICTATION_ACCESSORS(isTranscribing, setIsTranscribing, bool)
  CN_DICTATION_ACCESSORS(currentText, setCurrentText, QString)
  CN_DICTATION_ACCESSORS(currentChunks, setCurrentChunks, QMap<int, ChunkEntry>)
  CN_DICTATION_ACCESSORS(modelStorage, setModelStorage, QString)
  CN_DICTATION_ACCESSORS(modelState, setModelState, SpeechModelState)
  CN_DICTATION_ACCESSORS(localModels, setLocalModels, QStringList)
  CN_DICTATION_ACCESSORS(downloadingModels, setDownloadingModels, QMap<QString, bool>)
  CN_DICTATION_ACCESSORS(localModelPath, setLocalModelPath, QString)
  CN_DICTATION_ACCESSORS(availableModels, setAvailableModels, QStringList)
  CN_DICTATION_ACCESSORS(availableLanguages, setAvailableLanguages, QStringList)
  CN_DICTATION_ACCESSORS(disabledModels, setDisabledModels, QStringList)
  CN_DICTATION_ACCESSORS(repoName, setRepoName, QString)
  CN_DICTATION_ACCESSORS(selectedAudioInput, setSelectedAudioInput, QString)
  CN_DICTATION_ACCESSORS(silenceThreshold, setSilenceThreshold, double)
  CN_DICTATION_ACCESSORS(selectedTask, setSelectedTask, QString)
  CN_DICTATION_ACCESSORS(selectedLanguage, setSelectedLanguage, QString)
  CN_DICTATION_ACCESSORS(enableTimestamps, setEnableTimestamps, bool)
  CN_DICTATION_ACCESSORS(enablePromptPrefill, setEnablePromptPrefill, bool)
  CN_DICTATION_ACCESSORS(enableCachePrefill, setEnableCachePrefill, bool)
  CN_DICTATION_ACCESSORS(enableSpecialCharacters, setEnableSpecialCharacters, bool)
  CN_DICTATION_ACCESSORS(enableEagerDecoding, setEnableEagerDecoding, bool)
  CN_DICTATION_ACCESSORS(temperatureStart, setTemperatureStart, double)
  CN_DICTATION_ACCESSORS(fallbackCount, setFallbackCount, double)
  CN_DICTATION_ACCESSORS(compressionCheckWindow, setCompressionCheckWindow, double)
  CN_DICTATION_ACCESSORS(sampleLength, setSampleLength, double)
  CN_DICTATION_ACCESSORS(useVAD, setUseVAD, bool)
  CN_DICTATION_ACCESSORS(tokenConfirmationsNeeded, setTokenConfirmationsNeeded, double)
  CN_DICTATION_ACCESSORS(chunkingStrategy, setChunkingStrategy, ChunkingStrategy)
  CN_DICTATION_ACCESSORS(encoderComputeUnits, setEncoderComputeUnits, ComputeUnits)
  CN_DICTATION_ACCESSORS(decoderComputeUnits, setDecoderComputeUnits, ComputeUnits)
  CN_DICTATION_ACCESSORS(loadingProgressValue, setLoadingProgressValue, float)
  CN_DICTATION_ACCESSORS(specializationProgressRatio, setSpecializationProgressRatio, float)
  CN_DICTATION_ACCESSORS(firstTokenTime, setFirstTokenTime, double)
  CN_DICTATION_ACCESSORS(pipelineStart, setPipelineStart, double)
  CN_DICTATION_ACCESSORS(effectiveRealTimeFactor, setEffectiveRealTimeFactor, double)
  CN_DICTATION_ACCESSORS(effectiveSpeedFactor, setEffectiveSpeedFactor, double)
  CN_DICTATION_ACCESSORS(totalInferenceTime, setTotalInferenceTime, double)
  CN_DICTATION_ACCESSORS(tokensPerSecond, setTokensPerSecond, double)
  CN_DICTATION_ACCESSORS(currentLag, setCurrentLag, double)
  CN_DICTATION_ACCESSORS(currentFallbacks, setCurrentFallbacks, qint64)
  CN_DICTATION_ACCESSORS(currentEncodingLoops, setCurrentEncodingLoops, qint64)
  CN_DICTATION_ACCESSORS(currentDecodingLoops, setCurrentDecodingLoops, qint64)
  CN_DICTATION_ACCESSORS(lastBufferSize, setLastBufferSize, qint64)
  CN_DICTATION_ACCESSORS(lastConfirmedSegmentEndSeconds, setLastConfirmedSegmentEndSeconds, float)
  CN_DICTATION_ACCESSORS(requiredSegmentsForConfirmation, setRequiredSegmentsForConfirmation, qint64)
  CN_DICTATION_ACCESSORS(bufferEnergy, setBufferEnergy, QList<float>)
  CN_DICTATION_ACCESSORS(bufferSeconds, setBufferSeconds, double)
  CN_DICTATION_ACCESSORS(confirmedSegments, setConfirmedSegments, QList<SpeechSegment>)
  CN_DICTATION_ACCESSORS(unconfirmedSegments, setUnconfirmedSegments, QList<SpeechSegment>)
  CN_DICTATION_ACCESSORS(eagerResults, setEagerResults, QList<std::optional<SpeechResult>>)
  CN_DICTATION_ACCESSORS(prevResult, setPrevResult, std::optional<SpeechResult>)
  CN_DICTATION_ACCESSORS(lastAgreedSeconds, setLastAgreedSeconds, float)
  CN_DICTATION_ACCESSORS(prevWords, setPrevWords, QList<TimedWord>)
  CN_DICTATION_ACCESSORS(lastAgreedWords, setLastAgreedWords, QList<TimedWord>)
  CN_DICTATION_ACCESSORS(confirmedWords, setConfirmedWords, QList<TimedWord>)
  CN_DICTATION_ACCESSORS(confirmedText, setConfirmedText, QString)
  CN_DICTATION_ACCESSORS(hypothesisWords, setHypothesisWords, QList<TimedWord>)
  CN_DICTATION_ACCESSORS(hypothesisText, setHypothesisText, QString)
  CN_DICTATION_ACCESSORS(transcriptionMode, setTranscriptionMode, TranscriptionMode)
  CN_DICTATION_ACCESSORS(transcriptionTask, setTranscriptionTask, std::shared_ptr<DictationTask>)
  CN_DICTATION_ACCESSORS(transcribeTask, setTranscribeTask, std::shared_ptr<DictationTask>)

 signals:
  void speechEngineChanged();
  void audioDevicesChanged();
  void isRecordingChanged();
  void isTranscribingChanged();
  void currentTextChanged();
  void currentChunksChanged();
  void modelStorageChanged();
  void modelStateChanged();
  void localModelsChanged();
  void downloadingModelsChanged();
  void localModelPathChanged();
  void availableModelsChanged();
  void availableLanguagesChanged();
  void disabledModelsChanged();
  void repoNameChanged();
  void selectedAudioInputChanged();
  void silenceThresholdChanged();
  void selectedTaskChanged();
  void selectedLanguageChanged();
  void enableTimestampsChanged();
  void enablePromptPrefillChanged();
  void enableCachePrefillChanged();
  void enableSpecialCharactersChanged();
  void enableEagerDecodingChanged();
  void temperatureStartChanged();
  void fallbackCountChanged();
  void compressionCheckWindowChanged();
  void sampleLengthChanged();
  void useVADChanged();
  void tokenConfirmationsNeededChanged();
  void chunkingStrategyChanged();
  void encoderComputeUnitsChanged();
  void decoderComputeUnitsChanged();
  void loadingProgressValueChanged();
  void specializationProgressRatioChanged();
  void firstTokenTimeChanged();
  void pipelineStartChanged();
  void effectiveRealTimeFactorChanged();
  void effectiveSpeedFactorChanged();
  void totalInferenceTimeChanged();
  void tokensPerSecondChanged();
  void currentLagChanged();
  void currentFallbacksChanged();
  void currentEncodingLoopsChanged();
  void currentDecodingLoopsChanged();
  void lastBufferSizeChanged();
  void lastConfirmedSegmentEndSecondsChanged();
  void requiredSegmentsForConfirmationChanged();
  void bufferEnergyChanged();
  void bufferSecondsChanged();
  void confirmedSegmentsChanged();
  void unconfirmedSegmentsChanged();
  void eagerResultsChanged();
  void prevResultChanged();
  void lastAgreedSecondsChanged();
  void prevWordsChanged();
  void lastAgreedWordsChanged();
  void confirmedWordsChanged();
  void confirmedTextChanged();
  void hypothesisWordsChanged();
  void hypothesisTextChanged();
  void transcriptionModeChanged();
  void transcriptionTaskChanged();
  void transcribeTaskChanged();

 private:
  std::shared_ptr<DictationTask> startTask(std::function<void()> body, int priority = 0);
  void onMain(const std::function<void()>& fn);
  void postMain(const std::function<void()>& fn);
  std::shared_ptr<SpeechEngine> createEngine();
  void printStartLines() const;
  QString languageCode() const;
  void realtimeLoop();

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
  std::shared_ptr<SpeechEngine> m_speechEngine;
  std::optional<QList<AudioInputDevice>> m_audioDevices;
  bool m_isRecording = false;
  quint64 m_recordingSession = 0;  // GUI thread only; each start and stop moves it on
  bool m_isTranscribing = false;
  QString m_currentText;
  QMap<int, ChunkEntry> m_currentChunks;
  QString m_modelStorage;
  SpeechModelState m_modelState = SpeechModelState::unloaded;
  QStringList m_localModels;
  QMap<QString, bool> m_downloadingModels;
  QString m_localModelPath;
  QStringList m_availableModels;
  QStringList m_availableLanguages;
  QStringList m_disabledModels;
  QString m_repoName;
  QString m_selectedAudioInput = QStringLiteral("None");
  double m_silenceThreshold = 0.3;
  QString m_selectedTask = QStringLiteral("transcribe");
  QString m_selectedLanguage = QStringLiteral("english");
  bool m_enableTimestamps = false;
  bool m_enablePromptPrefill = true;
  bool m_enableCachePrefill = true;
  bool m_enableSpecialCharacters = false;
  bool m_enableEagerDecoding = false;
  double m_temperatureStart = 0;
  double m_fallbackCount = 5;
  double m_compressionCheckWindow = 60;
  double m_sampleLength = 224;
  bool m_useVAD = true;
  double m_tokenConfirmationsNeeded = 2;
  ChunkingStrategy m_chunkingStrategy = ChunkingStrategy::none;
  ComputeUnits m_encoderComputeUnits = ComputeUnits::cpuAndNeuralEngine;
  ComputeUnits m_decoderComputeUnits = ComputeUnits::cpuAndNeuralEngine;
  float m_loadingProgressValue = 0;
  float m_specializationProgressRatio = 0.7f;
  double m_firstTokenTime = 0;
  double m_pipelineStart = 0;
  double m_effectiveRealTimeFactor = 0;
  double m_effectiveSpeedFactor = 0;
  double m_totalInferenceTime = 0;
  double m_tokensPerSecond = 0;
  double m_currentLag = 0;
  qint64 m_currentFallbacks = 0;
  qint64 m_currentEncodingLoops = 0;
  qint64 m_currentDecodingLoops = 0;
  qint64 m_lastBufferSize = 0;
  float m_lastConfirmedSegmentEndSeconds = 0;
  qint64 m_requiredSegmentsForConfirmation = 4;
  QList<float> m_bufferEnergy;
  double m_bufferSeconds = 0;
  QList<SpeechSegment> m_confirmedSegments;
  QList<SpeechSegment> m_unconfirmedSegments;
  QList<std::optional<SpeechResult>> m_eagerResults;
  std::optional<SpeechResult> m_prevResult;
  float m_lastAgreedSeconds = 0;
  QList<TimedWord> m_prevWords;
  QList<TimedWord> m_lastAgreedWords;
  QList<TimedWord> m_confirmedWords;
  QString m_confirmedText;
  QList<TimedWord> m_hypothesisWords;
  QString m_hypothesisText;
  TranscriptionMode m_transcriptionMode = TranscriptionMode::streaming;
  std::shared_ptr<DictationTask> m_transcriptionTask;
  std::shared_ptr<DictationTask> m_transcribeTask;
};

#undef CN_DICTATION_ACCESSORS

// Pastes text into the focused application; inert on this platform.
class AccessibilityTextPaster {
 public:
  AccessibilityTextPaster() = default;
  void pasteText(const QString&) {}
  void requestAccessibilityPermission() {}
};
