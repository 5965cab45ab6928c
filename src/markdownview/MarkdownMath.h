#pragma once

#include <QColor>
#include <QImage>
#include <QSizeF>
#include <QString>
#include <QUrl>
#include <optional>

// TeX in answers. Markdown knows no math: backslash escapes and emphasis would
// eat into `$\{a_1*b\}$` long before a renderer saw it. So the source is
// rewritten first: every TeX span becomes a code span whose text starts and
// ends with a private mark, which the parser hands over untouched. The
// renderer turns those code spans into formulas, and marks left over from a
// span that never closed back into the dollars they stood for.
namespace MarkdownMathMarks {
inline constexpr char16_t inlineOpen = 0xE000;
inline constexpr char16_t inlineClose = 0xE001;
inline constexpr char16_t displayOpen = 0xE002;
inline constexpr char16_t displayClose = 0xE003;
// The dollars that the marks in `text` stand for.
QString restoreDollars(QString text);
bool isMark(QChar c);
}  // namespace MarkdownMathMarks

// Rewrites a growing answer. The rewrite of a longer answer extends that of
// a shorter one, so the parsing task keeps its cache while TeX streams in; to
// that end a `$` at the very end, whose meaning the next character decides, is
// held back until that character comes or the answer settles.
class MarkdownMathSource {
 public:
  // `settled`: no more text is coming for now; nothing is held back. The
  // result stays valid until the next call; keep no copy of it across calls,
  // or the next call copies it whole.
  const QString& rewrite(QStringView markdown, bool settled = false);

 private:
  struct State {
    bool inFence = false;
    QChar fenceChar;
    int fenceLength = 0;
    int codeTicks = 0;  // length of the backtick run that opened a code span
    int math = 0;       // 0 none, 1 inline, 2 display
  };
  void rewriteLine(QStringView line, bool atEnd, bool settled, State& state, QString& out) const;

  QString m_source;           // what the last call was given, up to its last line
  QString m_output;           // the rewrite of m_source, then of the last line
  qsizetype m_committed = 0;  // where the rewrite of the last line starts
  State m_state;              // at the end of m_source
};

// A formula drawn by the TeX engine: the image's id and its size in points.
struct MarkdownFormula {
  int id = 0;
  QSizeF size;
};

// TeX drawn by MathJax's TeX-to-SVG converter, run in a JavaScript engine of
// the calling thread (made on first use, about half a second), and the SVG
// painted with QtSvg. Formulas are kept by source, colour and size, so a
// formula is drawn once however often its block is rendered again.
namespace MarkdownMath {
// Nothing when the engine cannot be loaded or the TeX has an error.
std::optional<MarkdownFormula> render(const QString& tex, bool display, const QColor& color,
                                      double pointSize);
// Whether the engine loads on this thread.
bool available();
// The image of a formula (any thread); a null image for an unknown id.
QImage image(int id);
// Where the text item finds a formula's image: an image provider of this id.
QString imageProviderId();
QUrl resourceUrl(int id);
}  // namespace MarkdownMath
