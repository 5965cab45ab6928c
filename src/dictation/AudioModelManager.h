#pragma once

#include "dictation/SpeechEngine.h"
#include "dictation/SpeechTypes.h"

#include <QMap>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QThreadPool>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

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
  Q_PROPERTY(QStringList availableModels READ availableModels WRITE setAvailableModels NOTIFY availableModelsChanged)
  Q_PROPERTY(QStringList availableLanguages READ availableLanguages WRITE setAvailableLanguages NOTIFY availableLanguagesChanged)
  Q_PROPERTY(QStringList disabledModels READ disabledModels WRITE setDisabledModels NOTIFY disabledModelsChanged)
  Q_PROPERTY(QString repoName READ repoName WRITE setRepoName NOTIFY repoNameChanged)
  Q_PROPERTY(QString selectedAudioInput READ selectedAudioInput WRITE setSelectedAudioInput NOTIFY selectedAudioInputChanged)
  Q_PROPERTY(double silenceThreshold READ silenceThreshold WRITE setSilenceThreshold NOTIFY silenceThresholdChanged)
  Q_PROPERTY(QString selectedTask READ selectedTask WRITE setSelectedTask NOTIFY selectedTaskChanged)
  Q_PROPERTY(QString selectedLanguage READ selectedLanguage WRITE setSelectedLanguage NOTIFY selectedLanguageChanged)
  Q_PROPERTY(bool enableTimestamps READ enableTimestamps WRITE setEnableTimestamps NOTIFY enableTimestampsChanged)
  Q_PROPERTY(bool enablePromptPrefill READ enablePromptPrefill WRITE setEnablePromptPrefill NOTIFY enablePromptPrefillChanged)
  Q_PROPERTY(bool enableCachePrefill READ enableCachePrefill WRITE setEnableCachePrefill NOTIFY enableCachePrefillChanged)
  Q_PROPERTY(bool enableSpecialCharacters READ enableSpecialCharacters WRITE setEnableSpecialCharacters NOTIFY enableSpecialCharactersChanged)
  Q_PROPERTY(bool enableEagerDecoding READ enableEagerDecoding WRITE setEnableEagerDecoding NOTIFY enableEagerDecodingChanged)
  Q_PROPERTY(double temperatureStart READ temperatureStart WRITE setTemperatureStart NOTIFY temperatureStartChanged)
  Q_PROPERTY(double fallbackCount READ fallbackCount WRITE setFallbackCount NOTIFY fallbackCountChanged)
  Q_PROPERTY(double compressionCheckWindow READ compressionCheckWindow WRITE setCompressionCheckWindow NOTIFY compressionCheckWindowChanged)
  Q_PROPERTY(double sampleLength READ sampleLength WRITE setSampleLength NOTIFY sampleLengthChanged)
  Q_PROPERTY(bool useVAD READ useVAD WRITE setUseVAD NOTIFY useVADChanged)
  Q_PROPERTY(double tokenConfirmationsNeeded READ tokenConfirmationsNeeded WRITE setTokenConfirmationsNeeded NOTIFY tokenConfirmationsNeededChanged)
  Q_PROPERTY(float loadingProgressValue READ loadingProgressValue WRITE setLoadingProgressValue NOTIFY loadingProgressValueChanged)
  Q_PROPERTY(float specializationProgressRatio READ specializationProgressRatio WRITE setSpecializationProgressRatio NOTIFY specializationProgressRatioChanged)
  Q_PROPERTY(double firstTokenTime READ firstTokenTime WRITE setFirstTokenTime NOTIFY firstTokenTimeChanged)
  Q_PROPERTY(double pipelineStart READ pipelineStart WRITE setPipelineStart NOTIFY pipelineStartChanged)
  Q_PROPERTY(double effectiveRealTimeFactor READ effectiveRealTimeFactor WRITE setEffectiveRealTimeFactor NOTIFY effectiveRealTimeFactorChanged)
  Q_PROPERTY(double effectiveSpeedFactor READ effectiveSpeedFactor WRITE setEffectiveSpeedFactor NOTIFY effectiveSpeedFactorChanged)
  Q_PROPERTY(double totalInferenceTime READ totalInferenceTime WRITE setTotalInferenceTime NOTIFY totalInferenceTimeChanged)
  Q_PROPERTY(double tokensPerSecond READ tokensPerSecond WRITE setTokensPerSecond NOTIFY tokensPerSecondChanged)
  Q_PROPERTY(double currentLag READ currentLag WRITE setCurrentLag NOTIFY currentLagChanged)
  Q_PROPERTY(qint64 currentFallbacks READ currentFallbacks WRITE setCurrentFallbacks NOTIFY currentFallbacksChanged)
  Q_PROPERTY(qint64 currentEncodingLoops READ currentEncodingLoops WRITE setCurrentEncodingLoops NOTIFY currentEncodingLoopsChanged)
  Q_PROPERTY(qint64 currentDecodingLoops READ currentDecodingLoops WRITE setCurrentDecodingLoops NOTIFY currentDecodingLoopsChanged)
  Q_PROPERTY(qint64 lastBufferSize READ lastBufferSize WRITE setLastBufferSize NOTIFY lastBufferSizeChanged)
  Q_PROPERTY(float lastConfirmedSegmentEndSeconds READ lastConfirmedSegmentEndSeconds WRITE setLastConfirmedSegmentEndSeconds NOTIFY lastConfirmedSegmentEndSecondsChanged)
  Q_PROPERTY(qint64 requiredSegmentsForConfirmation READ requiredSegmentsForConfirmation WRITE setRequiredSegmentsForConfirmation NOTIFY requiredSegmentsForConfirmationChanged)
  Q_PROPERTY(QList<float> bufferEnergy READ bufferEnergy WRITE setBufferEnergy NOTIFY bufferEnergyChanged)
  Q_PROPERTY(double bufferSeconds READ bufferSeconds WRITE setBufferSeconds NOTIFY bufferSecondsChanged)
  Q_PROPERTY(float lastAgreedSeconds READ lastAgreedSeconds WRITE setLastAgreedSeconds NOTIFY lastAgreedSecondsChanged)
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
  std::optional<bool> decodingCallback(const std::shared_ptr<SpeechEngine>& engine, const TranscriptionProgress& progress,
                                       const DecodingOptions& options, bool eager);
  // The word agreement of an eager pass and the texts after it, run on the
  // manager's thread.
  void applyWordAgreement(const std::optional<SpeechResult>& result, qint64 sampleCount);

  // Waits (spinning the caller's event loop) until no background task runs.
  bool waitForTasks(int timeoutMs = 30000);

  std::shared_ptr<SpeechEngine> speechEngine() const { QMutexLocker lock(&m_stateMutex); return m_speechEngine; }
  void setSpeechEngine(const std::shared_ptr<SpeechEngine>& value);
  std::optional<QList<AudioInputDevice>> audioDevices() const { QMutexLocker lock(&m_stateMutex); return m_audioDevices; }
  void setAudioDevices(const std::optional<QList<AudioInputDevice>>& value);
  bool isRecording() const { QMutexLocker lock(&m_stateMutex); return m_isRecording; }
  void setIsRecording(const bool& value);
  bool isTranscribing() const { QMutexLocker lock(&m_stateMutex); return m_isTranscribing; }
  void setIsTranscribing(const bool& value);
  QString currentText() const { QMutexLocker lock(&m_stateMutex); return m_currentText; }
  void setCurrentText(const QString& value);
  QMap<int, ChunkEntry> currentChunks() const { QMutexLocker lock(&m_stateMutex); return m_currentChunks; }
  void setCurrentChunks(const QMap<int, ChunkEntry>& value);
  QString modelStorage() const { QMutexLocker lock(&m_stateMutex); return m_modelStorage; }
  void setModelStorage(const QString& value);
  SpeechModelState modelState() const { QMutexLocker lock(&m_stateMutex); return m_modelState; }
  void setModelState(const SpeechModelState& value);
  QStringList localModels() const { QMutexLocker lock(&m_stateMutex); return m_localModels; }
  void setLocalModels(const QStringList& value);
  QMap<QString, bool> downloadingModels() const { QMutexLocker lock(&m_stateMutex); return m_downloadingModels; }
  void setDownloadingModels(const QMap<QString, bool>& value);
  QString localModelPath() const { QMutexLocker lock(&m_stateMutex); return m_localModelPath; }
  void setLocalModelPath(const QString& value);
  QStringList availableModels() const { QMutexLocker lock(&m_stateMutex); return m_availableModels; }
  void setAvailableModels(const QStringList& value);
  QStringList availableLanguages() const { QMutexLocker lock(&m_stateMutex); return m_availableLanguages; }
  void setAvailableLanguages(const QStringList& value);
  QStringList disabledModels() const { QMutexLocker lock(&m_stateMutex); return m_disabledModels; }
  void setDisabledModels(const QStringList& value);
  QString repoName() const { QMutexLocker lock(&m_stateMutex); return m_repoName; }
  void setRepoName(const QString& value);
  QString selectedAudioInput() const { QMutexLocker lock(&m_stateMutex); return m_selectedAudioInput; }
  void setSelectedAudioInput(const QString& value);
  double silenceThreshold() const { QMutexLocker lock(&m_stateMutex); return m_silenceThreshold; }
  void setSilenceThreshold(const double& value);
  QString selectedTask() const { QMutexLocker lock(&m_stateMutex); return m_selectedTask; }
  void setSelectedTask(const QString& value);
  QString selectedLanguage() const { QMutexLocker lock(&m_stateMutex); return m_selectedLanguage; }
  void setSelectedLanguage(const QString& value);
  bool enableTimestamps() const { QMutexLocker lock(&m_stateMutex); return m_enableTimestamps; }
  void setEnableTimestamps(const bool& value);
  bool enablePromptPrefill() const { QMutexLocker lock(&m_stateMutex); return m_enablePromptPrefill; }
  void setEnablePromptPrefill(const bool& value);
  bool enableCachePrefill() const { QMutexLocker lock(&m_stateMutex); return m_enableCachePrefill; }
  void setEnableCachePrefill(const bool& value);
  bool enableSpecialCharacters() const { QMutexLocker lock(&m_stateMutex); return m_enableSpecialCharacters; }
  void setEnableSpecialCharacters(const bool& value);
  bool enableEagerDecoding() const { QMutexLocker lock(&m_stateMutex); return m_enableEagerDecoding; }
  void setEnableEagerDecoding(const bool& value);
  double temperatureStart() const { QMutexLocker lock(&m_stateMutex); return m_temperatureStart; }
  void setTemperatureStart(const double& value);
  double fallbackCount() const { QMutexLocker lock(&m_stateMutex); return m_fallbackCount; }
  void setFallbackCount(const double& value);
  double compressionCheckWindow() const { QMutexLocker lock(&m_stateMutex); return m_compressionCheckWindow; }
  void setCompressionCheckWindow(const double& value);
  double sampleLength() const { QMutexLocker lock(&m_stateMutex); return m_sampleLength; }
  void setSampleLength(const double& value);
  bool useVAD() const { QMutexLocker lock(&m_stateMutex); return m_useVAD; }
  void setUseVAD(const bool& value);
  double tokenConfirmationsNeeded() const { QMutexLocker lock(&m_stateMutex); return m_tokenConfirmationsNeeded; }
  void setTokenConfirmationsNeeded(const double& value);
  ChunkingStrategy chunkingStrategy() const { QMutexLocker lock(&m_stateMutex); return m_chunkingStrategy; }
  void setChunkingStrategy(const ChunkingStrategy& value);
  ComputeUnits encoderComputeUnits() const { QMutexLocker lock(&m_stateMutex); return m_encoderComputeUnits; }
  void setEncoderComputeUnits(const ComputeUnits& value);
  ComputeUnits decoderComputeUnits() const { QMutexLocker lock(&m_stateMutex); return m_decoderComputeUnits; }
  void setDecoderComputeUnits(const ComputeUnits& value);
  float loadingProgressValue() const { QMutexLocker lock(&m_stateMutex); return m_loadingProgressValue; }
  void setLoadingProgressValue(const float& value);
  float specializationProgressRatio() const { QMutexLocker lock(&m_stateMutex); return m_specializationProgressRatio; }
  void setSpecializationProgressRatio(const float& value);
  double firstTokenTime() const { QMutexLocker lock(&m_stateMutex); return m_firstTokenTime; }
  void setFirstTokenTime(const double& value);
  double pipelineStart() const { QMutexLocker lock(&m_stateMutex); return m_pipelineStart; }
  void setPipelineStart(const double& value);
  double effectiveRealTimeFactor() const { QMutexLocker lock(&m_stateMutex); return m_effectiveRealTimeFactor; }
  void setEffectiveRealTimeFactor(const double& value);
  double effectiveSpeedFactor() const { QMutexLocker lock(&m_stateMutex); return m_effectiveSpeedFactor; }
  void setEffectiveSpeedFactor(const double& value);
  double totalInferenceTime() const { QMutexLocker lock(&m_stateMutex); return m_totalInferenceTime; }
  void setTotalInferenceTime(const double& value);
  double tokensPerSecond() const { QMutexLocker lock(&m_stateMutex); return m_tokensPerSecond; }
  void setTokensPerSecond(const double& value);
  double currentLag() const { QMutexLocker lock(&m_stateMutex); return m_currentLag; }
  void setCurrentLag(const double& value);
  qint64 currentFallbacks() const { QMutexLocker lock(&m_stateMutex); return m_currentFallbacks; }
  void setCurrentFallbacks(const qint64& value);
  qint64 currentEncodingLoops() const { QMutexLocker lock(&m_stateMutex); return m_currentEncodingLoops; }
  void setCurrentEncodingLoops(const qint64& value);
  qint64 currentDecodingLoops() const { QMutexLocker lock(&m_stateMutex); return m_currentDecodingLoops; }
  void setCurrentDecodingLoops(const qint64& value);
  qint64 lastBufferSize() const { QMutexLocker lock(&m_stateMutex); return m_lastBufferSize; }
  void setLastBufferSize(const qint64& value);
  float lastConfirmedSegmentEndSeconds() const { QMutexLocker lock(&m_stateMutex); return m_lastConfirmedSegmentEndSeconds; }
  void setLastConfirmedSegmentEndSeconds(const float& value);
  qint64 requiredSegmentsForConfirmation() const { QMutexLocker lock(&m_stateMutex); return m_requiredSegmentsForConfirmation; }
  void setRequiredSegmentsForConfirmation(const qint64& value);
  QList<float> bufferEnergy() const { QMutexLocker lock(&m_stateMutex); return m_bufferEnergy; }
  void setBufferEnergy(const QList<float>& value);
  double bufferSeconds() const { QMutexLocker lock(&m_stateMutex); return m_bufferSeconds; }
  void setBufferSeconds(const double& value);
  QList<SpeechSegment> confirmedSegments() const { QMutexLocker lock(&m_stateMutex); return m_confirmedSegments; }
  void setConfirmedSegments(const QList<SpeechSegment>& value);
  QList<SpeechSegment> unconfirmedSegments() const { QMutexLocker lock(&m_stateMutex); return m_unconfirmedSegments; }
  void setUnconfirmedSegments(const QList<SpeechSegment>& value);
  QList<std::optional<SpeechResult>> eagerResults() const { QMutexLocker lock(&m_stateMutex); return m_eagerResults; }
  void setEagerResults(const QList<std::optional<SpeechResult>>& value);
  std::optional<SpeechResult> prevResult() const { QMutexLocker lock(&m_stateMutex); return m_prevResult; }
  void setPrevResult(const std::optional<SpeechResult>& value);
  float lastAgreedSeconds() const { QMutexLocker lock(&m_stateMutex); return m_lastAgreedSeconds; }
  void setLastAgreedSeconds(const float& value);
  QList<TimedWord> prevWords() const { QMutexLocker lock(&m_stateMutex); return m_prevWords; }
  void setPrevWords(const QList<TimedWord>& value);
  QList<TimedWord> lastAgreedWords() const { QMutexLocker lock(&m_stateMutex); return m_lastAgreedWords; }
  void setLastAgreedWords(const QList<TimedWord>& value);
  QList<TimedWord> confirmedWords() const { QMutexLocker lock(&m_stateMutex); return m_confirmedWords; }
  void setConfirmedWords(const QList<TimedWord>& value);
  QString confirmedText() const { QMutexLocker lock(&m_stateMutex); return m_confirmedText; }
  void setConfirmedText(const QString& value);
  QList<TimedWord> hypothesisWords() const { QMutexLocker lock(&m_stateMutex); return m_hypothesisWords; }
  void setHypothesisWords(const QList<TimedWord>& value);
  QString hypothesisText() const { QMutexLocker lock(&m_stateMutex); return m_hypothesisText; }
  void setHypothesisText(const QString& value);
  TranscriptionMode transcriptionMode() const { QMutexLocker lock(&m_stateMutex); return m_transcriptionMode; }
  void setTranscriptionMode(const TranscriptionMode& value);
  std::shared_ptr<DictationTask> transcriptionTask() const { QMutexLocker lock(&m_stateMutex); return m_transcriptionTask; }
  void setTranscriptionTask(const std::shared_ptr<DictationTask>& value);
  std::shared_ptr<DictationTask> transcribeTask() const { QMutexLocker lock(&m_stateMutex); return m_transcribeTask; }
  void setTranscribeTask(const std::shared_ptr<DictationTask>& value);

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

// Pastes text into the focused application; inert on this platform.
class AccessibilityTextPaster {
public:
  AccessibilityTextPaster() = default;
  void pasteText(const QString&) {}
  void requestAccessibilityPermission() {}
};
