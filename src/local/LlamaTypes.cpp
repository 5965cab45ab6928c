/*
 * Defines the engine types' out-of-line parts: a configuration constructor that also overwrites
 * the process-wide history size, user-facing error and failure texts, and one-slot llama batch
 * filling.
 */
#include "local/LlamaTypes.h"

std::atomic<int64_t> LlamaConfiguration::historySize{5};

LlamaConfiguration::LlamaConfiguration(int64_t seed, int64_t topK, float topP, uint32_t nCTX,
                                       float temperature, int64_t maxTokenCount, int64_t batchSize,
                                       uint32_t grp_attn_n, uint32_t grp_attn_w, int64_t historySize)
    : seed(seed),
      topK(topK),
      topP(topP),
      nCTX(nCTX),
      temperature(temperature),
      maxTokenCount(maxTokenCount),
      batchSize(batchSize),
      grp_attn_n(grp_attn_n),
      grp_attn_w(grp_attn_w) {
  // Each construction overwrites the shared value for every later reader, so the last
  // configuration built wins.
  LlamaConfiguration::historySize = historySize;
}

QString LlamaError::description() const {
  switch (m_kind) {
    case Others:
      return QStringLiteral("Llama error: ") + m_text;
    case DecoderError:
      return QStringLiteral("Decoder error occurred during Llama model processing");
    case CouldNotInitializeContext:
      return QStringLiteral("Failed to initialize Llama model context");
  }
  return {};
}

QString GenerationFailure::localizedDescription() const {
  // A cancellation never reads `error`, which is default-built there.
  return cancelled ? QStringLiteral("The operation was cancelled.") : error.description();
}

void appendToBatch(llama_batch& batch, llama_token token, llama_pos position,
                   const std::vector<llama_seq_id>& seqIds, bool logits) {
  const int32_t n = batch.n_tokens;
  batch.token[n] = token;
  batch.pos[n] = position;
  // seq_id[n] must have room for seqIds.size() entries, as sized when the batch was initialised.
  batch.n_seq_id[n] = int32_t(seqIds.size());
  for (size_t i = 0; i < seqIds.size(); ++i) batch.seq_id[n][i] = seqIds[i];
  batch.logits[n] = logits ? 1 : 0;
  // With 3 tokens already in, this fills slot 3 and leaves n_tokens at 4.
  batch.n_tokens = n + 1;
}
