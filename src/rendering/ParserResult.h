#pragma once

#include <QString>
#include <QUuid>
#include <memory>
#include <optional>

class AttributedString;

// What a rendered answer segment is: a fenced code block (with its language,
// when the fence names one), an image (with its source) or styled text.
struct ParserResultType {
  enum class Kind { codeBlock, image, text };
  Kind kind = Kind::text;
  std::optional<QString> language;  // codeBlock only
  QString source;                   // image only

  static ParserResultType codeBlock(std::optional<QString> lang) { return {Kind::codeBlock, std::move(lang), {}}; }
  static ParserResultType image(QString src) { return {Kind::image, std::nullopt, std::move(src)}; }
  static ParserResultType text() { return {}; }
  bool operator==(const ParserResultType& o) const {
    return kind == o.kind && language == o.language && source == o.source;
  }
};

// One rendered segment of an answer. The styled string is shared: copies of a
// result see the same string, and the prompt handler extends it in place.
struct ParserResult {
  QUuid id = QUuid::createUuid();
  std::shared_ptr<AttributedString> attributedString;
  ParserResultType resultType;
};
