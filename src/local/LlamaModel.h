#pragma once

#include <ggml-cpu.h>
#include <llama.h>
#include <sys/stat.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "local/LlamaTypes.h"

// One loaded GGUF model with its context, sampler chain and token batch. It
// decodes a formatted prompt and then yields the answer one piece at a time,
// carrying incomplete UTF-8 sequences from one token to the next. Set-up runs on
// the loading task; everything else only on LlamaActor.
class LlamaModel {
 public:
  // The most tokens one prompt may have, whatever the configuration says.
  static constexpr int maxPromptTokens = 2048;

  // Loads the model or throws LlamaError.
  LlamaModel(const QString& path, const LlamaConfiguration& configuration);
  ~LlamaModel();

  // Tokenizes and decodes the prompt; throws LlamaError, or CancellationError
  // when the abort flag was raised during the decode.
  void startPrompt(const QString& prompt);
  // The next piece of text, possibly empty; sets ended() when generation is
  // over. Throws CancellationError when the abort flag was raised during the decode.
  QString nextPiece();
  // A flag that llama.cpp looks at between the steps of every decode: once
  // it is raised, the decode stops within milliseconds instead of finishing
  // a whole prompt. Null for none; the flag must outlive its use.
  void setAbortFlag(const std::atomic<bool>* flag) { m_abort.store(flag); }
  // The messages in the model's chat template ("chatml" when it has none it can use).
  std::optional<QString> applyChatTemplate(const std::optional<QString>& templateName,
                                           const std::vector<LlamaChatMessage>& messages, bool addAssistant);
  std::vector<llama_token> tokenize(const QString& text, bool addBos) const;
  QByteArray pieceBytes(llama_token token) const;
  // Empties the prompt tokens and carried bytes and clears the key/value cache.
  void clear();

  // Whether the file the model was loaded from was rewritten, truncated or
  // replaced since (inode, size, modification time). The weights were read
  // into memory, so the model runs on whatever the file holds now; the
  // manager loads it again so that answers come from the file as it is.
  // Safe from any thread.
  bool fileChanged() const;

  bool ended() const { return m_ended; }
  int32_t generatedTokenAccount() const { return m_generatedTokenAccount; }
  uint32_t contextLength() const { return m_nCtx; }
  int32_t batchCapacity() const { return m_batchCapacity; }
  const QStringList& eogTokens() const { return m_eogTokens; }
  const LlamaConfiguration& configuration() const { return m_configuration; }
  const std::vector<llama_token>& tokens() const { return m_tokens; }

  // Threads for a machine with `processors` processors: two left free, 1 to 8.
  static int threadCount(int processors);
  // The threads a model runs with: CHATNIVOLT_THREADS when set (tests give
  // small counts), else threadCount() of this machine.
  static int configuredThreadCount();
  // Quiet llama.cpp and ggml: errors only. Installed once by every load.
  static void installQuietLog();

 private:
  QStringList collectEndTexts() const;
  void attachThreadpool(int threads);
  void checkContextLength() const;
  bool abortRequested() const;
  static bool abortCallback(void* model);

  struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    bool operator==(const FileIdentity& o) const {
      return device == o.device && inode == o.inode && size == o.size &&
             modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
    }
  };
  static std::optional<FileIdentity> identify(const QByteArray& path);

  struct BackendGuard {
    BackendGuard();
    ~BackendGuard();
  };
  struct ModelFree {
    void operator()(llama_model* m) const;
  };
  struct ThreadpoolFree {
    using Free = decltype(&ggml_threadpool_free);
    ThreadpoolFree() : free(nullptr) {}
    explicit ThreadpoolFree(Free f) : free(f) {}
    Free free;
    void operator()(ggml_threadpool* t) const {
      if (free) free(t);
    }
  };
  struct ContextFree {
    void operator()(llama_context* c) const;
  };
  struct BatchFree {
    void operator()(llama_batch* b) const;
  };
  struct SamplerFree {
    void operator()(llama_sampler* s) const;
  };

  // Declaration order is release order reversed: sampler, batch, context,
  // model, then the back end.
  BackendGuard m_backend;
  LlamaConfiguration m_configuration;
  QByteArray m_path;
  std::optional<FileIdentity> m_identity;  // of the file as it was loaded
  std::unique_ptr<llama_model, ModelFree> m_model;
  const llama_vocab* m_vocab = nullptr;
  std::unique_ptr<ggml_threadpool, ThreadpoolFree> m_threadpool;  // outlives the context that uses it
  std::unique_ptr<llama_context, ContextFree> m_context;
  std::unique_ptr<llama_batch, BatchFree> m_batch;
  std::unique_ptr<llama_sampler, SamplerFree> m_sampling;

  int32_t m_batchCapacity = 0;
  std::vector<llama_token> m_tokens;
  uint32_t m_nBatch = 0;
  uint32_t m_nCtx = 0;
  QByteArray m_temporaryInvalidCChars;
  int32_t m_generatedTokenAccount = 0;
  bool m_ended = false;
  QStringList m_eogTokens;
  std::atomic<const std::atomic<bool>*> m_abort{nullptr};
};
