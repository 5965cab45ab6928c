#include "panel/ResponseViewState.h"

#include <algorithm>

template <typename F>
void ResponseViewState::update(F change) {
  const bool wasVisible = cardVisible();
  const QString before = text();  // shares the string, copies nothing
  change();
  emit inputsChanged();
  const QString after = text();
  if (before.size() != after.size() || before != after) {
    pushText();
    emit textChanged();
  }
  if (wasVisible != cardVisible()) emit cardVisibleChanged();
}

void ResponseViewState::setIsLocal(bool v) {
  if (v != m_isLocal) update([&] { m_isLocal = v; });
}
void ResponseViewState::setLocalText(const QString& v) {
  if (v.size() != m_localText.size() || v != m_localText) update([&] { m_localText = v; });
}
void ResponseViewState::setServerText(const QString& v) {
  if (v.size() != m_serverText.size() || v != m_serverText) update([&] { m_serverText = v; });
}
void ResponseViewState::setIsResponseVisible(bool v) {
  if (v != m_isResponseVisible) update([&] { m_isResponseVisible = v; });
}

void ResponseViewState::follow(Source& s, QObject* o, const char* property, const char* changedSlot) {
  if (s.source == o) return;
  disconnect(s.connection);
  s = Source{o, {}, {}};
  const QMetaObject* meta = o ? o->metaObject() : nullptr;
  const int index = meta ? meta->indexOfProperty(property) : -1;
  if (index >= 0) {
    s.property = meta->property(index);
    const QMetaMethod slot = metaObject()->method(metaObject()->indexOfSlot(changedSlot));
    if (s.property.hasNotifySignal()) s.connection = connect(o, s.property.notifySignal(), this, slot);
  }
  emit inputsChanged();
}

QString ResponseViewState::read(const Source& s) {
  return s.source && s.property.isValid() ? s.property.read(s.source).toString() : QString();
}

void ResponseViewState::setModelManager(QObject* o) {
  follow(m_modelManager, o, "generatedText", "localSourceChanged()");
  localSourceChanged();
}

void ResponseViewState::setConversationModel(QObject* o) {
  follow(m_conversation, o, "answerText", "serverSourceChanged()");
  serverSourceChanged();
}

void ResponseViewState::localSourceChanged() { setLocalText(read(m_modelManager)); }
void ResponseViewState::serverSourceChanged() { setServerText(read(m_conversation)); }

void ResponseViewState::setTextTarget(QObject* target) {
  if (target == m_textTarget) return;
  m_textTarget = target;
  pushText();
  emit inputsChanged();
}

void ResponseViewState::pushText() {
  if (m_textTarget) m_textTarget->setProperty("text", text());
}

double ResponseViewState::cardHeight(double height) {
  return std::clamp(height, minimumHeight, maximumHeight);
}
