#include "rendering/SyntaxHighlighter.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QJSEngine>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSet>
#include <QThreadStorage>
#include <algorithm>

#include "rendering/RenderStop.h"

static void registerHljsResources() { Q_INIT_RESOURCE(hljs); }

static void initHljsResources() {
  static const bool once = (registerHljsResources(), true);
  (void)once;
}

namespace {

QString readResource(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll());
}

// Which language files exist, which fence names lead to them, and which other
// languages each embeds. Read once per process from the bundled package.
struct LanguageCatalogue {
  QHash<QString, QString> fileForName;       // lower-case name or alias → file name
  QHash<QString, QStringList> subLanguages;  // file name → embedded languages

  static const LanguageCatalogue& shared() {
    static const LanguageCatalogue c = [] {
      initHljsResources();
      LanguageCatalogue cat;
      // Registration order of the full package: a later language's alias wins.
      const QString index = readResource(QStringLiteral(":/hljs/index.js"));
      static const QRegularExpression reg(QStringLiteral("registerLanguage\\('([^']+)'"));
      static const QRegularExpression aliasesRe(QStringLiteral("aliases:\\s*\\[([^\\]]*)\\]"));
      static const QRegularExpression quoted(QStringLiteral("['\"]([^'\"]+)['\"]"));
      static const QRegularExpression subRe(
          QStringLiteral("subLanguage:\\s*(\\[[^\\]]*\\]|'[^']*'|\"[^\"]*\")"));
      QStringList files;
      for (auto it = reg.globalMatch(index); it.hasNext();) files << it.next().captured(1);
      for (const QString& file : files) {
        const QString src = readResource(QStringLiteral(":/hljs/languages/%1.js").arg(file));
        if (src.isEmpty()) continue;
        cat.fileForName.insert(file.toLower(), file);
        for (auto m = aliasesRe.globalMatch(src); m.hasNext();) {
          const QString list = m.next().captured(1);
          for (auto q = quoted.globalMatch(list); q.hasNext();)
            cat.fileForName.insert(q.next().captured(1).toLower(), file);
        }
        QStringList subs;
        for (auto m = subRe.globalMatch(src); m.hasNext();) {
          const QString list = m.next().captured(1);
          for (auto q = quoted.globalMatch(list); q.hasNext();) {
            const QString s = q.next().captured(1);
            if (!subs.contains(s) && s != file) subs << s;
          }
        }
        cat.subLanguages.insert(file, subs);
      }
      // A file's own name beats another file's alias.
      for (const QString& file : files) cat.fileForName.insert(file.toLower(), file);
      return cat;
    }();
    return c;
  }
};

}  // namespace

// The engine's compiler lints highlight.js while loading it (variables used
// before their declaration, which is fine there); keep that out of our output.
class QuietCompiler {
 public:
  QuietCompiler() {
    QMutexLocker lock(&mutex());
    if (depth()++ == 0) previous() = QLoggingCategory::installFilter(&filter);
  }
  ~QuietCompiler() {
    QMutexLocker lock(&mutex());
    if (--depth() == 0) QLoggingCategory::installFilter(previous());
  }

 private:
  static QMutex& mutex() {
    static QMutex m;
    return m;
  }
  static int& depth() {
    static int d = 0;
    return d;
  }
  static QLoggingCategory::CategoryFilter& previous() {
    static QLoggingCategory::CategoryFilter p = nullptr;
    return p;
  }
  static void filter(QLoggingCategory* category) {
    if (previous()) previous()(category);
    if (qstrcmp(category->categoryName(), "qt.qml.compiler") == 0) category->setEnabled(QtWarningMsg, false);
  }
};

namespace {
// Settled code longer than this is highlighted a piece of whole lines at a
// time, each piece going on from the state the one before ended in: a
// single call keeps the markup of the whole text alive, and the engine's
// collector walks all of it again and again (400 KB took minutes).
constexpr qsizetype kPieceChars = 16 * 1024;
// A line this long is set in the theme's plain colours.
constexpr qsizetype kLongestColoured = 64 * 1024;
// The engine colours about 100 KB a second: code past this much is set in
// the theme's plain colours, so that a block of megabytes shows in seconds.
constexpr qsizetype kMostColoured = 128 * 1024;

// The end of the line that reaches `at` (past its line break), or the end.
qsizetype lineEndFrom(const QString& code, qsizetype at) {
  if (at >= code.size()) return code.size();
  const qsizetype newline = code.indexOf(QLatin1Char('\n'), std::max<qsizetype>(0, at - 1));
  return newline < 0 ? code.size() : newline + 1;
}

qsizetype pieceEnd(const QString& code, qsizetype from) {
  return code.size() - from <= kPieceChars ? code.size() : lineEndFrom(code, from + kPieceChars);
}
}  // namespace

namespace {
// Every thread's engine, so quitting can cut short the highlighting under way.
struct LiveEngines {
  QMutex mutex;
  QSet<QJSEngine*> engines;
  static LiveEngines& shared() {
    static LiveEngines* const e = new LiveEngines;  // engines may outlive static destruction
    return *e;
  }
};
}  // namespace

void SyntaxHighlighter::interruptAll() {
  LiveEngines& live = LiveEngines::shared();
  QMutexLocker lock(&live.mutex);
  for (QJSEngine* e : std::as_const(live.engines)) e->setInterrupted(true);
}

// One highlight.js instance in its own JavaScript engine, used on one thread.
class HljsEngine {
 public:
  ~HljsEngine() {
    LiveEngines& live = LiveEngines::shared();
    QMutexLocker lock(&live.mutex);
    live.engines.remove(&m_engine);
  }

  static HljsEngine* forCurrentThread() {
    static QThreadStorage<HljsEngine*> engines;
    if (!engines.hasLocalData()) {
      auto* e = new HljsEngine;
      if (!e->m_ok) {
        delete e;
        return nullptr;
      }
      engines.setLocalData(e);
    }
    return engines.localData();
  }

  bool ensureLanguage(const QString& file) {
    if (m_loaded.contains(file)) return true;
    m_loaded.insert(file);  // guards against cycles between embedding languages
    // Embedded languages load first, so a result never depends on what else
    // happened to be loaded before.
    for (const QString& sub : LanguageCatalogue::shared().subLanguages.value(file)) {
      const QString subFile = LanguageCatalogue::shared().fileForName.value(sub.toLower());
      if (!subFile.isEmpty()) ensureLanguage(subFile);
    }
    const QJSValue def =
        evaluateModule(readResource(QStringLiteral(":/hljs/languages/%1.js").arg(file)), file);
    if (def.isError() || !def.isCallable()) {
      m_loaded.remove(file);
      return false;
    }
    const QJSValue r =
        m_hljs.property(QStringLiteral("registerLanguage")).callWithInstance(m_hljs, {file, def});
    if (r.isError()) {
      m_loaded.remove(file);
      return false;
    }
    return true;
  }

  // The lines of the last block highlighted in one language, with the state
  // each ended in and their markup; `prefix` is their rendering for `tag`.
  struct Memo {
    QStringList lines;  // complete lines, each with its line break
    QList<QJSValue> states;
    QStringList html;
    QString tag;
    QList<AttributedString> rendered;
    AttributedString prefix;
  };
  Memo& memo(const QString& file) {
    if (m_memos.size() > 8 && !m_memos.contains(file)) m_memos.clear();
    return m_memos[file];
  }

  // Renderings of settled blocks, by tag, language and code.
  std::optional<AttributedString> settled(const QString& key) const {
    auto it = m_settled.constFind(key);
    return it == m_settled.constEnd() ? std::nullopt : std::optional<AttributedString>(*it);
  }
  void keepSettled(const QString& key, const AttributedString& s) {
    if (m_settled.size() >= 16) m_settled.clear();
    m_settled.insert(key, s);
  }

  // [html, end state] of a line or a whole block, continuing from `state`
  // (undefined at the start). Text too long to colour in reasonable time
  // comes back as it is, the state unchanged.
  bool highlightLine(const QString& file, const QString& line, const QJSValue& state, QString* html,
                     QJSValue* endState) {
    if (line.size() > kLongestColoured) {
      *html = line.toHtmlEscaped();
      *endState = state;
      return true;
    }
    const QJSValue r = m_highlightLine.call({file, line, state});
    if (r.isError() || !r.isArray()) return false;
    *html = r.property(0).toString();
    *endState = r.property(1);
    return true;
  }

 private:
  HljsEngine() {
    {
      LiveEngines& live = LiveEngines::shared();
      QMutexLocker lock(&live.mutex);
      live.engines.insert(&m_engine);
      if (RenderStop::stopping()) m_engine.setInterrupted(true);
    }
    initHljsResources();
    QString core = readResource(QStringLiteral(":/hljs/core.js"));
    if (core.isEmpty()) return;
    // This engine enumerates a "__proto__" key in the loop that freezes the
    // built-in modes, and freezing its null value throws: skip that key.
    core.replace(QStringLiteral("for (const key in MODES) {"),
                 QStringLiteral("for (const key in MODES) { if (key === '__proto__') continue;"));
    // This engine's sort skips an element added with unshift, so the plain
    // text candidate would always win the detection of embedded languages.
    core.replace(QStringLiteral("const sorted = results.sort("),
                 QStringLiteral("const sorted = results.slice().sort("));
    // highlight.js reports deprecations on the console; this engine has none.
    m_engine.evaluate(QStringLiteral("var console = { log() {}, warn() {}, error() {}, info() {} };"));
    // highlight.js builds its matchers from the source text of smaller
    // expressions. This engine escapes every "/" in that text again, so an
    // escaped slash comes back as a backslash and a slash, and "\/?>" would
    // wait for a backslash before the ">" that closes an HTML tag. Undo the
    // extra escape where the engine adds it.
    m_engine.evaluate(
        QStringLiteral("var __regexSource = /\\//.source.length === 3"
                       "  ? function (re) { return re.source.replace(/\\\\\\//g, '/'); }"
                       "  : function (re) { return re.source; };"));
    // Whether a mode ends at a match is asked of a copy of the rest of the
    // code, which makes highlighting a long text quadratic (a copy and its
    // garbage per match). An end expression that cannot see what lies before
    // its start (no "^", word boundary or look-behind) matches there exactly
    // as at the start of that copy, so it is tried in place instead.
    core.replace(QStringLiteral("const matchPlusRemainder = codeToHighlight.substr(match.index);"),
                 QStringLiteral("const matchPlusRemainder = { code: codeToHighlight, index: match.index };"));
    core.replace(QStringLiteral("let matched = startsWith(mode.endRe, matchPlusRemainder);"),
                 QStringLiteral("let matched = __endsAt(mode.endRe, matchPlusRemainder);"));
    // The markup is built by appending to one string, which this engine
    // copies whole now and then: collect the pieces and join them once.
    core.replace(QStringLiteral("this.buffer = \"\";"), QStringLiteral("this.buffer = [];"));
    core.replace(QStringLiteral("this.buffer += escapeHTML(text);"),
                 QStringLiteral("this.buffer.push(escapeHTML(text));"));
    core.replace(QStringLiteral("this.buffer += SPAN_CLOSE;"),
                 QStringLiteral("this.buffer.push(SPAN_CLOSE);"));
    core.replace(QStringLiteral("this.buffer += `<span class=\"${className}\">`;"),
                 QStringLiteral("this.buffer.push(`<span class=\"${className}\">`);"));
    core.replace(QStringLiteral("return this.buffer;"), QStringLiteral("return this.buffer.join('');"));
    m_engine.evaluate(QStringLiteral(
        "function __endsAt(re, at) {"
        "  if (!re) return re;"
        "  var inPlace = re.__inPlace;"
        "  if (inPlace === undefined) {"
        "    var src = __regexSource(re);"
        "    inPlace = re.global || re.sticky || re.unicode || /\\^|\\\\[bB]|\\(\\?<[=!]/.test(src) ? null"
        "      : new RegExp(src, (re.ignoreCase ? 'i' : '') + (re.multiline ? 'm' : '') + (re.dotAll ? 's' : "
        "'') + 'y');"
        "    re.__inPlace = inPlace;"
        "  }"
        "  if (inPlace === null) {"
        "    var m = re.exec(at.code.substr(at.index));"
        "    return m && m.index === 0;"
        "  }"
        "  inPlace.lastIndex = at.index;"
        "  return inPlace.test(at.code);"
        "}"));
    m_hljs = evaluateModule(core, QStringLiteral("core.js"));
    if (m_hljs.isError() || !m_hljs.isObject()) return;
    m_engine.globalObject().setProperty(QStringLiteral("hljs"), m_hljs);
    m_highlightLine =
        m_engine.evaluate(QStringLiteral("(function (lang, line, state) {"
                                         "  var r = hljs.highlight(lang, line, true, state || undefined);"
                                         "  return [r.value, r.top];"
                                         "})"));
    m_ok = m_highlightLine.isCallable();
    keepHeapCommitted();
  }

  // Highlighting makes a lot of short-lived garbage. The engine hands every
  // memory chunk that a collection leaves empty back to the system and asks
  // for it again moments later, and that round trip costs far more than the
  // highlighting itself. A few objects kept alive in every chunk of a
  // reserve keep those chunks from ever being empty: garbage then reuses
  // their free slots and the collector gives nothing back.
  void keepHeapCommitted() {
    m_engine.evaluate(QStringLiteral(
        "var __reserve = (function () {"
        "  var all = new Array(50000), kept = [];"
        "  for (var i = 0; i < all.length; ++i) all[i] = { a: i, b: i, c: i, d: i, e: i, f: i, g: i, h: i };"
        "  for (var j = 0; j < all.length; j += 16) kept.push(all[j]);"
        "  return kept;"
        "})();"));
    m_engine.collectGarbage();
  }

  // Runs a CommonJS file and returns what it exports.
  QJSValue evaluateModule(QString source, const QString& name) {
    if (source.isEmpty()) return QJSValue(QJSValue::UndefinedValue);
    source.replace(QStringLiteral("return re.source;"), QStringLiteral("return __regexSource(re);"));
    QuietCompiler quiet;
    return m_engine.evaluate(
        QStringLiteral("(function () { var module = { exports: {} }; var exports = module.exports;"
                       " function require(n) { throw new Error('cannot require ' + n); }\n") +
            source + QStringLiteral("\n; return module.exports; })()"),
        name);
  }

  QJSEngine m_engine;
  QJSValue m_hljs;
  QJSValue m_highlightLine;
  QSet<QString> m_loaded;
  QHash<QString, Memo> m_memos;
  QHash<QString, AttributedString> m_settled;
  bool m_ok = false;
};

QString systemFontFamily() {
  static const QString family =
      qGuiApp ? QFontDatabase::systemFont(QFontDatabase::GeneralFont).family() : QStringLiteral("Sans Serif");
  return family;
}

QString monospacedFontFamily() {
  static const QString family =
      qGuiApp ? QFontDatabase::systemFont(QFontDatabase::FixedFont).family() : QStringLiteral("Monospace");
  return family;
}

// ---- theme

namespace {
std::optional<QColor> cssColor(const QString& value) {
  const QString v = value.trimmed().section(QLatin1Char(' '), 0, 0);
  const QColor c = QColor::fromString(v);
  if (!c.isValid()) return std::nullopt;
  return c;
}
}  // namespace

std::optional<HighlightTheme> HighlightTheme::load(const QString& name, const TextFont& codeFont) {
  initHljsResources();
  // A bare file name: nothing that reaches outside the styles folder.
  static const QRegularExpression plainName(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9._-]*$"));
  if (!plainName.match(name).hasMatch() || name.contains(QLatin1String(".."))) return std::nullopt;
  QString css = readResource(QStringLiteral(":/hljs/styles/%1.css").arg(name));
  if (css.isEmpty()) return std::nullopt;
  static const QRegularExpression comments(QStringLiteral("/\\*.*?\\*/"),
                                           QRegularExpression::DotMatchesEverythingOption);
  css.remove(comments);

  HighlightTheme t;
  t.m_name = name;
  t.m_codeFont = codeFont;
  t.m_base.font = codeFont;
  for (const QString& block : css.split(QLatin1Char('}'))) {
    const qsizetype brace = block.indexOf(QLatin1Char('{'));
    if (brace < 0) continue;
    Rule rule;
    for (const QString& decl : block.mid(brace + 1).split(QLatin1Char(';'))) {
      const qsizetype colon = decl.indexOf(QLatin1Char(':'));
      if (colon < 0) continue;
      const QString prop = decl.left(colon).trimmed().toLower();
      const QString value = decl.mid(colon + 1).trimmed().toLower();
      if (prop == QLatin1String("color")) {
        rule.color = cssColor(value);
      } else if (prop == QLatin1String("background") || prop == QLatin1String("background-color")) {
        rule.background = cssColor(value);
      } else if (prop == QLatin1String("font-weight")) {
        rule.bold =
            value == QLatin1String("bold") || value == QLatin1String("bolder") || value.toInt() >= 600;
      } else if (prop == QLatin1String("font-style")) {
        rule.italic = value == QLatin1String("italic") || value == QLatin1String("oblique");
      }
    }
    for (const QString& selector : block.left(brace).split(QLatin1Char(','))) {
      QStringList chain;
      bool simple = true;
      for (const QString& part :
           selector.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
        // Only class selectors matter here; ".hljs a" and the like are for pages.
        if (!part.startsWith(QLatin1Char('.')) || part.indexOf(QLatin1Char('.'), 1) > 0 ||
            part.contains(QLatin1Char(':'))) {
          simple = false;
          break;
        }
        chain << part.mid(1);
      }
      if (!simple || chain.isEmpty()) continue;
      Rule r = rule;
      r.chain = chain;
      if (chain == QStringList{QStringLiteral("hljs")}) {
        applyRule(r, t.m_base);
      } else {
        t.m_rules.append(r);
      }
    }
  }
  // More specific selectors win over simpler ones, whatever their order.
  std::stable_sort(t.m_rules.begin(), t.m_rules.end(),
                   [](const Rule& a, const Rule& b) { return a.chain.size() < b.chain.size(); });
  return t;
}

void HighlightTheme::applyRule(const Rule& r, TextAttributes& a) {
  if (r.color) a.foregroundColor = r.color;
  if (r.background) a.backgroundColor = r.background;
  if (r.bold && a.font) a.font->weight = *r.bold ? int(QFont::Bold) : int(QFont::Normal);
  if (r.italic && a.font) a.font->italic = *r.italic;
}

TextAttributes HighlightTheme::attributesFor(const QStringList& scopes) const {
  TextAttributes a = m_base;
  // Outer classes first, so the innermost class has the last word.
  for (qsizetype depth = 0; depth < scopes.size(); ++depth) {
    for (const Rule& r : m_rules) {
      if (r.chain.last() != scopes[depth]) continue;
      // The rest of a descendant selector must match enclosing classes in order.
      qsizetype want = r.chain.size() - 2;
      for (qsizetype i = depth - 1; i >= 0 && want >= 0; --i) {
        if (scopes[i] == r.chain[want]) --want;
      }
      if (want < 0) applyRule(r, a);
    }
  }
  if (lineSpacing > 0) {
    ParagraphStyle p;
    p.lineSpacing = lineSpacing;
    a.paragraphStyle = p;
  }
  return a;
}

// ---- highlighter

std::shared_ptr<SyntaxHighlighter> SyntaxHighlighter::create() {
  // The engine itself is built by the first block in a language: most
  // answers have none, and it holds megabytes of script heap.
  initHljsResources();
  if (!QFile::exists(QStringLiteral(":/hljs/core.js"))) return nullptr;
  return std::shared_ptr<SyntaxHighlighter>(new SyntaxHighlighter);
}

static quint64 nextSerial() {
  static QAtomicInteger<quint64> serial;
  return ++serial;
}

SyntaxHighlighter::SyntaxHighlighter() : m_id(nextSerial()) {}

SyntaxHighlighter::~SyntaxHighlighter() = default;

bool SyntaxHighlighter::setTheme(const QString& name, const QString& fontName, double fontSize) {
  TextFont font;
  // The platform's private name of its monospaced system font stands for ours.
  font.family =
      fontName.startsWith(QLatin1String(".AppleSystem")) && fontName.contains(QLatin1String("Monospaced"))
          ? monospacedFontFamily()
          : fontName;
  font.pointSize = fontSize;
  auto theme = HighlightTheme::load(name, font);
  if (!theme) theme = HighlightTheme::load(QStringLiteral("default"), font);
  QMutexLocker lock(&m_mutex);
  m_scopeCache.clear();
  m_theme = std::move(theme);
  m_themeGeneration = nextSerial();
  return m_theme.has_value();
}

QString SyntaxHighlighter::resolveLanguage(const QString& name) {
  return LanguageCatalogue::shared().fileForName.value(name.trimmed().toLower());
}

QStringList SyntaxHighlighter::availableThemes() {
  initHljsResources();
  QStringList names;
  for (const QString& f : QDir(QStringLiteral(":/hljs/styles")).entryList({QStringLiteral("*.css")})) {
    names << f.chopped(4);
  }
  return names;
}

namespace {
QString unescapeHtml(QStringView s) {
  QString out;
  out.reserve(s.size());
  for (qsizetype i = 0; i < s.size(); ++i) {
    if (s[i] != QLatin1Char('&')) {
      out += s[i];
      continue;
    }
    const qsizetype semi = s.indexOf(QLatin1Char(';'), i);
    if (semi < 0) {
      out += s[i];
      continue;
    }
    const QStringView entity = s.mid(i + 1, semi - i - 1);
    if (entity == QLatin1String("amp"))
      out += QLatin1Char('&');
    else if (entity == QLatin1String("lt"))
      out += QLatin1Char('<');
    else if (entity == QLatin1String("gt"))
      out += QLatin1Char('>');
    else if (entity == QLatin1String("quot"))
      out += QLatin1Char('"');
    else if (entity == QLatin1String("#x27"))
      out += QLatin1Char('\'');
    else {
      out += s[i];
      continue;
    }
    i = semi;
  }
  return out;
}
}  // namespace

AttributedString SyntaxHighlighter::renderHtml(const QString& html) const {
  AttributedString out;
  QStringList scopes;
  auto attributes = [&]() -> const TextAttributes& {
    const QString key = scopes.join(QLatin1Char('/'));
    auto it = m_scopeCache.constFind(key);
    if (it == m_scopeCache.constEnd()) it = m_scopeCache.insert(key, m_theme->attributesFor(scopes));
    return *it;
  };
  static const QLatin1String open("<span class=\"");
  static const QLatin1String close("</span>");
  qsizetype i = 0;
  while (i < html.size()) {
    const qsizetype lt = html.indexOf(QLatin1Char('<'), i);
    const qsizetype textEnd = lt < 0 ? html.size() : lt;
    if (textEnd > i) out.append(unescapeHtml(QStringView(html).mid(i, textEnd - i)), attributes());
    if (lt < 0) break;
    if (QStringView(html).mid(lt).startsWith(open)) {
      const qsizetype quote = html.indexOf(QLatin1Char('"'), lt + open.size());
      const qsizetype gt = html.indexOf(QLatin1Char('>'), quote);
      if (quote < 0 || gt < 0) break;
      // Several classes in one span act as nested ones.
      const QStringList classes =
          html.mid(lt + open.size(), quote - lt - open.size()).split(QLatin1Char(' '), Qt::SkipEmptyParts);
      scopes << classes.join(QLatin1Char(' '));
      i = gt + 1;
    } else if (QStringView(html).mid(lt).startsWith(close)) {
      if (!scopes.isEmpty()) scopes.removeLast();
      i = lt + close.size();
    } else {
      out.append(QStringLiteral("<"), attributes());
      i = lt + 1;
    }
  }
  return out;
}

std::optional<AttributedString> SyntaxHighlighter::highlight(const QString& code,
                                                             const std::optional<QString>& language,
                                                             bool fastRender, bool settled) {
  if (const qsizetype cut = lineEndFrom(code, kMostColoured); cut < code.size()) {
    std::optional<AttributedString> head = highlight(code.left(cut), language, fastRender, settled);
    if (head) {
      QMutexLocker lock(&m_mutex);
      head->append(code.mid(cut), m_theme->attributesFor({}));
    }
    return head;
  }
  (void)fastRender;
  QMutexLocker lock(&m_mutex);
  if (!m_theme) return std::nullopt;
  if (!language) return AttributedString(code, m_theme->attributesFor({}));

  const QString file = resolveLanguage(*language);
  if (file.isEmpty()) return std::nullopt;
  HljsEngine* engine = HljsEngine::forCurrentThread();
  if (!engine || !engine->ensureLanguage(file)) return std::nullopt;

  // Renderings depend on the theme, which may change between calls.
  const QString tag = QStringLiteral("%1/%2/%3").arg(m_id).arg(m_themeGeneration).arg(m_theme->lineSpacing);
  if (m_scopeTag != tag) {
    m_scopeCache.clear();
    m_scopeTag = tag;
  }

  if (settled) {
    const QString key = tag + QLatin1Char('/') + file + QLatin1Char('\n') + code;
    if (auto kept = engine->settled(key)) return kept;
    AttributedString result;
    QJSValue state;
    for (qsizetype from = 0; from < code.size();) {
      if (RenderStop::stopping()) return std::nullopt;
      const qsizetype to = pieceEnd(code, from);
      QString html;
      QJSValue end;
      if (!engine->highlightLine(file, from == 0 && to == code.size() ? code : code.mid(from, to - from),
                                 state, &html, &end))
        return std::nullopt;
      result.append(renderHtml(html));
      state = end;
      from = to;
    }
    engine->keepSettled(key, result);
    return result;
  }

  QStringList parts = code.split(QLatin1Char('\n'));
  const QString last = parts.takeLast();
  for (QString& p : parts) p += QLatin1Char('\n');

  // Reuse the lines this block had last time; only new lines are highlighted.
  HljsEngine::Memo& memo = engine->memo(file);
  qsizetype same = 0;
  while (same < memo.lines.size() && same < parts.size() && memo.lines[same] == parts[same]) ++same;
  memo.lines.resize(same);
  memo.states.resize(same);
  memo.html.resize(same);
  if (memo.tag != tag || memo.rendered.size() != same) {
    memo.tag = tag;
    memo.rendered.clear();
    memo.prefix = AttributedString();
    for (const QString& h : memo.html) {
      memo.rendered.append(renderHtml(h));
      memo.prefix.append(memo.rendered.last());
    }
  }
  auto fail = [&memo] {
    memo = HljsEngine::Memo{};
    return std::nullopt;
  };
  for (qsizetype i = same; i < parts.size(); ++i) {
    if (RenderStop::stopping()) return fail();
    QString html;
    QJSValue end;
    const QJSValue state = memo.states.isEmpty() ? QJSValue() : memo.states.last();
    if (!engine->highlightLine(file, parts[i], state, &html, &end)) return fail();
    memo.lines.append(parts[i]);
    memo.states.append(end);
    memo.html.append(html);
    memo.rendered.append(renderHtml(html));
    memo.prefix.append(memo.rendered.last());
  }
  AttributedString result = memo.prefix;
  if (!last.isEmpty()) {
    QString html;
    QJSValue end;
    const QJSValue state = memo.states.isEmpty() ? QJSValue() : memo.states.last();
    if (!engine->highlightLine(file, last, state, &html, &end)) return fail();
    result.append(renderHtml(html));
  }
  return result;
}
