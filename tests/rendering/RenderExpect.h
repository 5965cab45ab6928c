/*
 * Builds the attribute sets and attributed strings that rendering tests compare against the
 * renderer's output. Free functions return TextAttributes for body text, inline code, spacers and
 * list or quote prefixes, each chosen by dark mode or nesting depth. `with` returns a tweaked copy
 * of one of those sets. `S` chains appends into an AttributedString. `compareStrings` prints both
 * descriptions on a mismatch, then checks the text and then full equality.
 */
#pragma once

// Builders for the styled text the renderer is expected to produce.

#include <QFontMetricsF>
#include <QTest>
#include <cmath>

#include "platform/NamedColors.h"
#include "rendering/AttributedString.h"
#include "rendering/MarkdownAttributedStringParser.h"

// Registering AttributedString as a metatype lets it travel through QVariant, which QTest data
// columns need.
Q_DECLARE_METATYPE(AttributedString)

namespace expect {

inline QColor systemBlue(bool dark) { return dark ? QColor(0x0a, 0x84, 0xff) : QColor(0x00, 0x7a, 0xff); }
inline QColor systemGray(bool dark) { return dark ? QColor(0x98, 0x98, 0x9d) : QColor(0x8e, 0x8e, 0x93); }

inline TextAttributes body(bool dark = true) {
  TextAttributes a;
  a.font = systemFont(14);
  a.foregroundColor = dark ? NamedColors::gray300() : NamedColors::gray700();
  ParagraphStyle p;
  p.lineHeightMultiple = 1.45;
  a.paragraphStyle = p;
  return a;
}

inline TextAttributes inlineCode(bool dark = true) {
  TextAttributes a;
  a.font = systemFont(14, QFont::Bold);
  a.foregroundColor = dark ? NamedColors::fennickWhite() : NamedColors::gray900();
  return a;
}

inline TextAttributes spacerAttributes(double size = 10, int weight = QFont::Normal) {
  TextAttributes a;
  a.font = systemFont(size, weight);
  return a;
}

// The prefix of a list item at `depth` whose marker column is as wide as `widest`.
inline TextAttributes listPrefix(int depth, const QString& widest, double gap) {
  // x is where the marker's right edge sits: the widest marker's advance rounded up, plus 20 per
  // level; e.g. an advance of 7.3 at depth 1 gives 8 + 20 = 28.
  const double x = std::ceil(QFontMetricsF(systemFont(14).toQFont()).horizontalAdvance(widest)) + depth * 20;
  TextAttributes a;
  ParagraphStyle p;
  p.lineHeightMultiple = 1.45;
  // The marker is right-aligned to x and the item text starts at x + gap; headIndent equals that
  // stop so wrapped lines align with the text.
  p.tabStops = {TextTab{TextTab::Alignment::right, x}, TextTab{TextTab::Alignment::left, x + gap}};
  p.headIndent = x + gap;
  a.paragraphStyle = p;
  a.font = systemFont(14);
  a.custom.insert(QStringLiteral("ListDepth"), depth);
  return a;
}

// Bullets use a gap of 8, while numbered items use 10 (see numberPrefix).
inline TextAttributes bulletPrefix(int depth) { return listPrefix(depth, QStringLiteral("•"), 8); }

inline TextAttributes numberPrefix(int depth, const QString& widest, bool dark = true) {
  TextAttributes a = listPrefix(depth, widest, 10);
  a.foregroundColor = dark ? NamedColors::gray400() : NamedColors::gray500();
  return a;
}

inline TextAttributes quotePrefix(int depth) {
  TextAttributes a;
  ParagraphStyle p;
  // Quote text starts at 15 points plus 20 per level, e.g. 55 at depth 2.
  p.tabStops = {TextTab{TextTab::Alignment::left, depth * 20.0 + 15}};
  p.headIndent = depth * 20.0 + 15;
  a.paragraphStyle = p;
  a.font = systemFont(14);
  a.custom.insert(QStringLiteral("ListDepth"), depth);
  return a;
}

template <typename F>
TextAttributes with(TextAttributes a, F change) {
  // `a` is taken by value, so the caller's set stays unchanged.
  change(a);
  return a;
}

// Chained appends: S().add("Hello", body()).spacer()
class S {
 public:
  S& add(const QString& text, const TextAttributes& a = {}) {
    m_s.append(text, a);
    return *this;
  }
  S& spacer(double size = 10) { return add(QStringLiteral("\n"), spacerAttributes(size)); }
  // Implicit conversion lets an S be passed wherever an AttributedString is expected.
  operator AttributedString() const { return m_s; }  // NOLINT: builder

 private:
  AttributedString m_s;
};

inline void compareStrings(const AttributedString& actual, const AttributedString& expected) {
  if (actual != expected) {
    qWarning().noquote() << "actual:\n" + actual.debugDescription() + "expected:\n" +
                                expected.debugDescription();
  }
  // Comparing the plain text first makes QCOMPARE show a readable text diff; the full check then
  // covers attributes too.
  QCOMPARE(actual.string(), expected.string());
  QVERIFY(actual == expected);
}

}  // namespace expect
