#pragma once

#include <llama.h>

#include <QMetaType>
#include <QString>
#include <atomic>
#include <cstdint>
#include <vector>

// Generation settings handed from the model manager through the runner to the
// model wrapper. Only nCTX, maxTokenCount and batchSize act on generation; the
// others travel along for the record.
struct LlamaConfiguration {
  LlamaConfiguration(int64_t seed, int64_t topK, float topP, uint32_t nCTX, float temperature,
                     int64_t maxTokenCount, int64_t batchSize, uint32_t grp_attn_n, uint32_t grp_attn_w,
                     int64_t historySize);

  const int64_t seed;
  const int64_t topK;
  const float topP;
  const uint32_t nCTX;
  const float temperature;
  const int64_t maxTokenCount;
  const int64_t batchSize;
  const uint32_t grp_attn_n;
  const uint32_t grp_attn_w;

  // Process-wide, not per record: the wrapper sizes its batch with it.
  static std::atomic<int64_t> historySize;
};

// The engine's error type; thrown by the wrapper and carried to the views.
class LlamaError {
  Q_GADGET
  Q_PROPERTY(QString description READ description)

 public:
  enum Kind { Others, DecoderError, CouldNotInitializeContext };
  Q_ENUM(Kind)

  LlamaError() = default;
  static LlamaError others(const QString& text) { return LlamaError(Others, text); }
  static LlamaError decoderError() { return LlamaError(DecoderError, {}); }
  static LlamaError couldNotInitializeContext() { return LlamaError(CouldNotInitializeContext, {}); }

  Kind kind() const { return m_kind; }
  // The payload of `others`.
  QString text() const { return m_text; }
  QString description() const;

  bool operator==(const LlamaError& other) const { return m_kind == other.m_kind && m_text == other.m_text; }
  bool operator!=(const LlamaError& other) const { return !(*this == other); }

 private:
  LlamaError(Kind kind, const QString& text) : m_kind(kind), m_text(text) {}
  Kind m_kind = Others;
  QString m_text;
};

// Why a generation ended early: an engine error, or cancellation by a newer request.
struct GenerationFailure {
  bool cancelled = false;
  LlamaError error;  // meaningful when not cancelled

  static GenerationFailure cancellation() { return GenerationFailure{true, {}}; }
  static GenerationFailure from(const LlamaError& e) { return GenerationFailure{false, e}; }
  QString localizedDescription() const;
};

// Thrown inside the token loop when the running generation was cancelled.
struct CancellationError {};

// One entry of the runner's chat history.
class LlamaChatMessage {
 public:
  LlamaChatMessage(const QString& role, const QString& content) : m_role(role), m_content(content) {}
  const QString& role() const { return m_role; }
  const QString& content() const { return m_content; }
  bool operator==(const LlamaChatMessage& o) const { return m_role == o.m_role && m_content == o.m_content; }

 private:
  QString m_role;
  QString m_content;
};

// Appends one token at index n_tokens. The caller keeps n_tokens below the
// capacity that llama_batch_init was given.
void appendToBatch(llama_batch& batch, llama_token token, llama_pos position,
                   const std::vector<llama_seq_id>& seqIds, bool logits);

Q_DECLARE_METATYPE(LlamaError)
Q_DECLARE_METATYPE(GenerationFailure)
