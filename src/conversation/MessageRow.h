#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

#include "conversation/ChatServiceRecords.h"
#include "rendering/AnswerSegments.h"
#include "rendering/ParserResult.h"

namespace ConversationStates {
Q_NAMESPACE
enum class ConversationState { none, empty, loaded, loading, generating, error };
Q_ENUM_NS(ConversationState)
}  // namespace ConversationStates
using ConversationStates::ConversationState;

enum class MessageType { user, assistant };
QString toString(MessageType type);

// The content of a reply row: rendered segments, or the answer text alone.
// Segments of a streamed answer are rendered when first read.
class MessageRowType {
 public:
  static MessageRowType attributed(AttributedOutput output) { return MessageRowType(std::move(output)); }
  static MessageRowType attributed(std::shared_ptr<AnswerSegments> segments) {
    return MessageRowType(std::move(segments));
  }
  static MessageRowType rawText(QString text) { return MessageRowType(std::move(text)); }

  bool isAttributed() const { return m_attributed.has_value() || m_segments; }
  const AttributedOutput& attributedOutput() const {
    return m_segments ? m_segments->output() : *m_attributed;
  }
  // False while the segments wait to be rendered.
  bool isRendered() const { return !m_segments || m_segments->isRendered(); }
  // The answer text, whichever case holds it, without copying it.
  AnswerText answer() const {
    return m_segments ? m_segments->text() : AnswerText(m_attributed ? m_attributed->string : m_raw);
  }
  // The same as a string of its own (a copy of a streamed answer's).
  QString text() const {
    return m_segments ? m_segments->text().toString() : m_attributed ? m_attributed->string : m_raw;
  }

 private:
  explicit MessageRowType(AttributedOutput output) : m_attributed(std::move(output)) {}
  explicit MessageRowType(std::shared_ptr<AnswerSegments> segments) : m_segments(std::move(segments)) {}
  explicit MessageRowType(QString text) : m_raw(std::move(text)) {}
  std::optional<AttributedOutput> m_attributed;
  std::shared_ptr<AnswerSegments> m_segments;
  QString m_raw;
};

// Web-search status of an answer.
class WebSearch {
 public:
  QString message;
  QList<WebSearchSource> sources;
};

class PromptRequestConvertible {
 public:
  virtual ~PromptRequestConvertible() = default;
  virtual QString promptText() const = 0;
  virtual bool isPromptFromUser() const = 0;
};

// One reply row: who speaks, and the answer as it grows.
class MessageRow : public PromptRequestConvertible {
 public:
  MessageRow(QString id, MessageType type, bool isInteracting, MessageRowType contentType,
             std::optional<QString> responseError)
      : id(std::move(id)),
        type(type),
        isInteracting(isInteracting),
        contentType(std::move(contentType)),
        responseError(std::move(responseError)) {}

  QString id;
  const MessageType type;
  bool isInteracting;
  MessageRowType contentType;
  std::optional<QString> responseError;
  std::shared_ptr<WebSearch> webSearch;

  QString promptText() const override { return contentType.text(); }
  bool isPromptFromUser() const override { return type == MessageType::user; }
};
