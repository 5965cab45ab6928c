/*
 * Holds the quick-chat panel's state and routes its actions. submit and sendPrompt hand the prompt
 * either to the ModelManager on a queued call or to the ConversationViewModel, then reset the
 * fields. State signals from both backends, and from the defaults store, all end in
 * updateErrorCard, which picks one error card by fixed precedence. reloadSettings and appeared
 * derive the card and focus from the stored setting. checkChatClearInterval clears everything once
 * lastChatTime is older than the chosen interval.
 */
#include "panel/ChatViewModel.h"

#include <QTimer>

#include "conversation/ConversationViewModel.h"
#include "local/ModelManager.h"
#include "panel/InputRules.h"
#include "platform/Defaults.h"
#include "platform/Diagnostics.h"

namespace {
const QString kLocalModel = QStringLiteral("localModel");
const QString kIsLocalGeneration = QStringLiteral("isLocalGeneration");
const QString kChatClearInterval = QStringLiteral("chatClearInterval");
const QString kIsChromeDinoUnlocked = QStringLiteral("isChromeDinoUnlocked");
const QString kIsAppleClassicUnlocked = QStringLiteral("isAppleClassicUnlocked");
// Wait before asking the main field to take the keyboard again after a send.
constexpr int kRefocusDelayMs = 300;
}  // namespace

ChatViewModel::ChatViewModel(QObject* parent)
    : QObject(parent),
      m_attachments(new AttachmentListModel(this)),
      m_lastChatTime(QDateTime::currentDateTimeUtc()) {
  reloadSettings();
  // A write failure from before this object existed is picked up here; later ones arrive through
  // writeFailed.
  m_storeError = Defaults::standard().writeError().value_or(QString());
  updateErrorCard();
  // Queued, so that a store write made from inside one of this object's own calls is handled after
  // that call returns.
  connect(
      &Defaults::standard(), &Defaults::writeFailed, this,
      [this](const QString& message) {
        m_storeError = message;
        updateErrorCard();
      },
      Qt::QueuedConnection);
  connect(
      &Defaults::standard(), &Defaults::changed, this,
      [this](const QString& key) {
        if (key == kLocalModel || key == kIsLocalGeneration) reloadSettings();
      },
      Qt::QueuedConnection);
}

// Keeps the error text's frame between 20 and 100: a measured 150 gives 100, and 5 gives 20.
qreal ChatViewModel::clampErrorHeight(qreal measured) { return qBound<qreal>(20, measured, 100); }

std::optional<qint64> ChatViewModel::clearIntervalSeconds(const QString& choice) {
  if (choice == QLatin1String("15min")) return 900;
  if (choice == QLatin1String("1hour")) return 3600;
  if (choice == QLatin1String("1day")) return 86400;
  return std::nullopt;
}

void ChatViewModel::setConversationModel(ConversationViewModel* model) {
  if (model == m_conversation) return;
  // Drops every connection from the old model, so its signals no longer reach the slots below.
  if (m_conversation) disconnect(m_conversation, nullptr, this, nullptr);
  m_conversation = model;
  if (model) {
    connect(model, &ConversationViewModel::stateChanged, this, &ChatViewModel::onConversationStateChanged);
    connect(model, &ConversationViewModel::errorChanged, this, &ChatViewModel::updateErrorCard);
    connect(model, &ConversationViewModel::isWaitingForKeyringChanged, this, &ChatViewModel::updateErrorCard);
  }
  emit conversationModelChanged();
  updateErrorCard();
}

void ChatViewModel::setModelManager(ModelManager* manager) {
  if (manager == m_modelManager) return;
  // Likewise for the old manager, before the new one is connected.
  if (m_modelManager) disconnect(m_modelManager, nullptr, this, nullptr);
  m_modelManager = manager;
  if (manager) {
    connect(manager, &ModelManager::statusChanged, this, &ChatViewModel::onLocalStatusChanged);
    connect(manager, &ModelManager::local_errorChanged, this, &ChatViewModel::updateErrorCard);
  }
  emit modelManagerChanged();
  updateErrorCard();
}

void ChatViewModel::setPrompt(const QString& prompt) {
  if (prompt == m_prompt) return;
  m_prompt = prompt;
  emit promptChanged();
}

void ChatViewModel::setAnimatablePrompt(const QString& text) {
  if (text == m_animatablePrompt) return;
  m_animatablePrompt = text;
  emit animatablePromptChanged();
}

void ChatViewModel::setFieldVisibility(bool mainVisible, bool secondaryVisible) {
  if (mainVisible != m_isMainTextFieldVisible) {
    m_isMainTextFieldVisible = mainVisible;
    emit isMainTextFieldVisibleChanged();
  }
  if (secondaryVisible != m_isSecondaryTextFieldVisible) {
    m_isSecondaryTextFieldVisible = secondaryVisible;
    emit isSecondaryTextFieldVisibleChanged();
  }
}

void ChatViewModel::setStartLoadingAnimation(bool on) {
  if (on == m_startLoadingAnimation) return;
  m_startLoadingAnimation = on;
  emit startLoadingAnimationChanged();
}

void ChatViewModel::setIsResponseVisible(bool visible) {
  if (visible == m_isResponseVisible) return;
  m_isResponseVisible = visible;
  emit isResponseVisibleChanged();
}

void ChatViewModel::setCardIndex(int index) {
  if (index == m_cardIndex) return;
  m_cardIndex = index;
  emit cardIndexChanged();
  // The focus follows the card in front; other indices leave it be.
  if (index == 0) setFocusedField(LocalInput);
  if (index == 1) setFocusedField(ServerInput);
  updateErrorCard();
}

void ChatViewModel::setFocusedField(FocusedField field) {
  if (field == m_focusedField) return;
  m_focusedField = field;
  emit focusedFieldChanged();
}

void ChatViewModel::setLastChatTime(const QDateTime& time) {
  if (time == m_lastChatTime) return;
  m_lastChatTime = time;
  emit lastChatTimeChanged();
}

void ChatViewModel::setMeshSpeed(qreal speed) {
  if (qFuzzyCompare(speed, m_meshSpeed)) return;
  m_meshSpeed = speed;
  emit meshSpeedChanged();
}

void ChatViewModel::setResponseHeight(qreal height) {
  if (qFuzzyCompare(height, m_responseHeight)) return;
  m_responseHeight = height;
  emit responseHeightChanged();
}

void ChatViewModel::reloadSettings() {
  const Defaults& d = Defaults::standard();
  const bool hasLocal = d.string(kLocalModel, QStringLiteral("None")) != QLatin1String("None");
  // Without a local card the local answer would never fill: the server card's
  // answer and errors show instead, whatever the flag says.
  const bool isLocal = hasLocal && d.flag(kIsLocalGeneration, false);
  // Nothing is emitted when neither derived value changed, even if the raw flag did.
  if (hasLocal == m_hasLocalCard && isLocal == m_isLocalGeneration) return;
  m_hasLocalCard = hasLocal;
  m_isLocalGeneration = isLocal;
  emit settingsChanged();
  updateErrorCard();
}

void ChatViewModel::appeared() {
  reloadSettings();
  const bool local = m_isLocalGeneration;
  // Set the focus first so that it holds even when the index does not change.
  setFocusedField(local ? LocalInput : ServerInput);
  setCardIndex(local ? 0 : 1);
  checkChatClearInterval();
}

void ChatViewModel::checkChatClearInterval() {
  const QString choice = Defaults::standard().string(kChatClearInterval, QStringLiteral("never"));
  if (choice == QLatin1String("never")) return;
  const std::optional<qint64> interval = clearIntervalSeconds(choice);
  if (!interval) {
    printLine(QStringLiteral("Unexpected chat clear interval: ") + choice);
    return;
  }
  // For example, with "1hour" and the last chat 70 minutes ago, 4200 >= 3600, so the chat clears.
  if (m_lastChatTime.secsTo(QDateTime::currentDateTimeUtc()) >= *interval) clearChat();
}

void ChatViewModel::clearChat() {
  // Each backend is stopped before its conversation is reset, so that no answer still in flight
  // fills the new one.
  m_attachments->clear();
  if (m_conversation) {
    m_conversation->stopGenerating();
    m_conversation->newConversation();
  }
  if (m_modelManager) {
    m_modelManager->clearGeneratedText();
    m_modelManager->resetConversation();
  }
  setIsResponseVisible(false);
  if (m_conversation) m_conversation->clearMessage();
  setPrompt(QString());
  setAnimatablePrompt(QString());
  // The next interval runs from this clearing, not from launch.
  setLastChatTime(QDateTime::currentDateTimeUtc());
}

void ChatViewModel::submit(bool isLocal) {
  // The phrase is sent once, here: sendPrompt empties m_prompt, so the check below then finds it
  // empty.
  if (m_prompt == InputRules::dreamPhrase() && !Defaults::standard().flag(kIsAppleClassicUnlocked, false)) {
    Defaults::standard().setFlag(kIsAppleClassicUnlocked, true);
    sendPrompt(isLocal);
  }
  if (!m_prompt.isEmpty()) sendPrompt(isLocal);
}

void ChatViewModel::sendPrompt(bool isLocal) {
  // The store's failure was told; the card is for this prompt now.
  if (!m_storeError.isEmpty() && !m_storeErrorShown) {
    m_storeErrorShown = true;
    updateErrorCard();
  }
  setIsResponseVisible(true);
  setAnimatablePrompt(m_prompt);
  setFieldVisibility(false, true);
  // Attachments are folded into the text before the list is cleared below.
  QString prompt = InputRules::inlineAttachments(m_prompt, m_attachments->attachments());

  if (isLocal) {
    // Handed over on a later turn, as the engine's own task would run.
    QPointer<ModelManager> manager = m_modelManager;
    QMetaObject::invokeMethod(
        this,
        [manager, prompt] {
          if (manager) manager->generate(prompt);
        },
        Qt::QueuedConnection);
  } else if (m_conversation) {
    // Only the server path trims blanks and tabs; the local path receives the text as built.
    m_conversation->sendPrompt(InputRules::trimBlanksAndTabs(prompt));
  }
  // A prompt sent starts the clearing interval afresh.
  setLastChatTime(QDateTime::currentDateTimeUtc());

  m_attachments->clear();
  setPrompt(QString());
  setFieldVisibility(true, false);
  // The timer is tied to this object, so it does not fire once the model is destroyed.
  QTimer::singleShot(kRefocusDelayMs, this, [this, isLocal] { emit mainFieldFocusRequested(isLocal); });
}

void ChatViewModel::newConversation(bool isLocal) {
  if (isLocal) {
    if (m_modelManager) {
      m_modelManager->clearGeneratedText();
      m_modelManager->resetConversation();
    }
  } else if (m_conversation) {
    m_conversation->stopGenerating();
    m_conversation->newConversation();
    m_conversation->clearMessage();
  }
  m_attachments->clear();
  setIsResponseVisible(false);
  setPrompt(QString());
  setAnimatablePrompt(QString());
}

void ChatViewModel::addAttachment(const QUrl& url) {
  if (std::optional<LLMAttachment> attachment = attachmentFromFile(url)) m_attachments->append(*attachment);
}

void ChatViewModel::measureError(qreal height) {
  const qreal clamped = clampErrorHeight(height);
  if (qFuzzyCompare(clamped, m_errorHeight)) return;
  m_errorHeight = clamped;
  emit errorHeightChanged();
}

void ChatViewModel::onConversationStateChanged() {
  // Any state other than generating stops the loading animation.
  const bool generating = m_conversation->state() == ConversationState::generating;
  setStartLoadingAnimation(generating);
  if (m_conversation->state() == ConversationState::error) reactToFailure();
  updateErrorCard();
}

void ChatViewModel::onLocalStatusChanged() {
  const LocalModelState status = m_modelManager->status();
  // The animation runs only until the first progress is reported, that is while the progress is
  // exactly 0.
  setStartLoadingAnimation(status.kind() == LocalModelState::Generating && status.hasProgress() &&
                           status.progress() == 0.0);
  if (status.kind() == LocalModelState::Error) reactToFailure();
  updateErrorCard();
}

void ChatViewModel::reactToFailure() {
  setIsResponseVisible(false);
  // The text that was sent returns to the field, so it can be sent again.
  setPrompt(m_animatablePrompt);
  Defaults::standard().setFlag(kIsChromeDinoUnlocked, true);
  ++m_errorAttempts;
  emit errorAttemptsChanged();
}

void ChatViewModel::updateErrorCard() {
  const bool serverFailed = m_conversation && m_conversation->state() == ConversationState::error;
  const bool localFailed = m_modelManager && m_modelManager->status().kind() == LocalModelState::Error;
  ErrorCard card = NoErrorCard;
  QString text;
  // Precedence: a local failure shows only on card 0 and only with a local card; on card 1 a
  // server failure wins over waiting for the keyring; the store error shows only when no other
  // card applies.
  if (m_cardIndex == 0 && localFailed) {
    if (m_hasLocalCard) {
      card = LocalErrorCard;
      if (const auto error = m_modelManager->local_error()) text = error->description();
    }
  } else if (m_cardIndex == 1 && serverFailed) {
    card = ServerErrorCard;
    text = m_conversation->errorText();
  } else if (m_cardIndex == 1 && m_conversation && m_conversation->isWaitingForKeyring()) {
    card = KeyringCard;
    text = QStringLiteral("Waiting for the keyring to be unlocked");
  }
  if (card == NoErrorCard && !m_storeError.isEmpty() && !m_storeErrorShown) {
    card = StoreErrorCard;
    text = m_storeError;
  }
  // One signal covers both the card and the text, and it is emitted only when either differs.
  if (card == m_errorCard && text == m_errorText) return;
  m_errorCard = card;
  m_errorText = text;
  emit errorCardChanged();
}
