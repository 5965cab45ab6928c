#pragma once

#include <QMetaType>
#include <QString>
#include <QStringView>
#include <memory>

// The text of an answer as it was at one moment: a stretch at the start of
// storage that only ever grows at its end. Copying one copies no characters,
// and neither does appending a token to the buffer it came from, however many
// earlier texts of the same answer are still held (by rows, by the view, by a
// rendering under way). Readable on any thread.
class AnswerText {
 public:
  AnswerText() = default;
  // A finished text; shares it. Implicit: any string is an answer's text.
  AnswerText(const QString& text);

  qsizetype size() const { return m_size; }
  bool isEmpty() const { return m_size == 0; }
  // Valid while this object (or a copy) lives.
  QStringView view() const { return QStringView(m_data, m_size); }
  // The text as a string of its own: a copy, unless it wraps a finished one.
  QString toString() const;
  // Whether both are the same stretch of the same storage.
  bool sameAs(const AnswerText& o) const { return m_storage == o.m_storage && m_size == o.m_size; }

  friend bool operator==(const AnswerText& a, const AnswerText& b) {
    return a.size() == b.size() && (a.sameAs(b) || a.view() == b.view());
  }
  friend bool operator!=(const AnswerText& a, const AnswerText& b) { return !(a == b); }

 private:
  friend class AnswerTextBuffer;
  // A finished text's string, or a buffer's characters, which it goes on
  // writing past the end of every text made of them.
  struct Storage {
    QString text;
    std::unique_ptr<char16_t[]> chars;
  };
  AnswerText(std::shared_ptr<const Storage> storage, const QChar* data, qsizetype size)
      : m_storage(std::move(storage)), m_data(data), m_size(size) {}

  std::shared_ptr<const Storage> m_storage;
  const QChar* m_data = nullptr;  // taken when made, so readers never touch the growing string
  qsizetype m_size = 0;
};
Q_DECLARE_METATYPE(AnswerText)

// Where an answer grows: appends in place, into room kept at the end; when
// that runs out, moves to storage twice the size, leaving the old one to the
// texts still reading it. Used on one thread.
class AnswerTextBuffer {
 public:
  void append(QStringView piece);
  // Starts over with `text` (shared, not copied, until the next append).
  void reset(const AnswerText& text = {});
  AnswerText text() const { return m_text; }
  qsizetype size() const { return m_text.size(); }
  bool isEmpty() const { return m_text.isEmpty(); }
  QString toString() const { return m_text.toString(); }

 private:
  std::shared_ptr<AnswerText::Storage> m_storage;  // ours to grow; null until the first append
  qsizetype m_capacity = 0;
  AnswerText m_text;
};
