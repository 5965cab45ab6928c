/*
 * Keeps the answer card's state in step with its two sources. Every setter goes through update(),
 * which records the shown answer and the card's visibility, applies the change, and then emits
 * only the signals whose values moved. When the answer changes, it also pushes the new answer to
 * the target view. The model manager and the conversation are watched by signal and read when they
 * signal.
 */
#include "panel/ResponseViewState.h"

#include <algorithm>

#include "markdownview/MarkdownViewController.h"

template <typename F>
void ResponseViewState::update(F change) {
  const bool wasVisible = cardVisible();
  const AnswerText before = answer();  // copies no characters
  change();
  // Always emitted, because each caller only calls update after an input has actually changed.
  emit inputsChanged();
  if (before != answer()) {
    // Pushed before textChanged, so the view already holds the new answer when listeners react.
    pushText();
    emit textChanged();
  }
  if (wasVisible != cardVisible()) emit cardVisibleChanged();
}

void ResponseViewState::setIsLocal(bool v) {
  if (v != m_isLocal) update([&] { m_isLocal = v; });
}
void ResponseViewState::setLocalText(const QString& v) {
  // Comparing sizes first lets a streamed answer that has grown skip the full character
  // comparison.
  if (v.size() != m_localText.size() || v != m_localText) update([&] { m_localText = v; });
}
void ResponseViewState::setServerAnswer(const AnswerText& v) {
  if (v != m_serverText) update([&] { m_serverText = v; });
}
void ResponseViewState::setIsResponseVisible(bool v) {
  if (v != m_isResponseVisible) update([&] { m_isResponseVisible = v; });
}

void ResponseViewState::setModelManager(ModelManager* manager) {
  if (manager == m_modelManager) return;
  // Cuts every connection from the old manager to this object, so a replaced source can no longer
  // overwrite the text.
  if (m_modelManager) disconnect(m_modelManager, nullptr, this, nullptr);
  m_modelManager = manager;
  if (manager)
    connect(manager, &ModelManager::generatedTextChanged, this, &ResponseViewState::localSourceChanged);
  emit inputsChanged();
  // Reads the new source at once; with a null manager the local text becomes empty.
  localSourceChanged();
}

void ResponseViewState::setConversationModel(ConversationViewModel* conversation) {
  if (conversation == m_conversation) return;
  if (m_conversation) disconnect(m_conversation, nullptr, this, nullptr);
  m_conversation = conversation;
  if (conversation)
    connect(conversation, &ConversationViewModel::messageChanged, this,
            &ResponseViewState::serverSourceChanged);
  emit inputsChanged();
  serverSourceChanged();
}

void ResponseViewState::localSourceChanged() {
  setLocalText(m_modelManager ? m_modelManager->generatedText() : QString());
}
void ResponseViewState::serverSourceChanged() {
  setServerAnswer(m_conversation ? m_conversation->answer() : AnswerText());
}

void ResponseViewState::setTextTarget(QObject* target) {
  if (target == m_textTarget) return;
  m_textTarget = target;
  pushText();
  emit inputsChanged();
}

void ResponseViewState::pushText() {
  if (!m_textTarget) return;
  // The answer view takes a growing answer as it is, not a copy of it.
  if (auto* view = m_textTarget->property("controller").value<MarkdownViewController*>()) {
    view->setAnswer(answer());
  } else {
    m_textTarget->setProperty("text", text());
  }
}

// The height is clamped into the range: 500 gives 320, 5 gives 20, and 100 stays 100.
double ResponseViewState::cardHeight(double height) {
  return std::clamp(height, minimumHeight, maximumHeight);
}
