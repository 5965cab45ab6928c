#pragma once

#include <QRandomGenerator>
#include <QString>
#include <QUuid>
#include <memory>
#include <optional>
#include <random>

class AttributedString;

// What a rendered answer segment is: a fenced code block (with its language,
// when the fence names one), an image (with its source) or styled text.
struct ParserResultType {
  enum class Kind { codeBlock, image, text };
  Kind kind = Kind::text;
  std::optional<QString> language;  // codeBlock only
  QString source;                   // image only

  static ParserResultType codeBlock(std::optional<QString> lang) {
    return {Kind::codeBlock, std::move(lang), {}};
  }
  static ParserResultType image(QString src) { return {Kind::image, std::nullopt, std::move(src)}; }
  static ParserResultType text() { return {}; }
  bool operator==(const ParserResultType& o) const {
    return kind == o.kind && language == o.language && source == o.source;
  }
};

// A random (version 4) UUID. Segments get new ids after every token, so this
// draws from a generator seeded once per thread instead of asking the system
// for randomness every time.
inline QUuid freshResultId() {
  thread_local std::mt19937_64 gen = [] {
    std::seed_seq seed{QRandomGenerator::system()->generate(), QRandomGenerator::system()->generate(),
                       QRandomGenerator::system()->generate(), QRandomGenerator::system()->generate()};
    return std::mt19937_64(seed);
  }();
  const quint64 hi = gen();
  const quint64 lo = gen();
  return QUuid(uint(hi >> 32), ushort(hi >> 16), ushort((hi & 0x0fff) | 0x4000),
               uchar(((lo >> 56) & 0x3f) | 0x80), uchar(lo >> 48), uchar(lo >> 40), uchar(lo >> 32),
               uchar(lo >> 24), uchar(lo >> 16), uchar(lo >> 8), uchar(lo));
}

// One rendered segment of an answer. The styled string is shared: copies of a
// result see the same string, and the prompt handler extends it in place.
struct ParserResult {
  QUuid id = freshResultId();
  std::shared_ptr<AttributedString> attributedString;
  ParserResultType resultType;
};
