#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "local/LlamaModel.h"
#include "local/LlamaTypes.h"
#include "local/QueuedReceiver.h"

// The answer of one prompt as it is produced: pieces in order, then either
// finished() or failed(). Signals are emitted on the thread that created the
// stream, in later turns of its event loop, so connecting right after
// LlamaRunner::start() loses nothing. Destroying the stream stops delivery,
// not the generation.
class LlamaStream : public QObject {
  Q_OBJECT

 public:
  LlamaStream();
  ~LlamaStream() override;

 signals:
  void piece(const QString& text);
  void finished();
  void failed(const GenerationFailure& failure);

 private:
  friend class LlamaRunner;
  std::shared_ptr<QueuedReceiver> m_receiver;
};

// A current-value subject of pieces that can fail: each new subscriber first
// gets the current value (the empty text at first, later the last piece);
// once completed it sends no more values, and a late subscriber gets only the
// completion. Thread-safe.
class LlamaSubject {
 public:
  class Subscription {
   public:
    void cancel();

   private:
    friend class LlamaSubject;
    std::shared_ptr<QueuedReceiver> receiver;
  };
  using ValueHandler = std::function<void(const QString&)>;
  using CompletionHandler = std::function<void(const std::optional<GenerationFailure>&)>;

  // The handlers run on `context`'s thread; the subscription ends with `context`.
  std::shared_ptr<Subscription> subscribe(QObject* context, ValueHandler onValue,
                                          CompletionHandler onCompletion);
  void send(const QString& value);
  void complete(const std::optional<GenerationFailure>& failure);

 private:
  struct Subscriber {
    std::shared_ptr<QueuedReceiver> receiver;
    ValueHandler onValue;
    CompletionHandler onCompletion;
  };
  std::mutex m_mutex;
  QString m_current;
  bool m_completed = false;
  std::optional<GenerationFailure> m_failure;
  std::vector<Subscriber> m_subscribers;
};

// The front of the local engine: keeps the chat history of one loaded model,
// formats it with the model's chat template, runs the token loop on LlamaActor,
// holds back output that might turn into an end text, and hands the answer on
// piece by piece. Members marked "actor" may only be touched on LlamaActor.
class LlamaRunner : public std::enable_shared_from_this<LlamaRunner> {
 public:
  using Emit = std::function<void(const QString&)>;
  static const QString systemPrompt;

  // Loads the model; throws LlamaError.
  static std::shared_ptr<LlamaRunner> create(const QString& modelPath,
                                             const LlamaConfiguration& configuration);
  ~LlamaRunner();

  // Stream variant.
  std::unique_ptr<LlamaStream> start(const QString& prompt);
  // Publisher variant: the runner's one subject. Subscribe to resultSubject()
  // first to be sure to see the first pieces.
  std::shared_ptr<LlamaSubject> startPublisher(const QString& prompt);
  // The subject of the publisher variant, made on first use.
  std::shared_ptr<LlamaSubject> resultSubject();
  // Collecting variant: the whole answer, or the failure, delivered on `context`'s thread.
  void startCollecting(const QString& prompt, QObject* context,
                       std::function<void(const QString&, const std::optional<GenerationFailure>&)> done);

  // Cancels the running generation, drops the user entry of an exchange that
  // got no answer and empties the held-back text.
  void stop();
  // Cancels and returns to a fresh conversation with only the system entry.
  void resetConversation();
  // Records the finished answer of the last exchange; ignored when that
  // exchange was stopped meanwhile (its user entry is gone).
  void appendAnswer(const QString& answer);

  // actor: the token loop. Throws LlamaError or CancellationError.
  void run(const QString& prompt, const Emit& deliver, const std::function<void()>& finish,
           const std::atomic<bool>& cancelled);
  // actor: holds back text that could still become an end text; true when generation must stop.
  bool filterPiece(const QString& piece, const Emit& deliver);
  // actor
  const std::vector<LlamaChatMessage>& history() const { return m_history; }
  LlamaModel& model() { return *m_model; }
  const QString& generatedTokenCache() const { return m_generatedTokenCache; }
  bool contentStarted() const { return m_contentStarted; }
  qsizetype longestEndTextLength() const;

  const LlamaConfiguration& configuration() const { return m_configuration; }
  // Whether the model file changed on disk since the load; from any thread.
  bool modelFileChanged() const { return m_model->fileChanged(); }

 private:
  struct Sink {
    Emit deliver;
    std::function<void()> finish;
    std::function<void(const GenerationFailure&)> fail;
  };
  LlamaRunner(std::unique_ptr<LlamaModel> model, const LlamaConfiguration& configuration);
  void launch(const char* variant, const QString& prompt, Sink sink);
  void produce(const QString& formatted, const Sink& sink, const std::atomic<bool>& cancelled);
  void cancelGeneration();

  std::unique_ptr<LlamaModel> m_model;  // actor
  const LlamaConfiguration m_configuration;
  bool m_contentStarted = false;                  // actor
  QString m_generatedTokenCache;                  // actor
  std::vector<LlamaChatMessage> m_history;        // actor
  mutable qsizetype m_longestEndTextLength = -1;  // actor

  std::mutex m_mutex;
  std::shared_ptr<LlamaSubject> m_resultSubject;
  std::shared_ptr<std::atomic<bool>> m_generationTask;
};
