#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "conversation/FennickError.h"
#include "conversation/MessageRow.h"
#include "conversation/SseReader.h"

class PostStream;

struct StreamWebSearch {
  enum class Kind { message, sources };
  Kind kind = Kind::message;
  QString message;
  QList<WebSearchSource> sources;
};

// An event of the prompt handler: a piece of the answer, a web-search
// update, the start, or an event without text.
struct StreamNivoltMessageType {
  enum class Kind { token, webSearch, started, skip };
  Kind kind = Kind::skip;
  QString text;
  StreamWebSearch webSearch;

  static StreamNivoltMessageType token(QString text) { return {Kind::token, std::move(text), {}}; }
  static StreamNivoltMessageType search(StreamWebSearch s) { return {Kind::webSearch, {}, std::move(s)}; }
  static StreamNivoltMessageType started() { return {Kind::started, {}, {}}; }
  static StreamNivoltMessageType skip() { return {Kind::skip, {}, {}}; }
};

// The events of the chat-service handler: the same cases.
struct StreamMessageType : StreamNivoltMessageType {};

// Shared state and rendering of both prompt handlers: the answer so far and
// the row that shows it. A token only appends, in place: the rows made before
// it keep reading the same characters. The row's segments are those of the
// whole answer, rendered when first read. No view shows them, and the view
// renders the text on its own, so rendering them ahead would do that work twice.
class PromptHandlerBase : public QObject {
  Q_OBJECT
 public:
  explicit PromptHandlerBase(QString conversationId, QObject* parent = nullptr);
  ~PromptHandlerBase() override;

  // Extends the answer by one piece; returns the row.
  std::shared_ptr<MessageRow> appendToken(const QString& text);
  // The whole answer once more, as complete, after its stream ended: a code
  // block left open at the end is coloured as a whole. The row, or nothing
  // when no text arrived.
  std::shared_ptr<MessageRow> settleAnswer();

  AnswerTextBuffer responseMessage;
  const QString conversationId;
  std::shared_ptr<MessageRow> messageRow;
  QPointer<PostStream> postPrompt;
  AnswerTextBuffer tmpMessage;

 signals:
  // Nothing sends on it.
  void privateUpdate(const StreamMessageType& event);

 private:
  void show(bool ended);

  std::shared_ptr<SharedParsingTask> m_task;
};

// Runs one prompt of the Nivolt conversation: records it in the stored
// history, streams the answer and keeps `messageRow` rendered. Lives on the
// GUI thread; its events are emitted synchronously there.
class SendNivoltPromptHandler : public PromptHandlerBase {
  Q_OBJECT
 public:
  explicit SendNivoltPromptHandler(QString conversationId, QObject* parent = nullptr);
  ~SendNivoltPromptHandler() override;

  void sendPrompt(const QString& prompt);
  // The row after one event, or nothing for `skip`.
  std::shared_ptr<MessageRow> update(const StreamNivoltMessageType& event);
  // Stops the request; nothing more arrives from it.
  void cancel();
  // Stops listening at once; the transfer runs to its end on its own.
  void release();

  // What reads the event stream; its buffer is bounded.
  const SseReader& reader() const { return m_reader; }

  // Receives the whole answer so far after every chunk.
  std::function<void(const AnswerText&)> assistanContentBlock = [](const AnswerText&) {};

 signals:
  void privateNivoltUpdate(const StreamNivoltMessageType& event);
  void privateNivoltFinished();
  void privateNivoltFailed(const FennickError& error);

 private:
  void onChunk(const QByteArray& chunk);
  void fail(const FennickError& error);
  SseReader m_reader;
};

// The chat-service prompt handler; nothing creates one.
class SendPromptHandler : public PromptHandlerBase {
  Q_OBJECT
 public:
  using PromptHandlerBase::PromptHandlerBase;
};
