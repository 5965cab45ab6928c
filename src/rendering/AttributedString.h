#pragma once

#include <QColor>
#include <QFont>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSharedData>
#include <QSharedDataPointer>
#include <QString>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class QTextDocument;

// Styled text: a string plus runs of attributes that cover it. Our stand-in for
// the rich strings the renderer produces; the view converts it to a
// QTextDocument for display.

struct TextFont {
  QString family;
  double pointSize = 14;
  int weight = QFont::Normal;
  bool italic = false;

  QFont toQFont() const;
  TextFont withBold() const;
  TextFont withItalic() const;
  bool operator==(const TextFont& o) const {
    return family == o.family && pointSize == o.pointSize && weight == o.weight && italic == o.italic;
  }
  bool operator!=(const TextFont& o) const { return !(*this == o); }
};

struct TextTab {
  enum class Alignment { left, right, center };
  Alignment alignment = Alignment::left;
  double location = 0;
  bool operator==(const TextTab& o) const { return alignment == o.alignment && location == o.location; }
};

struct ParagraphStyle {
  double lineHeightMultiple = 0;  // 0: the font's natural line height
  double lineSpacing = 0;         // extra points between lines
  QList<TextTab> tabStops;
  double headIndent = 0;
  bool operator==(const ParagraphStyle& o) const {
    return lineHeightMultiple == o.lineHeightMultiple && lineSpacing == o.lineSpacing &&
           tabStops == o.tabStops && headIndent == o.headIndent;
  }
};

struct TextAttributes {
  std::optional<TextFont> font;
  std::optional<QColor> foregroundColor;
  std::optional<QColor> backgroundColor;
  std::optional<ParagraphStyle> paragraphStyle;
  std::optional<QUrl> link;
  int strikethroughStyle = 0;  // 0 none, 1 single line
  QMap<QString, int> custom;   // integer attributes under our own keys ("ListDepth")

  bool isEmpty() const;
  bool operator==(const TextAttributes& o) const {
    return font == o.font && foregroundColor == o.foregroundColor && backgroundColor == o.backgroundColor &&
           paragraphStyle == o.paragraphStyle && link == o.link &&
           strikethroughStyle == o.strikethroughStyle && custom == o.custom;
  }
  bool operator!=(const TextAttributes& o) const { return !(*this == o); }
  bool sameLooks(const TextAttributes& o) const {
    return font == o.font && foregroundColor == o.foregroundColor && backgroundColor == o.backgroundColor &&
           link == o.link && strikethroughStyle == o.strikethroughStyle && custom == o.custom;
  }
};

size_t qHash(const TextAttributes& a, size_t seed = 0);

// The formats writeTo gives a run and a paragraph.
QTextCharFormat textCharFormat(const TextAttributes& a);
QTextBlockFormat textBlockFormat(const std::optional<ParagraphStyle>& style);

// Key of the list and quote nesting depth set on item prefixes.
const QString& listDepthAttributeKey();

struct AttributedRun {
  int location = 0;
  int length = 0;
  TextAttributes attributes;
  bool operator==(const AttributedRun& o) const {
    return location == o.location && length == o.length && attributes == o.attributes;
  }
};

// A run as stored: its attributes are an index into the string's own table of
// distinct attribute sets, so copying and appending strings moves plain numbers.
struct StoredRun {
  int location = 0;
  int length = 0;
  int attributes = 0;
};

struct AttributedStringData : QSharedData {
  QString text;
  QList<StoredRun> runs;
  QList<TextAttributes> table;       // distinct attribute sets
  QHash<TextAttributes, int> index;  // of `table`, once it is too long to search
};

// Copies share their data until one of them changes (one reference count per
// copy, so handing out many copies stays cheap).
class AttributedString {
 public:
  AttributedString();
  explicit AttributedString(const QString& text, const TextAttributes& attributes = {});

  const QString& string() const { return d->text; }
  int length() const { return int(d->text.size()); }
  bool isEmpty() const { return d->text.isEmpty(); }

  // Runs in order, covering the whole string; neighbours always differ.
  QList<AttributedRun> runs() const;
  // The runs that overlap [from, to), cut to that range; locations stay those
  // of this string. Costs the runs returned, not the whole string.
  QList<AttributedRun> runs(int from, int to) const;
  TextAttributes attributesAt(int index) const;

  void append(const QString& text, const TextAttributes& attributes = {});
  void append(const AttributedString& other);
  void insert(int index, const AttributedString& other);
  // Keeps the first `length` characters.
  void truncate(int length);

  // Calls `change` on the attributes of every run within [location, location+length).
  void modifyAttributes(int location, int length, const std::function<void(TextAttributes&)>& change);
  void modifyAttributes(const std::function<void(TextAttributes&)>& change) {
    modifyAttributes(0, length(), change);
  }

  // How many leading characters this string and `other` share, text and
  // attributes alike.
  int commonPrefixLength(const AttributedString& other) const;
  // From `from` (where both are alike) up to `to`, how far the characters of
  // both have the same attributes, paragraph styles aside; the caller
  // compares the text.
  int sameLooksLength(const AttributedString& other, int from, int to) const;

  bool operator==(const AttributedString& o) const;
  bool operator!=(const AttributedString& o) const { return !(*this == o); }

  // Fills `doc` (cleared first) with the text and its formats.
  void writeTo(QTextDocument& doc) const;
  std::unique_ptr<QTextDocument> toTextDocument() const;

  // One line per run; for test failure messages.
  QString debugDescription() const;

 private:
  void splitAt(int index);  // makes a run boundary at index
  // Joins neighbours of equal attributes among runs [from, to).
  void mergeRuns(qsizetype from, qsizetype to);
  int intern(const TextAttributes& attributes);
  // Indices into our table for each entry of `other`'s table.
  QList<int> adopt(const AttributedString& other);

  QSharedDataPointer<AttributedStringData> d;
};
