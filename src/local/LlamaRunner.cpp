/*
 * Runs chat generation on the shared LlamaActor and hands the answer out three ways: as stream
 * signals, through a replaying subject, or as one collected text. Each start method builds a Sink
 * of three callbacks (piece, finish, failure) and calls launch. launch records a fresh
 * cancellation flag and queues work that appends the prompt to the history, formats the history
 * with the model's chat template and calls produce. produce and run then decode token by token,
 * holding back enough text to catch end-of-generation texts that arrive split across pieces. stop,
 * resetConversation and appendAnswer raise the flag or edit the history from the actor, so they
 * take effect after generations already queued.
 */
#include "local/LlamaRunner.h"

#include "local/LlamaActor.h"
#include "local/TextUnits.h"
#include "platform/Diagnostics.h"

namespace {

const QString userRole = QStringLiteral("user");

}  // namespace

// ---- LlamaStream

LlamaStream::LlamaStream() : m_receiver(QueuedReceiver::create(this)) {}

// The actor's callbacks hold a raw pointer to this stream; detaching the shared receiver here is
// what keeps later posts from reaching it.
LlamaStream::~LlamaStream() { m_receiver->detach(); }

// ---- LlamaSubject

void LlamaSubject::Subscription::cancel() {
  if (receiver) receiver->detach();
}

// A subscriber after completion gets only the stored completion and is not kept. Otherwise it
// first gets the latest value. Posting under the lock keeps that replay ahead of any newer send.
std::shared_ptr<LlamaSubject::Subscription> LlamaSubject::subscribe(QObject* context, ValueHandler onValue,
                                                                    CompletionHandler onCompletion) {
  auto subscription = std::make_shared<Subscription>();
  subscription->receiver = QueuedReceiver::create(context);
  // When the context object dies, its receiver is detached so queued handlers no longer run for
  // it.
  QObject::connect(context, &QObject::destroyed, [receiver = subscription->receiver] { receiver->detach(); });
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_completed) {
    subscription->receiver->post([onCompletion, failure = m_failure] { onCompletion(failure); });
    return subscription;
  }
  subscription->receiver->post([onValue, value = m_current] { onValue(value); });
  m_subscribers.push_back({subscription->receiver, std::move(onValue), std::move(onCompletion)});
  return subscription;
}

// The value is also kept as the latest, for later subscribers; after completion it is dropped.
void LlamaSubject::send(const QString& value) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_completed) return;
  m_current = value;
  for (const Subscriber& s : m_subscribers)
    s.receiver->post([onValue = s.onValue, value] { onValue(value); });
}

// Completion happens once; clearing the list releases every subscriber's handlers.
void LlamaSubject::complete(const std::optional<GenerationFailure>& failure) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_completed) return;
  m_completed = true;
  m_failure = failure;
  for (const Subscriber& s : m_subscribers)
    s.receiver->post([onCompletion = s.onCompletion, failure] { onCompletion(failure); });
  m_subscribers.clear();
}

// ---- LlamaRunner

const QString LlamaRunner::systemPrompt = QStringLiteral("You are a helpful assistant.");

// The model loads before the runner exists, so a LlamaError from loading reaches the caller. The
// shared_ptr is needed for shared_from_this in launch.
std::shared_ptr<LlamaRunner> LlamaRunner::create(const QString& modelPath,
                                                 const LlamaConfiguration& configuration) {
  auto model = std::make_unique<LlamaModel>(modelPath, configuration);
  return std::shared_ptr<LlamaRunner>(new LlamaRunner(std::move(model), configuration));
}

LlamaRunner::LlamaRunner(std::unique_ptr<LlamaModel> model, const LlamaConfiguration& configuration)
    : m_model(std::move(model)),
      m_configuration(configuration),
      m_history{LlamaChatMessage(QStringLiteral("system"), systemPrompt)} {}

LlamaRunner::~LlamaRunner() = default;

// The callbacks run on the actor and repost each signal through the stream's receiver instead of
// emitting it there.
std::unique_ptr<LlamaStream> LlamaRunner::start(const QString& prompt) {
  auto stream = std::make_unique<LlamaStream>();
  LlamaStream* s = stream.get();
  const std::shared_ptr<QueuedReceiver> receiver = stream->m_receiver;
  launch("LlamaStream", prompt,
         Sink{[receiver, s](const QString& piece) { receiver->post([s, piece] { emit s->piece(piece); }); },
              [receiver, s] { receiver->post([s] { emit s->finished(); }); },
              [receiver, s](const GenerationFailure& f) { receiver->post([s, f] { emit s->failed(f); }); }});
  return stream;
}

// Created once and shared by every startPublisher; after its first completion, send and complete
// on it do nothing.
std::shared_ptr<LlamaSubject> LlamaRunner::resultSubject() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_resultSubject) m_resultSubject = std::make_shared<LlamaSubject>();
  return m_resultSubject;
}

std::shared_ptr<LlamaSubject> LlamaRunner::startPublisher(const QString& prompt) {
  const std::shared_ptr<LlamaSubject> subject = resultSubject();
  launch("AnyPublisher", prompt,
         Sink{[subject](const QString& piece) { subject->send(piece); }, [subject] { subject->complete({}); },
              [subject](const GenerationFailure& f) { subject->complete(f); }});
  return subject;
}

// Pieces are appended on the actor and only the whole text is posted: on failure the text is empty
// and the failure is passed.
void LlamaRunner::startCollecting(
    const QString& prompt, QObject* context,
    std::function<void(const QString&, const std::optional<GenerationFailure>&)> done) {
  const auto receiver = QueuedReceiver::create(context);
  QObject::connect(context, &QObject::destroyed, [receiver] { receiver->detach(); });
  auto answer = std::make_shared<QString>();
  launch(
      "LlamaStream", prompt,
      Sink{[answer](const QString& piece) { answer->append(piece); },
           [receiver, answer, done] { receiver->post([done, text = *answer] { done(text, std::nullopt); }); },
           [receiver, done](const GenerationFailure& f) {
             printLine(QStringLiteral("[2] Error occurred: ") + f.localizedDescription());
             receiver->post([done, f] { done(QString(), f); });
           }});
}

// m_generationTask is replaced on each launch, so cancelGeneration reaches only the latest
// generation.
void LlamaRunner::launch(const char* variant, const QString& prompt, Sink sink) {
  // The cancellation handle exists before the work is queued, so a stop()
  // right after start() still reaches this generation.
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_generationTask = cancelled;
  }
  LlamaActor::shared().enqueue(
      [self = shared_from_this(), variant, prompt, sink = std::move(sink), cancelled] {
        printLine(QStringLiteral("LlamaRunner: Entering start(for:) - ") + QString::fromUtf8(variant));
        // The history changes on the actor, so prompts enter it in queue order.
        self->m_history.emplace_back(userRole, prompt);
        const std::optional<QString> formatted =
            self->m_model->applyChatTemplate(std::nullopt, self->m_history, true);
        // If the template cannot be applied, the bare prompt is decoded instead.
        self->produce(formatted.value_or(prompt), sink, *cancelled);
      });
}

void LlamaRunner::produce(const QString& formatted, const Sink& sink, const std::atomic<bool>& cancelled) {
  printLine(QStringLiteral("LlamaRunner: Beginning generation task"));
  // Cancelled while still queued: fails at once without touching the model.
  if (cancelled) {
    sink.fail(GenerationFailure::cancellation());
    return;
  }
  try {
    run(
        formatted, sink.deliver,
        [&] {
          printLine(QStringLiteral("LlamaRunner: Finished generation"));
          sink.finish();
        },
        cancelled);
  } catch (const LlamaError& error) {
    sink.fail(GenerationFailure::from(error));
  } catch (const CancellationError&) {
    sink.fail(GenerationFailure::cancellation());
  }
}

void LlamaRunner::run(const QString& prompt, const Emit& deliver, const std::function<void()>& finish,
                      const std::atomic<bool>& cancelled) {
  // A stop or quit reaches llama.cpp inside a decode, not only between tokens.
  m_model->setAbortFlag(&cancelled);
  // Runs on return and on throw, so the model never keeps a pointer to `cancelled` after it is
  // gone. It also empties the cache, so every prompt is decoded again from the whole history.
  struct ClearAtExit {
    LlamaModel& model;
    ~ClearAtExit() {
      model.setAbortFlag(nullptr);
      model.clear();
    }
  } clearAtExit{*m_model};

  m_model->startPrompt(prompt);
  while (m_model->generatedTokenAccount() < m_configuration.maxTokenCount && !m_model->ended()) {
    // A stop seen here ends generation normally: held-back text is delivered and finish runs. A
    // stop seen after a piece throws and ends in a cancellation failure.
    if (cancelled) break;
    QString piece = m_model->nextPiece();
    bool skip = false;
    if (!m_contentStarted) {
      // Only the first answer after a load loses its leading blank pieces.
      piece = piece.trimmed();
      if (piece.isEmpty())
        skip = true;
      else
        m_contentStarted = true;
    }
    // filterPiece returns true once an end text was found, and it has already delivered the text
    // before it.
    if (!skip && filterPiece(piece, deliver)) break;
    if (cancelled) throw CancellationError();
  }

  // The held-back tail is shorter than an end-text match would need, so end texts are cut out
  // rather than searched for.
  QString rest = m_generatedTokenCache;
  for (const QString& endText : m_model->eogTokens()) rest.remove(endText);
  deliver(rest);
  finish();
  m_generatedTokenCache.clear();
}

// A negative value means not computed yet; the result is kept for the model's lifetime.
qsizetype LlamaRunner::longestEndTextLength() const {
  if (m_longestEndTextLength < 0) {
    m_longestEndTextLength = 0;
    for (const QString& text : m_model->eogTokens())
      m_longestEndTextLength = std::max(m_longestEndTextLength, TextUnits::characterCount(text));
  }
  return m_longestEndTextLength;
}

bool LlamaRunner::filterPiece(const QString& piece, const Emit& deliver) {
  const qsizetype longest = longestEndTextLength();
  if (longest < 1) {
    deliver(piece);
    return false;
  }
  m_generatedTokenCache += piece;
  // With a longest end text of 5 characters, pieces are held until the cache has 10.
  if (TextUnits::characterCount(m_generatedTokenCache) < 2 * longest) return false;

  for (const QString& endText : m_model->eogTokens()) {
    const qsizetype at = m_generatedTokenCache.indexOf(endText);
    if (at >= 0) {
      deliver(m_generatedTokenCache.left(at));
      m_generatedTokenCache.clear();
      return true;
    }
  }
  // With a 12-character cache and longest 5, the first 5 are delivered and 7 kept. An end text
  // that begins in the kept tail can still be completed by the next pieces.
  const qsizetype end = TextUnits::characterPrefixEnd(m_generatedTokenCache, longest);
  deliver(m_generatedTokenCache.left(end));
  m_generatedTokenCache.remove(0, end);
  return false;
}

// Only raises the flag; run checks it between pieces, and llama.cpp checks it inside a decode.
void LlamaRunner::cancelGeneration() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_generationTask) *m_generationTask = true;
}

void LlamaRunner::stop() {
  cancelGeneration();
  // Queued behind the cancelled generation, so it edits the history only after that generation has
  // unwound.
  LlamaActor::shared().enqueue([self = shared_from_this()] {
    // An answered exchange ends with the answer; only an unanswered prompt goes.
    if (!self->m_history.empty() && self->m_history.back().role() == userRole) self->m_history.pop_back();
    self->m_generatedTokenCache.clear();
  });
}

void LlamaRunner::resetConversation() {
  cancelGeneration();
  LlamaActor::shared().enqueue([self = shared_from_this()] {
    self->m_model->clear();
    self->m_generatedTokenCache.clear();
    // Back to the system prompt alone; the model's cache is cleared as well.
    self->m_history = {LlamaChatMessage(QStringLiteral("system"), systemPrompt)};
  });
}

void LlamaRunner::appendAnswer(const QString& answer) {
  LlamaActor::shared().enqueue([self = shared_from_this(), answer] {
    // Answers only a prompt still waiting for one; a prompt that stop removed, or one already
    // answered, gets none.
    if (!self->m_history.empty() && self->m_history.back().role() == userRole)
      self->m_history.emplace_back(QStringLiteral("assistant"), answer);
  });
}
