/*
 * Exposes the quick-chat panel's state to QML through properties and notify signals, and drives
 * one streamed answer at a time through a SendNivoltPromptHandler. sendPrompt replaces any earlier
 * handler and its pipeline flag, so events from an older answer are dropped. newConversation and
 * stopGenerating reset the state. Each change of state also rechecks the keyring flag through
 * updateWaitingForKeyring.
 */
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "conversation/ChatServiceRecords.h"
#include "conversation/FennickError.h"
#include "conversation/MessageRow.h"
#include "conversation/Request.h"
#include "conversation/SendNivoltPromptHandler.h"

// The quick-chat panel's server conversation: its state, the reply row of the
// current answer, and the actions send, new conversation and stop.
class ConversationViewModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool isInteracting READ isInteracting NOTIFY isInteractingChanged)
  Q_PROPERTY(ConversationStates::ConversationState state READ state WRITE setState NOTIFY stateChanged)
  Q_PROPERTY(bool hasError READ hasError NOTIFY errorChanged)
  Q_PROPERTY(QString errorText READ errorText NOTIFY errorChanged)
  Q_PROPERTY(QString answerText READ answerText NOTIFY messageChanged)
  Q_PROPERTY(QString assistantContent READ assistantContent NOTIFY assistantContentChanged)
  Q_PROPERTY(bool isWaitingForKeyring READ isWaitingForKeyring NOTIFY isWaitingForKeyringChanged)
 public:
  explicit ConversationViewModel(QObject* parent = nullptr);
  ~ConversationViewModel() override;

  // Moves to generating and stores the previous answer into the history once. Each streamed row is
  // then applied in a later event-loop turn, while this prompt's flag is still set.
  Q_INVOKABLE void sendPrompt(const QString& prompt);
  // Resets to empty: it refetches the active model, clears the stored history and pending work,
  // and cancels the running handler before clearing the answer.
  Q_INVOKABLE void newConversation();
  // Ends generating without cancelling the handler: the held cancellables are dropped, the state
  // goes to loaded and the error is cleared.
  Q_INVOKABLE void stopGenerating();
  Q_INVOKABLE void getActiveModel();
  // The views drop the row after a new conversation.
  Q_INVOKABLE void clearMessage() { setMessage(nullptr); }

  bool isInteracting() const { return m_isInteracting; }
  ConversationState state() const { return m_state; }
  // Emits stateChanged only on a real change, which in turn rechecks the keyring flag.
  void setState(ConversationState state);
  const std::optional<FennickError>& error() const { return m_error; }
  bool hasError() const { return m_error.has_value(); }
  QString errorText() const { return m_error ? m_error->description() : QString(); }
  const std::shared_ptr<MessageRow>& message() const { return m_message; }
  // Always emits, even when the same row is set again.
  void setMessage(std::shared_ptr<MessageRow> row);
  QString answerText() const { return m_message ? m_message->contentType.text() : QString(); }
  // The same, without copying a streamed answer's text.
  AnswerText answer() const { return m_message ? m_message->contentType.answer() : AnswerText(); }
  QString assistantContent() const { return m_assistantContent.toString(); }
  const std::shared_ptr<ModelObject>& model() const { return m_model; }
  void setModel(std::shared_ptr<ModelObject> model);
  const std::shared_ptr<Conversation>& conversation() const { return m_conversation; }
  void setConversation(std::shared_ptr<Conversation> conversation);
  SendNivoltPromptHandler* sendNivoltPromptHandler() const { return m_sendNivoltPromptHandler; }
  SendPromptHandler* sendPromptHandler() const { return m_sendPromptHandler; }
  // The prompt being sent waits for its key while the keyring's unlock
  // prompt waits for the user.
  bool isWaitingForKeyring() const { return m_waitingForKeyring; }

 signals:
  void isInteractingChanged();
  void stateChanged();
  void errorChanged();
  void messageChanged();
  void assistantContentChanged();
  void modelChanged();
  void conversationChanged();
  void isWaitingForKeyringChanged();

 private:
  void setIsInteracting(bool value);
  void setError(std::optional<FennickError> error);
  void setAssistantContent(const AnswerText& text);
  void replaceHandler(SendNivoltPromptHandler* handler);
  void onSendFailed(const FennickError& failure);
  void updateWaitingForKeyring();

  bool m_isInteracting = false;
  std::shared_ptr<ModelObject> m_model;
  std::shared_ptr<MessageRow> m_message;
  std::optional<FennickError> m_error;
  // Holds the request attachments and each prompt's alive flag; newConversation and stopGenerating
  // clear it.
  std::vector<Cancellable> m_cancellables;
  std::shared_ptr<std::atomic_bool> m_pipeline;  // the latest prompt's
  QPointer<SendPromptHandler> m_sendPromptHandler;
  // A guarded pointer that reads null once the handler is deleted, as replaceHandler does to the
  // old one through deleteLater.
  QPointer<SendNivoltPromptHandler> m_sendNivoltPromptHandler;
  std::shared_ptr<Conversation> m_conversation;
  ConversationState m_state = ConversationState::none;
  // Shares the handler's growing answer: a chunk does not copy it.
  AnswerText m_assistantContent;
  bool m_waitingForKeyring = false;
};
