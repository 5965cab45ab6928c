#include "panel/ResponseViewState.h"

#include <algorithm>

template <typename F>
void ResponseViewState::update(F change) {
  const bool wasVisible = cardVisible();
  const QString before = text();  // shares the string, copies nothing
  change();
  emit inputsChanged();
  const QString after = text();
  if (before.size() != after.size() || before != after) emit textChanged();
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

double ResponseViewState::cardHeight(double height) { return std::clamp(height, minimumHeight, maximumHeight); }
