#include "rendering/AnswerText.h"

#include <algorithm>
#include <cstring>

namespace {
// Room of a new answer: a few lines, before the first move.
constexpr qsizetype kFirstRoom = 1024;
}  // namespace

AnswerText::AnswerText(const QString& text) {
  if (text.isEmpty()) return;
  auto storage = std::make_shared<Storage>();
  storage->text = text;
  m_data = storage->text.constData();
  m_size = text.size();
  m_storage = std::move(storage);
}

QString AnswerText::toString() const {
  if (!m_storage) return {};
  if (!m_storage->chars && m_size == m_storage->text.size()) return m_storage->text;
  return QString(m_data, m_size);
}

void AnswerTextBuffer::append(QStringView piece) {
  if (piece.isEmpty()) return;
  const qsizetype size = m_text.size();
  if (!m_storage || m_capacity - size < piece.size()) {
    // Earlier texts keep the storage they read; this one moves on.
    m_capacity = std::max(kFirstRoom, 2 * (size + piece.size()));
    auto storage = std::make_shared<AnswerText::Storage>();
    storage->chars.reset(new char16_t[size_t(m_capacity)]);  // left unset: written before read
    if (size > 0) std::memcpy(storage->chars.get(), m_text.view().data(), size_t(size) * sizeof(QChar));
    m_storage = std::move(storage);
  }
  auto* data = reinterpret_cast<QChar*>(m_storage->chars.get());
  std::memcpy(data + size, piece.data(), size_t(piece.size()) * sizeof(QChar));
  m_text = AnswerText(m_storage, data, size + piece.size());
}

void AnswerTextBuffer::reset(const AnswerText& text) {
  m_storage.reset();
  m_capacity = 0;
  m_text = text;
}
