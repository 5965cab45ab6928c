#pragma once

#include <QtQml/qqmlregistration.h>

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <optional>

#include "conversation/ConversationViewModel.h"
#include "local/ModelManager.h"
#include "panel/AttachmentListModel.h"

// The quick-chat panel's shared state and decisions: what is sent and how,
// which card is in front and focused, which error card shows, when the chat
// clears. Both input cards, the strip and the answer card bind to one of these.
class ChatViewModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(ConversationViewModel* conversationModel READ conversationModel WRITE setConversationModel NOTIFY
                 conversationModelChanged)
  Q_PROPERTY(ModelManager* modelManager READ modelManager WRITE setModelManager NOTIFY modelManagerChanged)

  Q_PROPERTY(QString prompt READ prompt WRITE setPrompt NOTIFY promptChanged)
  Q_PROPERTY(QString animatablePrompt READ animatablePrompt NOTIFY animatablePromptChanged)
  Q_PROPERTY(bool isMainTextFieldVisible READ isMainTextFieldVisible NOTIFY isMainTextFieldVisibleChanged)
  Q_PROPERTY(bool isSecondaryTextFieldVisible READ isSecondaryTextFieldVisible NOTIFY
                 isSecondaryTextFieldVisibleChanged)
  Q_PROPERTY(bool startLoadingAnimation READ startLoadingAnimation NOTIFY startLoadingAnimationChanged)
  Q_PROPERTY(bool isResponseVisible READ isResponseVisible WRITE setIsResponseVisible NOTIFY
                 isResponseVisibleChanged)
  Q_PROPERTY(int cardIndex READ cardIndex WRITE setCardIndex NOTIFY cardIndexChanged)
  Q_PROPERTY(FocusedField focusedField READ focusedField NOTIFY focusedFieldChanged)
  Q_PROPERTY(int errorAttempts READ errorAttempts NOTIFY errorAttemptsChanged)
  Q_PROPERTY(qreal errorHeight READ errorHeight NOTIFY errorHeightChanged)
  Q_PROPERTY(ErrorCard errorCard READ errorCard NOTIFY errorCardChanged)
  Q_PROPERTY(QString errorText READ errorText NOTIFY errorCardChanged)
  Q_PROPERTY(AttachmentListModel* attachments READ attachments CONSTANT)
  Q_PROPERTY(bool hasLocalCard READ hasLocalCard NOTIFY settingsChanged)
  Q_PROPERTY(bool isLocalGeneration READ isLocalGeneration NOTIFY settingsChanged)
  Q_PROPERTY(QDateTime lastChatTime READ lastChatTime WRITE setLastChatTime NOTIFY lastChatTimeChanged)
  Q_PROPERTY(qreal meshSpeed READ meshSpeed WRITE setMeshSpeed NOTIFY meshSpeedChanged)
  Q_PROPERTY(qreal responseHeight READ responseHeight WRITE setResponseHeight NOTIFY responseHeightChanged)

 public:
  enum FocusedField { NoField, LocalInput, ServerInput };
  Q_ENUM(FocusedField)
  // StoreErrorCard: the defaults store could not be written; shown until the next prompt.
  // KeyringCard: the prompt waits for the keyring to be unlocked; no failure.
  enum ErrorCard { NoErrorCard, LocalErrorCard, ServerErrorCard, StoreErrorCard, KeyringCard };
  Q_ENUM(ErrorCard)

  explicit ChatViewModel(QObject* parent = nullptr);

  static qreal clampErrorHeight(qreal measured);
  // Seconds of each interval choice; "never" and unknown texts have none.
  static std::optional<qint64> clearIntervalSeconds(const QString& choice);

  ConversationViewModel* conversationModel() const { return m_conversation; }
  void setConversationModel(ConversationViewModel* model);
  ModelManager* modelManager() const { return m_modelManager; }
  void setModelManager(ModelManager* manager);

  QString prompt() const { return m_prompt; }
  void setPrompt(const QString& prompt);
  QString animatablePrompt() const { return m_animatablePrompt; }
  bool isMainTextFieldVisible() const { return m_isMainTextFieldVisible; }
  bool isSecondaryTextFieldVisible() const { return m_isSecondaryTextFieldVisible; }
  bool startLoadingAnimation() const { return m_startLoadingAnimation; }
  bool isResponseVisible() const { return m_isResponseVisible; }
  void setIsResponseVisible(bool visible);
  int cardIndex() const { return m_cardIndex; }
  void setCardIndex(int index);
  FocusedField focusedField() const { return m_focusedField; }
  int errorAttempts() const { return m_errorAttempts; }
  qreal errorHeight() const { return m_errorHeight; }
  ErrorCard errorCard() const { return m_errorCard; }
  QString errorText() const { return m_errorText; }
  AttachmentListModel* attachments() const { return m_attachments; }
  bool hasLocalCard() const { return m_hasLocalCard; }
  // The flag as the panel acts on it: only with a local card to go to.
  bool isLocalGeneration() const { return m_isLocalGeneration; }
  QDateTime lastChatTime() const { return m_lastChatTime; }
  void setLastChatTime(const QDateTime& time);
  qreal meshSpeed() const { return m_meshSpeed; }
  void setMeshSpeed(qreal speed);
  qreal responseHeight() const { return m_responseHeight; }
  void setResponseHeight(qreal height);

  // Each showing of the panel: card and focus from the setting, then the clearing check.
  Q_INVOKABLE void appeared();
  Q_INVOKABLE void checkChatClearInterval();
  Q_INVOKABLE void clearChat();
  // Return in a card's main field.
  Q_INVOKABLE void submit(bool isLocal);
  Q_INVOKABLE void sendPrompt(bool isLocal);
  Q_INVOKABLE void newConversation(bool isLocal);
  Q_INVOKABLE void addAttachment(const QUrl& url);
  // The error text's measured frame.
  Q_INVOKABLE void measureError(qreal height);

 signals:
  void conversationModelChanged();
  void modelManagerChanged();
  void promptChanged();
  void animatablePromptChanged();
  void isMainTextFieldVisibleChanged();
  void isSecondaryTextFieldVisibleChanged();
  void startLoadingAnimationChanged();
  void isResponseVisibleChanged();
  void cardIndexChanged();
  void focusedFieldChanged();
  void errorAttemptsChanged();
  void errorHeightChanged();
  void errorCardChanged();
  void settingsChanged();
  void lastChatTimeChanged();
  void meshSpeedChanged();
  void responseHeightChanged();
  // The main field of that card takes the keyboard again after a send.
  void mainFieldFocusRequested(bool isLocal);

 private:
  void setAnimatablePrompt(const QString& text);
  void setFieldVisibility(bool mainVisible, bool secondaryVisible);
  void setStartLoadingAnimation(bool on);
  void setFocusedField(FocusedField field);
  void reactToFailure();
  void onConversationStateChanged();
  void onLocalStatusChanged();
  void updateErrorCard();
  void reloadSettings();

  QPointer<ConversationViewModel> m_conversation;
  QPointer<ModelManager> m_modelManager;
  AttachmentListModel* m_attachments;

  QString m_prompt;
  QString m_animatablePrompt;
  bool m_isMainTextFieldVisible = true;
  bool m_isSecondaryTextFieldVisible = false;
  bool m_startLoadingAnimation = false;
  bool m_isResponseVisible = false;
  int m_cardIndex = 0;
  FocusedField m_focusedField = NoField;
  int m_errorAttempts = 0;
  qreal m_errorHeight = 100;
  ErrorCard m_errorCard = NoErrorCard;
  QString m_errorText;
  QString m_storeError;  // why the defaults store could not be written
  bool m_storeErrorShown = false;
  bool m_hasLocalCard = false;
  bool m_isLocalGeneration = false;
  QDateTime m_lastChatTime;
  qreal m_meshSpeed = 0.4;
  qreal m_responseHeight = 320;
};
