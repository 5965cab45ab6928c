#pragma once

#include <QHash>
#include <QJSValue>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "rendering/AttributedString.h"

class HljsEngine;

// A highlight.js theme (the package's styles/<name>.css) turned into text
// attributes per highlight.js class.
class HighlightTheme {
 public:
  // Nothing when the package has no theme of that name.
  static std::optional<HighlightTheme> load(const QString& name, const TextFont& codeFont);

  QString name() const { return m_name; }
  const TextFont& codeFont() const { return m_codeFont; }
  std::optional<QColor> foregroundColor() const { return m_base.foregroundColor; }
  std::optional<QColor> backgroundColor() const { return m_base.backgroundColor; }

  // Extra points between the lines of highlighted code; 0 for none.
  double lineSpacing = 0;

  // The attributes of text inside the given classes, outermost first.
  TextAttributes attributesFor(const QStringList& scopes) const;

 private:
  struct Rule {
    QStringList chain;  // descendant selector, outermost first
    std::optional<QColor> color;
    std::optional<QColor> background;
    std::optional<bool> bold;
    std::optional<bool> italic;
  };
  static void applyRule(const Rule& r, TextAttributes& a);

  QString m_name;
  TextFont m_codeFont;
  TextAttributes m_base;
  QList<Rule> m_rules;
};

// Colours code with highlight.js run in a JavaScript engine. Each thread that
// highlights gets its own engine (made on first use there); languages are loaded
// when a code block first asks for them. Growing code is highlighted line by
// line, each line continuing from the state the previous one ended in; the
// engine keeps the lines of the last block per language, so a growing block
// only costs its new lines. A highlighter may move between threads but is used
// by one at a time.
class SyntaxHighlighter {
 public:
  // Nothing when highlight.js cannot be loaded.
  static std::shared_ptr<SyntaxHighlighter> create();
  ~SyntaxHighlighter();

  // Sets the theme by name, with the code font given by its name and size; an
  // unknown name takes the "default" theme. False when neither exists.
  bool setTheme(const QString& name, const QString& fontName, double fontSize);
  HighlightTheme* theme() { return m_theme ? &*m_theme : nullptr; }

  // The code coloured in the current theme; nothing for a language that
  // highlight.js does not know, or without a theme. Without a language the
  // code is set in the theme's plain colours. `fastRender` is accepted for
  // callers that ask for it; colouring is always done from the engine's
  // output directly. Settled code is highlighted in one piece, exactly as
  // highlight.js colours it. Code that is still growing is highlighted line
  // by line, which costs only its new lines, but misses what highlight.js
  // matches across a line end (an object key alone on its line, a YAML block
  // text) until the code settles.
  std::optional<AttributedString> highlight(const QString& code, const std::optional<QString>& language,
                                            bool fastRender = true, bool settled = true);

  // Cuts short the highlighting under way on every thread, and all that
  // follows: the program is quitting.
  static void interruptAll();

  // The package file name of a fence language ("py" → "python"), or empty.
  static QString resolveLanguage(const QString& name);
  static QStringList availableThemes();

 private:
  SyntaxHighlighter();
  AttributedString renderHtml(const QString& html) const;

  QMutex m_mutex;
  std::optional<HighlightTheme> m_theme;
  mutable QHash<QString, TextAttributes> m_scopeCache;
  QString m_scopeTag;
  const quint64 m_id;             // tells this highlighter's renderings apart in the engine's memo
  quint64 m_themeGeneration = 0;  // changes with every theme set
};

// The monospaced and proportional families of the desktop.
QString systemFontFamily();
QString monospacedFontFamily();
