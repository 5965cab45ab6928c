/*
 * Runs one prompt and renders its answer. sendPrompt records the user message in the stored
 * history, builds the request on the PostStream, connects its signals and starts it. onChunk feeds
 * each raw chunk to the event-stream reader, emits privateNivoltUpdate for every decoded event and
 * grows tmpMessage. A server error event or a reader overflow ends the answer as a failure. update
 * turns those events into changes to the shared messageRow, which PromptHandlerBase re-renders
 * from responseMessage.
 */
#include "conversation/SendNivoltPromptHandler.h"

#include <QGuiApplication>
#include <QPalette>
#include <QUuid>

#include "conversation/DataService.h"
#include "conversation/PostStream.h"
#include "platform/Diagnostics.h"
#include "rendering/AnswerSegments.h"

namespace {
// Without a QGuiApplication there is no palette, so light is assumed. Otherwise a window colour
// whose lightness is below 128, on the 0 to 255 scale, counts as dark.
bool isDarkMode() {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
  return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

QString newRowId() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower(); }
}  // namespace

// The row starts as an assistant row holding one blank of raw text until the first token. The
// PostStream is a child of this handler, so it is destroyed with it unless release() detaches it
// first.
PromptHandlerBase::PromptHandlerBase(QString conversationId, QObject* parent)
    : QObject(parent),
      conversationId(std::move(conversationId)),
      messageRow(std::make_shared<MessageRow>(newRowId(), MessageType::assistant, true,
                                              MessageRowType::rawText(QStringLiteral(" ")), std::nullopt)),
      postPrompt(new PostStream(this)) {}

PromptHandlerBase::~PromptHandlerBase() = default;

// Rendering once more with ended set to true makes AnswerSegments treat the text as complete.
std::shared_ptr<MessageRow> PromptHandlerBase::settleAnswer() {
  if (responseMessage.isEmpty()) return nullptr;
  show(true);
  return messageRow;
}

// The same shared row is returned each time; only its contentType is replaced.
std::shared_ptr<MessageRow> PromptHandlerBase::appendToken(const QString& text) {
  responseMessage.append(text);
  show(false);
  return messageRow;
}

void PromptHandlerBase::show(bool ended) {
  // The answer keeps the appearance it started in.
  if (!m_task) m_task = std::make_shared<SharedParsingTask>(isDarkMode());
  // Each call builds a new AnswerSegments over the whole answer so far, while the one
  // SharedParsingTask made on the first call is shared by all of them.
  messageRow->contentType =
      MessageRowType::attributed(std::make_shared<AnswerSegments>(responseMessage.text(), ended, m_task));
}

SendNivoltPromptHandler::SendNivoltPromptHandler(QString conversationId, QObject* parent)
    : PromptHandlerBase(std::move(conversationId), parent) {}

// Releasing here keeps a running transfer alive past the handler.
SendNivoltPromptHandler::~SendNivoltPromptHandler() { release(); }

void SendNivoltPromptHandler::release() {
  // Letting go of the handler stops listening, not the transfer: the stream
  // client runs to its end on its own and then goes away.
  if (!postPrompt) return;
  // Removes only the connections to this handler; the deleteLater connections made below go to the
  // stream itself.
  postPrompt->disconnect(this);
  // Without setParent(nullptr), the handler's destruction would delete the running stream as its
  // child. A stream that is no longer running keeps its parent and goes with the handler.
  if (postPrompt->isRunning()) {
    postPrompt->setParent(nullptr);
    connect(postPrompt, &PostStream::finished, postPrompt, &QObject::deleteLater);
    connect(postPrompt, &PostStream::failed, postPrompt, &QObject::deleteLater);
  }
  // Clearing the QPointer makes later sendPrompt and cancel calls do nothing.
  postPrompt = nullptr;
}

void SendNivoltPromptHandler::sendPrompt(const QString& prompt) {
  const std::shared_ptr<ActiveNivoltModel> active = DataService::loadActiveNivoltModel();
  // The previous answer is taken before tmpMessage is reset. The user message is stored first
  // because the request body is built from the stored history.
  const QString previousAnswer = tmpMessage.toString();
  DataService::appendNivoltMessages({StreamNivoltMessage{QStringLiteral("user"), prompt}});
  tmpMessage.reset();
  // After release() the prompt is still recorded, but nothing is sent.
  if (!postPrompt) return;
  postPrompt->postNivoltPrompt(
      {active ? std::optional<QString>(active->id) : std::nullopt, prompt, previousAnswer});
  connect(postPrompt, &PostStream::received, this, &SendNivoltPromptHandler::onChunk);
  connect(postPrompt, &PostStream::finished, this, [this] {
    // A stream that ends without a word is no answer, whatever its status.
    if (tmpMessage.isEmpty())
      fail(FennickError::verbose(
          QStringLiteral("The server sent no answer: the stream ended without any text.")));
    else
      emit privateNivoltFinished();
  });
  connect(postPrompt, &PostStream::failed, this, &SendNivoltPromptHandler::fail);
  // Started only after every connection is in place, so no signal of the stream goes unheard.
  postPrompt->start();
}

void SendNivoltPromptHandler::fail(const FennickError& error) {
  // The description passes through maskKey before it is printed.
  printLine(QStringLiteral("error ") + maskKey(error.description()));
  emit privateNivoltFailed(error);
}

void SendNivoltPromptHandler::onChunk(const QByteArray& chunk) {
  std::optional<QString> serverError;
  m_reader.feed(chunk, [this, &serverError](QByteArrayView data) {
    // After a server error, the other events of the same chunk are ignored.
    if (serverError) return;
    // fromRawData wraps the view without copying, so bytes is valid only inside this callback.
    const QByteArray bytes = QByteArray::fromRawData(data.data(), data.size());
    const std::optional<StreamResult> result = PostStream::decodeEvent(bytes);
    // decodeEvent gives nothing for data that is neither a token nor a skip. Such data is then
    // checked for an error report; anything else is dropped.
    if (!result) {
      // How servers say "context length exceeded" in the middle of a stream.
      serverError = PostStream::errorOfEvent(bytes);
      return;
    }
    if (result->kind == StreamResult::Kind::token) {
      emit privateNivoltUpdate(StreamNivoltMessageType::token(result->text));
      tmpMessage.append(result->text);
    } else {
      emit privateNivoltUpdate(StreamNivoltMessageType::skip());
    }
  });
  // Called after every chunk, even one that completed no event.
  assistanContentBlock(tmpMessage.text());
  // The answer ends here, as a failure.
  if (serverError) {
    // cancel() disconnects first, so the stream sends nothing after this failure and fail runs
    // once.
    cancel();
    fail(FennickError::verbose(QStringLiteral("The server reported an error: ") + *serverError));
  } else if (m_reader.overflowed()) {
    cancel();
    // Whole megabytes by integer division: the default limit of 4 * 1024 * 1024 shows as 4.
    fail(FennickError::verbose(
        QStringLiteral("The server sent an event longer than %1 MB; the answer was stopped there.")
            .arg(m_reader.limit() / (1024 * 1024))));
  }
}

void SendNivoltPromptHandler::cancel() {
  if (postPrompt) {
    postPrompt->disconnect(this);
    postPrompt->cancel();
  }
}

std::shared_ptr<MessageRow> SendNivoltPromptHandler::update(const StreamNivoltMessageType& event) {
  switch (event.kind) {
    case StreamNivoltMessageType::Kind::token:
      // Answer text after a web search marks the search as completed.
      if (messageRow->webSearch) messageRow->webSearch->message = QStringLiteral("Completed");
      return appendToken(event.text);
    case StreamNivoltMessageType::Kind::webSearch:
      // The web-search part of the row is made on the first such event; later events replace
      // either its message or its sources.
      if (!messageRow->webSearch) messageRow->webSearch = std::make_shared<WebSearch>();
      if (event.webSearch.kind == StreamWebSearch::Kind::message)
        messageRow->webSearch->message = event.webSearch.message;
      else
        messageRow->webSearch->sources = event.webSearch.sources;
      return messageRow;
    case StreamNivoltMessageType::Kind::started:
      // Nothing changes, but the row is returned so it can be shown.
      return messageRow;
    case StreamNivoltMessageType::Kind::skip:
      // Nothing to redraw for a skip.
      return nullptr;
  }
  // Reached only for a value outside the enum.
  return nullptr;
}
