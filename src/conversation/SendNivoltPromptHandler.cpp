#include "conversation/SendNivoltPromptHandler.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QPalette>
#include <QUuid>

#include "conversation/DataService.h"
#include "conversation/Diagnostics.h"
#include "conversation/PostStream.h"
#include "rendering/AttributedString.h"
#include "rendering/ResponseParsingTask.h"

namespace {
bool isDarkMode() {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
  return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

QString newRowId() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower(); }
}  // namespace

PromptHandlerBase::PromptHandlerBase(QString conversationId, QObject* parent)
    : QObject(parent),
      conversationId(std::move(conversationId)),
      messageRow(std::make_shared<MessageRow>(newRowId(), MessageType::assistant, true,
                                              MessageRowType::rawText(QStringLiteral(" ")), std::nullopt)),
      postPrompt(new PostStream(this)) {}

PromptHandlerBase::~PromptHandlerBase() = default;

QList<ParserResult> PromptHandlerBase::parse(const QString& markdown, bool ended) {
  if (!m_parsingTask) m_parsingTask = std::make_unique<ResponseParsingTask>(isDarkMode());
  return m_parsingTask->parserResults(markdown, ended);
}

std::shared_ptr<MessageRow> PromptHandlerBase::settleAnswer() {
  if (responseMessage.isEmpty()) return nullptr;
  messageRow->contentType = MessageRowType::attributed({responseMessage, parse(responseMessage, true)});
  return messageRow;
}

std::shared_ptr<MessageRow> PromptHandlerBase::appendToken(const QString& text) {
  responseMessage += text;
  currentTextCount += int(text.size());
  if (currentTextCount >= parserThresholdTextCount || text.contains(QStringLiteral("```"))) {
    currentOutput = AttributedOutput{responseMessage, parse(responseMessage)};
    currentTextCount = 0;
  }
  if (currentOutput && !currentOutput->results.isEmpty()) {
    const QString rest = responseMessage.startsWith(currentOutput->string)
                             ? responseMessage.mid(currentOutput->string.size())
                             : responseMessage;
    ParserResult last = currentOutput->results.last();
    TextAttributes attributes;
    if (last.resultType.kind == ParserResultType::Kind::codeBlock) {
      QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
      attributes.font = TextFont{font.family(), 12, QFont::Normal, false};
      attributes.foregroundColor = QColor(Qt::white);
    }
    if (last.attributedString) last.attributedString->append(rest, attributes);
    currentOutput->results.last() = ParserResult{freshResultId(), last.attributedString, last.resultType};
    messageRow->contentType = MessageRowType::attributed({responseMessage, currentOutput->results});
  } else {
    messageRow->contentType = MessageRowType::attributed(
        {responseMessage,
         {ParserResult{freshResultId(), std::make_shared<AttributedString>(responseMessage),
                       ParserResultType::text()}}});
  }
  if (currentOutput && currentOutput->string != responseMessage)
    messageRow->contentType = MessageRowType::attributed({responseMessage, parse(responseMessage)});
  return messageRow;
}

SendNivoltPromptHandler::SendNivoltPromptHandler(QString conversationId, QObject* parent)
    : PromptHandlerBase(std::move(conversationId), parent) {}

SendNivoltPromptHandler::~SendNivoltPromptHandler() { release(); }

void SendNivoltPromptHandler::release() {
  // Letting go of the handler stops listening, not the transfer: the stream
  // client runs to its end on its own and then goes away.
  if (!postPrompt) return;
  postPrompt->disconnect(this);
  if (postPrompt->isRunning()) {
    postPrompt->setParent(nullptr);
    connect(postPrompt, &PostStream::finished, postPrompt, &QObject::deleteLater);
    connect(postPrompt, &PostStream::failed, postPrompt, &QObject::deleteLater);
  }
  postPrompt = nullptr;
}

void SendNivoltPromptHandler::sendPrompt(const QString& prompt) {
  const std::shared_ptr<ActiveNivoltModel> active = DataService::loadActiveNivoltModel();
  const QString previousAnswer = tmpMessage;
  DataService::appendNivoltMessages({StreamNivoltMessage{QStringLiteral("user"), prompt}});
  tmpMessage.clear();
  if (!postPrompt) return;
  postPrompt->postNivoltPrompt(
      {active ? std::optional<QString>(active->id) : std::nullopt, prompt, previousAnswer});
  connect(postPrompt, &PostStream::received, this, &SendNivoltPromptHandler::onChunk);
  connect(postPrompt, &PostStream::finished, this, &SendNivoltPromptHandler::privateNivoltFinished);
  connect(postPrompt, &PostStream::failed, this, [this](const FennickError& error) {
    printLine(QStringLiteral("error ") + error.description());
    emit privateNivoltFailed(error);
  });
  postPrompt->start();
}

void SendNivoltPromptHandler::onChunk(const QByteArray& chunk) {
  std::optional<QString> serverError;
  m_reader.feed(chunk, [this, &serverError](QByteArrayView data) {
    if (serverError) return;
    const QByteArray bytes = QByteArray::fromRawData(data.data(), data.size());
    const std::optional<StreamResult> result = PostStream::decodeEvent(bytes);
    if (!result) {
      // How servers say "context length exceeded" in the middle of a stream.
      serverError = PostStream::errorOfEvent(bytes);
      return;
    }
    if (result->kind == StreamResult::Kind::token) {
      emit privateNivoltUpdate(StreamNivoltMessageType::token(result->text));
      tmpMessage += result->text;
    } else {
      emit privateNivoltUpdate(StreamNivoltMessageType::skip());
    }
  });
  assistanContentBlock(tmpMessage);
  if (serverError) {
    // The answer ends here, as a failure with the server's words.
    cancel();
    const FennickError error =
        FennickError::verbose(QStringLiteral("The server reported an error: ") + *serverError);
    printLine(QStringLiteral("error ") + error.description());
    emit privateNivoltFailed(error);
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
      if (messageRow->webSearch) messageRow->webSearch->message = QStringLiteral("Completed");
      return appendToken(event.text);
    case StreamNivoltMessageType::Kind::webSearch:
      if (!messageRow->webSearch) messageRow->webSearch = std::make_shared<WebSearch>();
      if (event.webSearch.kind == StreamWebSearch::Kind::message)
        messageRow->webSearch->message = event.webSearch.message;
      else
        messageRow->webSearch->sources = event.webSearch.sources;
      return messageRow;
    case StreamNivoltMessageType::Kind::started:
      return messageRow;
    case StreamNivoltMessageType::Kind::skip:
      return nullptr;
  }
  return nullptr;
}
