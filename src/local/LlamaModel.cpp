#include "local/LlamaModel.h"

#include <fcntl.h>
#include <ggml-backend.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <QFileInfo>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>

#include "local/TextUnits.h"
#include "platform/Diagnostics.h"
#include "platform/LazyLibrary.h"

namespace {

// llama.cpp (with ggml), opened by the first model that loads.
LazyLibrary& llamaLibrary() {
  static LazyLibrary library(CN_LLAMA_LIBRARY);
  return library;
}
#define LLAMA(fn) LAZY_CALL(llamaLibrary(), fn)

// While a model loads on this thread, llama.cpp's errors are kept here too:
// they are the only place it says why a file would not load.
thread_local QByteArray* loadErrors = nullptr;

void quietLog(ggml_log_level level, const char* text, void*) {
  if (level != GGML_LOG_LEVEL_ERROR) return;
  std::fputs(text, stderr);
  if (loadErrors) loadErrors->append(text);
}

// llama.cpp has said "do not map" as a flag and, later, as a load mode
// (0 = none); either is taken, whichever the installed version has.
template <typename Params>
auto readWeightsIntoMemory(Params& params, int) -> decltype(params.use_mmap = false, void()) {
  params.use_mmap = false;
}
template <typename Params>
auto readWeightsIntoMemory(Params& params, long) -> decltype(params.load_mode, void()) {
  params.load_mode = decltype(params.load_mode)(0);
}

// A copy of the file in memory, sealed so that it can never shrink, or -1.
int sealedCopy(const QByteArray& path) {
  const int source = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
  if (source < 0) return -1;
  struct stat info {};
  int copy = -1;
  if (::fstat(source, &info) == 0 && S_ISREG(info.st_mode))
    copy = ::memfd_create("chatnivolt-model", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  off_t offset = 0;
  while (copy >= 0 && offset < info.st_size) {
    const ssize_t sent = ::sendfile(copy, source, &offset, size_t(info.st_size - offset));
    if (sent < 0 && errno == EINTR) continue;
    if (sent == 0) break;  // cut short meanwhile: llama.cpp will say the model is incomplete
    if (sent < 0) {
      ::close(copy);
      copy = -1;
    }
  }
  ::close(source);
  if (copy >= 0 &&
      ::fcntl(copy, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    ::close(copy);
    copy = -1;
  }
  return copy;
}

// The weights are mapped from a sealed copy of the file in memory, not from
// the file: a mapped file that is cut short while an answer reads it kills the
// process with SIGBUS. Reading them without a mapping, where no copy can be
// made, is as safe but loads several times slower.
llama_model* loadWeights(const QByteArray& path) {
  llama_model_params params = LLAMA(llama_model_default_params)();
  const int copy = sealedCopy(path);
  if (copy < 0) {
    readWeightsIntoMemory(params, 0);
    return LLAMA(llama_model_load_from_file)(path.constData(), params);
  }
  const QByteArray copyPath = QByteArrayLiteral("/proc/self/fd/") + QByteArray::number(copy);
  llama_model* model = LLAMA(llama_model_load_from_file)(copyPath.constData(), params);
  ::close(copy);  // the mapping holds the copy from here
  return model;
}

// What llama.cpp said of the cause, without its function prefixes and the
// lines that only say that the load failed.
QString loadFailureReason(const QByteArray& log) {
  static const QByteArray nested = ": error loading model: ";
  for (const QByteArray& raw : log.split('\n')) {
    QByteArray line = raw.trimmed();
    if (const int cut = line.indexOf(nested); cut >= 0) line = line.mid(cut + nested.size());
    while (true) {
      const int colon = line.indexOf(": ");
      if (colon <= 0 || line.left(colon).contains(' ')) break;
      line = line.mid(colon + 2);
    }
    if (!line.isEmpty() && !line.contains("failed to load model")) return QString::fromUtf8(line);
  }
  return {};
}

const QString tooLongText = QStringLiteral(
    "Input text is too long and cannot be processed. Please reduce the length of the input text or start a "
    "new "
    "conversation.");

}  // namespace

void LlamaModel::installQuietLog() {
  static std::once_flag once;
  std::call_once(once, [] { LLAMA(llama_log_set)(quietLog, nullptr); });
}

LlamaModel::BackendGuard::BackendGuard() {
  QString why;
  if (!llamaLibrary().open(&why))
    throw LlamaError::others(QStringLiteral("llama.cpp could not be loaded: ") + why);
  installQuietLog();
  LLAMA(llama_backend_init)();
}

LlamaModel::BackendGuard::~BackendGuard() { LLAMA(llama_backend_free)(); }

int LlamaModel::threadCount(int processors) { return std::clamp(processors - 2, 1, 8); }

int LlamaModel::configuredThreadCount() {
  bool ok = false;
  const int asked = qEnvironmentVariableIntValue("CHATNIVOLT_THREADS", &ok);
  return ok && asked > 0 ? asked : threadCount(QThread::idealThreadCount());
}

bool LlamaModel::abortRequested() const {
  const std::atomic<bool>* flag = m_abort.load();
  return flag && flag->load();
}

bool LlamaModel::abortCallback(void* model) { return static_cast<LlamaModel*>(model)->abortRequested(); }

std::optional<LlamaModel::FileIdentity> LlamaModel::identify(const QByteArray& path) {
  struct stat info {};
  if (::stat(path.constData(), &info) != 0) return std::nullopt;
  return FileIdentity{info.st_dev, info.st_ino, info.st_size, info.st_mtim};
}

bool LlamaModel::fileChanged() const {
  if (!m_identity) return false;
  const std::optional<FileIdentity> now = identify(m_path);
  return now && !(*now == *m_identity);
}

LlamaModel::LlamaModel(const QString& path, const LlamaConfiguration& configuration)
    : m_configuration(configuration), m_path(path.toUtf8()) {
  const QByteArray& nativePath = m_path;
  // Taken before the load: a change while it runs counts as a change.
  m_identity = identify(nativePath);
  QByteArray errors;
  loadErrors = &errors;
  m_model.reset(loadWeights(nativePath));
  loadErrors = nullptr;
  if (!m_model) {
    QString text = QStringLiteral("Cannot load model at path ") + path;
    if (!QFileInfo::exists(path))
      text += QStringLiteral(": the file does not exist");
    else if (const QString reason = loadFailureReason(errors); !reason.isEmpty())
      text += QStringLiteral(": ") + reason;
    throw LlamaError::others(text);
  }
  m_vocab = LLAMA(llama_model_get_vocab)(m_model.get());

  llama_context_params params = LLAMA(llama_context_default_params)();
  params.n_ctx = configuration.nCTX;
  params.n_threads = configuredThreadCount();
  params.abort_callback = &LlamaModel::abortCallback;
  params.abort_callback_data = this;
  params.n_threads_batch = params.n_threads;
  m_context.reset(LLAMA(llama_init_from_model)(m_model.get(), params));
  if (!m_context) throw LlamaError::couldNotInitializeContext();
  attachThreadpool(params.n_threads);

  m_batchCapacity = int32_t(configuration.batchSize * LlamaConfiguration::historySize.load() * 2);
  m_batch.reset(new llama_batch(LLAMA(llama_batch_init)(m_batchCapacity, 0, 1)));

  // Fixed sampling: the configuration's sampling fields play no part.
  m_sampling.reset(LLAMA(llama_sampler_chain_init)(LLAMA(llama_sampler_chain_default_params)()));
  LLAMA(llama_sampler_chain_add)(m_sampling.get(), LLAMA(llama_sampler_init_temp)(0.8f));
  LLAMA(llama_sampler_chain_add)(m_sampling.get(), LLAMA(llama_sampler_init_dist)(1234));

  m_nCtx = LLAMA(llama_n_ctx)(m_context.get());
  m_nBatch = LLAMA(llama_n_batch)(m_context.get());
  checkContextLength();
  m_eogTokens = collectEndTexts();
}

LlamaModel::~LlamaModel() = default;

void LlamaModel::ModelFree::operator()(llama_model* m) const { LLAMA(llama_model_free)(m); }

void LlamaModel::ContextFree::operator()(llama_context* c) const { LLAMA(llama_free)(c); }

void LlamaModel::BatchFree::operator()(llama_batch* b) const {
  LLAMA(llama_batch_free)(*b);
  delete b;
}

void LlamaModel::SamplerFree::operator()(llama_sampler* s) const { LLAMA(llama_sampler_free)(s); }

// Without a threadpool of its own the CPU back end starts its threads anew
// for every decode, that is for every token; a lasting one keeps them.
void LlamaModel::attachThreadpool(int threads) {
  ggml_backend_dev_t cpu = LLAMA(ggml_backend_dev_by_type)(GGML_BACKEND_DEVICE_TYPE_CPU);
  if (!cpu) return;
  ggml_backend_reg_t reg = LLAMA(ggml_backend_dev_backend_reg)(cpu);
  const auto create = reinterpret_cast<decltype(&ggml_threadpool_new)>(
      LLAMA(ggml_backend_reg_get_proc_address)(reg, "ggml_threadpool_new"));
  const auto free = reinterpret_cast<decltype(&ggml_threadpool_free)>(
      LLAMA(ggml_backend_reg_get_proc_address)(reg, "ggml_threadpool_free"));
  if (!create || !free) return;
  ggml_threadpool_params params = LLAMA(ggml_threadpool_params_default)(threads);
  m_threadpool = std::unique_ptr<ggml_threadpool, ThreadpoolFree>(create(&params), ThreadpoolFree{free});
  if (m_threadpool) LLAMA(llama_attach_threadpool)(m_context.get(), m_threadpool.get(), m_threadpool.get());
}

void LlamaModel::checkContextLength() const {
  const int32_t trained = LLAMA(llama_model_n_ctx_train)(m_model.get());
  // llama.cpp rounds the context up to its padding, so a model asked for its
  // own training length (nCTX 0) may get a little more; judge what was asked.
  const uint32_t asked =
      m_configuration.nCTX != 0 ? m_configuration.nCTX : std::min(m_nCtx, uint32_t(trained));
  if (trained < 0 || uint32_t(trained) < asked)
    throw LlamaError::others(
        QStringLiteral("Model was trained on %1 context but tokens %2 specified").arg(trained).arg(asked));
}

QStringList LlamaModel::collectEndTexts() const {
  QStringList texts;
  std::vector<char> buffer(16, 0);  // shared by all ids, grows when a text needs more
  const int32_t count = LLAMA(llama_vocab_n_tokens)(m_vocab);
  for (llama_token id = 0; id < count; ++id) {
    if (!LLAMA(llama_vocab_is_eog)(m_vocab, id)) continue;
    int32_t n;
    while ((n = LLAMA(llama_detokenize)(m_vocab, &id, 1, buffer.data(), int32_t(buffer.size()), false,
                                        true)) < 0)
      buffer.assign(std::max(buffer.size() * 2, size_t(-n)), 0);
    if (!TextUnits::isValidUtf8(buffer.data(), n)) continue;
    const QString text = QString::fromUtf8(buffer.data(), n).trimmed();
    if (!text.isEmpty() && !texts.contains(text)) texts.append(text);
  }
  return texts;
}

std::vector<llama_token> LlamaModel::tokenize(const QString& text, bool addBos) const {
  const QByteArray utf8 = text.toUtf8();
  std::vector<llama_token> tokens(size_t(utf8.size() + (addBos ? 1 : 0) + 1));
  int32_t n = LLAMA(llama_tokenize)(m_vocab, utf8.constData(), int32_t(utf8.size()), tokens.data(),
                                    int32_t(tokens.size()), addBos, true);
  if (n < 0 && n != INT32_MIN) {
    tokens.resize(size_t(-n));
    n = LLAMA(llama_tokenize)(m_vocab, utf8.constData(), int32_t(utf8.size()), tokens.data(),
                              int32_t(tokens.size()), addBos, true);
  }
  tokens.resize(size_t(std::max(n, 0)));
  return tokens;
}

void LlamaModel::startPrompt(const QString& prompt) {
  m_ended = false;
  m_tokens = tokenize(prompt, true);
  m_temporaryInvalidCChars.clear();

  // A prompt that reaches the generation limit or fills the context would
  // leave no room for an answer; one longer than the context's batch would
  // abort inside llama_decode.
  const size_t count = m_tokens.size();
  if (count > size_t(maxPromptTokens) || int64_t(count) >= m_configuration.maxTokenCount || count >= m_nCtx ||
      count > m_nBatch)
    throw LlamaError::others(tooLongText);
  if (m_tokens.empty()) throw LlamaError::decoderError();

  llama_batch& batch = *m_batch;
  batch.n_tokens = 0;
  for (size_t i = 0; i < m_tokens.size(); ++i) appendToBatch(batch, m_tokens[i], llama_pos(i), {0}, false);
  batch.logits[batch.n_tokens - 1] = 1;

  if (LLAMA(llama_decode)(m_context.get(), batch) != 0) {
    if (abortRequested()) throw CancellationError();
    throw LlamaError::decoderError();
  }
  m_generatedTokenAccount = int32_t(m_tokens.size());
}

QString LlamaModel::nextPiece() {
  llama_batch& batch = *m_batch;
  const llama_token token =
      LLAMA(llama_sampler_sample)(m_sampling.get(), m_context.get(), batch.n_tokens - 1);

  if (LLAMA(llama_vocab_is_eog)(m_vocab, token) || uint32_t(m_generatedTokenAccount) == m_nCtx) {
    m_ended = true;
    const QString rest = QString::fromUtf8(TextUnits::untilZero(m_temporaryInvalidCChars));
    m_temporaryInvalidCChars.clear();
    return rest;
  }

  m_temporaryInvalidCChars += pieceBytes(token);
  const QByteArray carried = TextUnits::untilZero(m_temporaryInvalidCChars);
  QString piece;
  if (TextUnits::isValidUtf8(carried)) {
    piece = QString::fromUtf8(carried);
    m_temporaryInvalidCChars.clear();
  } else {
    // A valid tail means the bytes before it will never complete: let them go.
    for (qsizetype k = 1; k < carried.size(); ++k) {
      if (TextUnits::isValidUtf8(carried.constData() + carried.size() - k, k)) {
        piece = QString::fromUtf8(carried);
        m_temporaryInvalidCChars.clear();
        break;
      }
    }
  }

  batch.n_tokens = 0;
  appendToBatch(batch, token, m_generatedTokenAccount, {0}, true);
  ++m_generatedTokenAccount;
  if (LLAMA(llama_decode)(m_context.get(), batch) != 0) {
    if (abortRequested()) throw CancellationError();
    printLine(QStringLiteral("failed to evaluate llama!"));
  }
  return piece;
}

QByteArray LlamaModel::pieceBytes(llama_token token) const {
  QByteArray bytes(8, '\0');
  int32_t n = LLAMA(llama_token_to_piece)(m_vocab, token, bytes.data(), int32_t(bytes.size()), 0, false);
  if (n < 0) {
    bytes = QByteArray(-n, '\0');
    n = LLAMA(llama_token_to_piece)(m_vocab, token, bytes.data(), int32_t(bytes.size()), 0, false);
  }
  bytes.truncate(std::max(n, 0));
  return bytes;
}

std::optional<QString> LlamaModel::applyChatTemplate(const std::optional<QString>& templateName,
                                                     const std::vector<LlamaChatMessage>& messages,
                                                     bool addAssistant) {
  std::vector<QByteArray> texts;  // keeps the zero-terminated copies alive for the calls
  texts.reserve(messages.size() * 2);
  std::vector<llama_chat_message> chat;
  size_t capacity = 0;
  for (const LlamaChatMessage& m : messages) {
    texts.push_back(m.role().toUtf8());
    texts.push_back(m.content().toUtf8());
    chat.push_back({texts[texts.size() - 2].constData(), texts.back().constData()});
    capacity +=
        size_t(1.25 * double(TextUnits::characterCount(m.role()) + TextUnits::characterCount(m.content())));
  }
  std::vector<char> buffer(capacity, 0);

  const QByteArray namedTemplate = templateName ? templateName->toUtf8() : QByteArray();
  const char* tmpl =
      templateName ? namedTemplate.constData() : LLAMA(llama_model_chat_template)(m_model.get(), nullptr);
  const auto apply = [&](const char* t) {
    return LLAMA(llama_chat_apply_template)(t, chat.data(), chat.size(), addAssistant, buffer.data(),
                                            int32_t(buffer.size()));
  };
  int32_t n = apply(tmpl);
  if (n < 0) {
    if (templateName) {
      printLine(QStringLiteral("Error applying chat template"));
      return std::nullopt;
    }
    tmpl = "chatml";  // the model has no template that llama.cpp can use
    n = apply(tmpl);
    if (n < 0) return std::nullopt;
  }
  if (size_t(n) > buffer.size()) {
    buffer.assign(size_t(n), 0);
    n = apply(tmpl);
  }
  if (!TextUnits::isValidUtf8(buffer.data(), n)) return std::nullopt;
  return QString::fromUtf8(buffer.data(), n);
}

void LlamaModel::clear() {
  m_tokens.clear();
  m_temporaryInvalidCChars.clear();
  LLAMA(llama_memory_clear)(LLAMA(llama_get_memory)(m_context.get()), true);
}
