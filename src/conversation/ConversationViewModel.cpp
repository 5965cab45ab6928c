#include "conversation/ConversationViewModel.h"

#include <atomic>

#include "conversation/DataService.h"
#include "conversation/PostStream.h"
#include "conversation/SendNivoltPromptHandler.h"
#include "conversation/ZorbelSession.h"
#include "platform/Diagnostics.h"
#include "platform/SecureStore.h"

ConversationViewModel::ConversationViewModel(QObject* parent) : QObject(parent) {
  connect(&KeyringPrompt::shared(), &KeyringPrompt::changed, this,
          &ConversationViewModel::updateWaitingForKeyring);
  connect(this, &ConversationViewModel::stateChanged, this, &ConversationViewModel::updateWaitingForKeyring);
}

ConversationViewModel::~ConversationViewModel() = default;

void ConversationViewModel::setState(ConversationState state) {
  if (m_state == state) return;
  m_state = state;
  emit stateChanged();
}

void ConversationViewModel::setIsInteracting(bool value) {
  if (m_isInteracting == value) return;
  m_isInteracting = value;
  emit isInteractingChanged();
}

void ConversationViewModel::setError(std::optional<FennickError> error) {
  m_error = std::move(error);
  emit errorChanged();
}

void ConversationViewModel::setMessage(std::shared_ptr<MessageRow> row) {
  m_message = std::move(row);
  emit messageChanged();
}

void ConversationViewModel::setAssistantContent(const AnswerText& text) {
  if (m_assistantContent == text) return;
  m_assistantContent = text;
  emit assistantContentChanged();
}

void ConversationViewModel::setModel(std::shared_ptr<ModelObject> model) {
  m_model = std::move(model);
  emit modelChanged();
}

void ConversationViewModel::setConversation(std::shared_ptr<Conversation> conversation) {
  m_conversation = std::move(conversation);
  emit conversationChanged();
  if (m_conversation) ZorbelSession::shared().setCurrentConversation(m_conversation->id);
}

void ConversationViewModel::replaceHandler(SendNivoltPromptHandler* handler) {
  // The previous handler stops listening to its answer; its transfer may
  // still run to its end on its own.
  if (m_sendNivoltPromptHandler) {
    m_sendNivoltPromptHandler->release();
    m_sendNivoltPromptHandler->deleteLater();
  }
  m_sendNivoltPromptHandler = handler;
}

void ConversationViewModel::sendPrompt(const QString& prompt) {
  setState(ConversationState::generating);
  auto* handler = new SendNivoltPromptHandler(QStringLiteral("1"), this);
  handler->tmpMessage.reset(m_assistantContent);
  replaceHandler(handler);
  QPointer<ConversationViewModel> self(this);
  handler->assistanContentBlock = [self](const AnswerText& text) {
    if (self) self->setAssistantContent(text);
  };
  if (!m_assistantContent.isEmpty()) {
    DataService::appendNivoltMessages(
        {StreamNivoltMessage{QStringLiteral("assistant"), m_assistantContent.toString()}});
    // Recorded once: a request that fails before its first chunk must not
    // make the next prompt record the same answer again.
    setAssistantContent({});
  }

  // Rows are made as the events arrive and applied in a later turn of the
  // event loop, while this pipeline has not been cancelled. What the
  // previous answer still had on its way is dropped: a late end of it would
  // otherwise end this prompt's generating state or set an error over it.
  auto alive = std::make_shared<std::atomic_bool>(true);
  if (m_pipeline) m_pipeline->store(false);
  m_pipeline = alive;
  m_cancellables.emplace_back(alive);
  QPointer<SendNivoltPromptHandler> weakHandler(handler);
  const auto later = [this, alive](auto&& apply) {
    QMetaObject::invokeMethod(
        this,
        [alive, apply] {
          if (alive->load()) apply();
        },
        Qt::QueuedConnection);
  };
  connect(handler, &SendNivoltPromptHandler::privateNivoltUpdate, this,
          [this, alive, weakHandler, later](const StreamNivoltMessageType& event) {
            if (!alive->load() || !weakHandler) return;
            std::shared_ptr<MessageRow> row = weakHandler->update(event);
            if (row) later([this, row] { setMessage(row); });
          });
  // At the end of the stream the answer is rendered once more as complete.
  const auto settle = [this, weakHandler] {
    if (!weakHandler) return;
    if (std::shared_ptr<MessageRow> row = weakHandler->settleAnswer()) setMessage(row);
  };
  connect(handler, &SendNivoltPromptHandler::privateNivoltFinished, this, [this, alive, later, settle] {
    if (!alive->load()) return;
    later([this, settle] {
      settle();
      printLine(QStringLiteral("ConversationViewModel.Message Reception Completed"));
      m_sendPromptHandler = nullptr;
      setIsInteracting(false);
      setState(ConversationState::loaded);
    });
  });
  connect(handler, &SendNivoltPromptHandler::privateNivoltFailed, this,
          [this, alive, later, settle](const FennickError& failure) {
            if (!alive->load()) return;
            later([this, failure, settle] {
              settle();
              onSendFailed(failure);
            });
          });
  handler->sendPrompt(prompt);
  updateWaitingForKeyring();
}

void ConversationViewModel::onSendFailed(const FennickError& failure) {
  setState(ConversationState::error);
  if (failure.kind() == FennickError::Kind::httpTooManyRequest) {
    setError(FennickError::verbose(
        QStringLiteral("You've sent too many requests. Please try logging in before sending a message.")));
    printLine(QStringLiteral("Too Many Requests"));
  } else {
    setError(failure);
    printLine(failure.localizedDescription());
  }
}

void ConversationViewModel::updateWaitingForKeyring() {
  // The key store answers in order: the prompt is seen to go before the
  // key it let through arrives.
  const SendNivoltPromptHandler* handler = m_sendNivoltPromptHandler;
  const bool waiting = m_state == ConversationState::generating && KeyringPrompt::shared().isUp() &&
                       handler && handler->postPrompt && handler->postPrompt->isAwaitingKey();
  if (waiting == m_waitingForKeyring) return;
  m_waitingForKeyring = waiting;
  emit isWaitingForKeyringChanged();
}

void ConversationViewModel::newConversation() {
  setState(ConversationState::empty);
  getActiveModel();
  DataService::removeNivoltMessages();
  m_cancellables.clear();
  // A new conversation starts empty: the old answer neither streams on into
  // it nor becomes its first history entry.
  if (m_sendNivoltPromptHandler) m_sendNivoltPromptHandler->cancel();
  setAssistantContent(QString());
  setConversation(nullptr);
  setError(std::nullopt);
  setIsInteracting(false);
  ZorbelSession::shared().setCurrentConversation(QString());
}

void ConversationViewModel::stopGenerating() {
  m_cancellables.clear();
  setIsInteracting(false);
  m_sendPromptHandler = nullptr;
  setState(ConversationState::loaded);
  setError(std::nullopt);
}

void ConversationViewModel::getActiveModel() {
  QPointer<ConversationViewModel> self(this);
  m_cancellables.push_back(DataService::shared().getActiveModel().attach(
      this,
      [self](const std::shared_ptr<ModelObject>& model) {
        if (!self) return;
        self->setModel(model);
        printLine(QStringLiteral("ConversationViewModel.getActiveModel finished"));
      },
      [this](const FennickError& failure) {
        setState(ConversationState::error);
        setError(FennickError::verbose(
            QStringLiteral("Hmm, that didn't go as planned. Please check your connection and try again.")));
        printLine(QStringLiteral("ConversationViewModel.getActiveModel failed:\n ") + failure.description());
      }));
}
