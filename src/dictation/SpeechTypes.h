/*
 * Plain value types shared by the speech code: model lifecycle states, compute placement names,
 * timed words nested in segments nested in results, per-window progress reports, decoding options
 * with their thresholds, and an error that carries a kind and a message. Each equality operator
 * compares only the fields it lists, and floats are compared exactly. The metatype declarations at
 * the end let these types travel inside QVariant and across queued signals.
 */
#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVector>
#include <optional>

// Values that pass between the speech engine and the dictation manager.

enum class SpeechModelState {
  unloading,
  unloaded,
  loading,
  loaded,
  prewarming,
  prewarmed,
  downloading,
  downloaded
};
QString speechModelStateName(SpeechModelState state);

// Where a part of the pipeline runs. On this platform everything runs on the
// CPU; the names are kept for the diagnostic block that prints them.
enum class ComputeUnits { cpuOnly, cpuAndGPU, all, cpuAndNeuralEngine, unknown };
QString computeUnitsName(ComputeUnits units);

struct ModelComputeOptions {
  ComputeUnits melCompute = ComputeUnits::cpuAndGPU;
  ComputeUnits audioEncoderCompute = ComputeUnits::cpuAndNeuralEngine;
  ComputeUnits textDecoderCompute = ComputeUnits::cpuAndNeuralEngine;
  ComputeUnits prefillCompute = ComputeUnits::cpuOnly;
};

enum class ChunkingStrategy { none, vad };
enum class DecodingTask { transcribe, translate };

// Equality compares every field, floats exactly, so the same word decoded again with slightly
// different timing or probability compares unequal.
struct TimedWord {
  QString word;
  QVector<int> tokens;
  float start = 0;
  float end = 0;
  float probability = 0;
  bool operator==(const TimedWord& o) const {
    return word == o.word && tokens == o.tokens && start == o.start && end == o.end &&
           probability == o.probability;
  }
  bool operator!=(const TimedWord& o) const { return !(*this == o); }
};

// Equality ignores tokenLogProbs, temperature, avgLogprob, compressionRatio and noSpeechProb, so
// two segments that differ only in their scores compare equal.
struct SpeechSegment {
  int id = 0;
  int seek = 0;
  float start = 0;
  float end = 0;
  QString text;
  QVector<int> tokens;
  QVector<float> tokenLogProbs;
  float temperature = 0;
  float avgLogprob = 0;
  float compressionRatio = 0;
  float noSpeechProb = 0;
  QList<TimedWord> words;
  bool operator==(const SpeechSegment& o) const {
    return id == o.id && seek == o.seek && start == o.start && end == o.end && text == o.text &&
           tokens == o.tokens && words == o.words;
  }
  bool operator!=(const SpeechSegment& o) const { return !(*this == o); }
};

// The first two fields are absolute times, so the latency to the first token is their difference,
// for example 1000.5 - 1000.2 = 0.3 s; the others are durations.
struct TranscriptionTimings {
  double pipelineStart = 0;   // wall-clock seconds since the epoch
  double firstTokenTime = 0;  // wall-clock seconds since the epoch
  double decodingLoop = 0;    // seconds
  double totalEncodingRuns = 0;
  double totalDecodingLoops = 0;
  double fullPipeline = 0;  // seconds
  bool operator==(const TranscriptionTimings& o) const {
    return pipelineStart == o.pipelineStart && firstTokenTime == o.firstTokenTime &&
           decodingLoop == o.decodingLoop && totalEncodingRuns == o.totalEncodingRuns &&
           totalDecodingLoops == o.totalDecodingLoops && fullPipeline == o.fullPipeline;
  }
};

// Equality includes timings, and pipelineStart is wall-clock time, so two transcriptions of the
// same audio made at different moments compare unequal; a seekTime of nullopt also differs from 0.
struct SpeechResult {
  QString text;
  QList<SpeechSegment> segments;
  QString language;
  TranscriptionTimings timings;
  std::optional<float> seekTime;
  bool operator==(const SpeechResult& o) const {
    return text == o.text && segments == o.segments && language == o.language && timings == o.timings &&
           seekTime == o.seekTime;
  }
  bool operator!=(const SpeechResult& o) const { return !(*this == o); }
};

// One report while a window decodes.
struct TranscriptionProgress {
  TranscriptionTimings timings;
  QString text;
  QVector<int> tokens;
  std::optional<float> avgLogprob;
  float temperature = 0;
  int windowId = 0;
  int fallbacks = 0;
};

// Neither the fallback count nor the increment is checked here; with the defaults, temperature
// plus five increments comes to 0 + 5 × 0.2 = 1.0.
struct DecodingOptions {
  bool verbose = false;
  DecodingTask task = DecodingTask::transcribe;
  QString language = QStringLiteral("en");
  float temperature = 0;
  float temperatureIncrementOnFallback = 0.2f;
  int temperatureFallbackCount = 5;
  int sampleLength = 224;
  int topK = 5;
  bool usePrefillPrompt = true;
  bool usePrefillCache = true;
  // Three states: unset, explicitly on, or explicitly off.
  std::optional<bool> detectLanguage;
  bool skipSpecialTokens = false;
  bool withoutTimestamps = false;
  bool wordTimestamps = false;
  std::optional<float> maxInitialTimestamp;
  QVector<float> clipTimestamps;
  QVector<int> promptTokens;
  QVector<int> prefixTokens;
  bool suppressBlank = true;
  QVector<int> supressTokens;
  std::optional<float> compressionRatioThreshold = 2.4f;
  std::optional<float> logProbThreshold = -1.0f;
  std::optional<float> firstTokenLogProbThreshold = -1.5f;
  std::optional<float> noSpeechThreshold = 0.6f;
  int concurrentWorkerCount = 16;
  std::optional<ChunkingStrategy> chunkingStrategy;
};

// Two devices are equal only when both the id and the name match, so a renamed device with the
// same id counts as a different one.
struct AudioInputDevice {
  quint32 id = 0;
  QString name;
  bool operator==(const AudioInputDevice& o) const { return id == o.id && name == o.name; }
};

// An error with the text it was made with; `localizedDescription` is what the
// diagnostic lines print.
struct SpeechError {
  enum class Kind {
    modelsUnavailable,
    downloadFailed,
    loadFailed,
    transcriptionFailed,
    microphoneUnavailable,
    cancelled,
    listingFailed
  };
  // A SpeechError built from empty braces is a transcription failure with an empty message.
  Kind kind = Kind::transcriptionFailed;
  QString message;
  // Returns the stored text unchanged, so an error made without text prints as an empty string.
  QString localizedDescription() const { return message; }
  static SpeechError microphoneUnavailable(const QString& text) {
    return {Kind::microphoneUnavailable, text};
  }
};

// Each type here has a default constructor and can be copied, which is what Q_DECLARE_METATYPE
// needs.
Q_DECLARE_METATYPE(TimedWord)
Q_DECLARE_METATYPE(SpeechSegment)
Q_DECLARE_METATYPE(SpeechResult)
Q_DECLARE_METATYPE(AudioInputDevice)
