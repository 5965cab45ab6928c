#include "markdownview/MarkdownMath.h"

#include <QFile>
#include <QHash>
#include <QJSEngine>
#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <QPainter>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QThreadStorage>
#include <cmath>

static void registerMathJaxResources() { Q_INIT_RESOURCE(markdown_mathjax); }

namespace MarkdownMathMarks {

// Every code unit from inlineOpen through displayClose counts as a mark.
bool isMark(QChar c) { return c.unicode() >= inlineOpen && c.unicode() <= displayClose; }

QString restoreDollars(QString text) {
  if (std::none_of(text.cbegin(), text.cend(), isMark)) return text;
  const QString ticks = QStringLiteral("``");
  // Marks with their ticks go first, so the ticks vanish with them; the bare replacements below
  // catch marks whose ticks were split off.
  text.replace(ticks + QChar(inlineOpen), QStringLiteral("$"));
  text.replace(QChar(inlineClose) + ticks, QStringLiteral("$"));
  text.replace(ticks + QChar(displayOpen), QStringLiteral("$$"));
  text.replace(QChar(displayClose) + ticks, QStringLiteral("$$"));
  text.replace(QChar(inlineOpen), QStringLiteral("$"));
  text.replace(QChar(inlineClose), QStringLiteral("$"));
  text.replace(QChar(displayOpen), QStringLiteral("$$"));
  text.replace(QChar(displayClose), QStringLiteral("$$"));
  return text;
}

}  // namespace MarkdownMathMarks

// ---- source rewrite

namespace {
bool isBlank(QChar c) {
  return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r');
}
}  // namespace

void MarkdownMathSource::rewriteLine(QStringView line, bool atEnd, bool settled, State& s,
                                     QString& out) const {
  using namespace MarkdownMathMarks;
  const QString ticks = QStringLiteral("``");
  // A line of only blanks is a blank line.
  if (std::all_of(line.cbegin(), line.cend(), isBlank)) {
    // A blank line ends the paragraph, and every span still open in it.
    if (!atEnd || settled) {
      s.codeTicks = 0;
      s.math = 0;
    }
    out += line;
    return;
  }
  // Fences are only looked for outside open spans. Leading spaces, tabs and '>' are skipped, so a
  // fence inside a quote counts.
  if (s.math == 0 && s.codeTicks == 0) {
    qsizetype i = 0;
    while (i < line.size() &&
           (line[i] == QLatin1Char(' ') || line[i] == QLatin1Char('\t') || line[i] == QLatin1Char('>')))
      ++i;
    const QChar c = i < line.size() ? line[i] : QChar();
    if (c == QLatin1Char('`') || c == QLatin1Char('~')) {
      qsizetype n = 0;
      while (i + n < line.size() && line[i + n] == c) ++n;
      const QStringView rest = line.mid(i + n);
      // A backtick fence whose rest holds a backtick is not a fence.
      if (n >= 3 && !s.inFence && (c == QLatin1Char('~') || !rest.contains(QLatin1Char('`')))) {
        s.inFence = true;
        s.fenceChar = c;
        s.fenceLength = int(n);
        out += line;
        return;
      }
      // A closing fence uses the opening character, is at least as long, and is followed only by
      // blanks.
      if (n >= 3 && s.inFence && c == s.fenceChar && n >= s.fenceLength &&
          std::all_of(rest.cbegin(), rest.cend(), isBlank)) {
        s.inFence = false;
        out += line;
        return;
      }
    }
  }
  // Fenced code passes through untouched, dollars included.
  if (s.inFence) {
    out += line;
    return;
  }
  const qsizetype n = line.size();
  qsizetype i = 0;
  while (i < n) {
    const QChar c = line[i];
    // An escaped character is copied as a pair, so "\$" never opens math.
    if (c == QLatin1Char('\\') && s.codeTicks == 0 && i + 1 < n) {
      out += line.mid(i, 2);
      i += 2;
      continue;
    }
    // A run of backticks opens a code span and only a run of the same length closes it. In
    // "``a`b``" the single tick stays inside the span.
    if (c == QLatin1Char('`') && s.math == 0) {
      qsizetype run = 1;
      while (i + run < n && line[i + run] == c) ++run;
      if (s.codeTicks == 0) {
        s.codeTicks = int(run);
      } else if (s.codeTicks == run) {
        s.codeTicks = 0;
      }
      out += line.mid(i, run);
      i += run;
      continue;
    }
    if (c == QLatin1Char('$') && s.codeTicks == 0) {
      // A dollar ending the unfinished last line is dropped for now. The line is rewritten on the
      // next call, when a second dollar may make it "$$".
      if (i + 1 >= n && atEnd && !settled) return;  // the next character decides
      const QChar next = i + 1 < n ? line[i + 1] : QChar();
      if (s.math == 0) {
        if (next == QLatin1Char('$')) {
          out += ticks + QChar(displayOpen);
          s.math = 2;
          i += 2;
        } else if (!next.isNull() && !isBlank(next)) {
          out += ticks + QChar(inlineOpen);
          s.math = 1;
          i += 1;
        } else {
          out += c;
          i += 1;
        }
        continue;
      }
      if (s.math == 2 && next == QLatin1Char('$')) {
        out += QChar(displayClose) + ticks;
        s.math = 0;
        i += 2;
        continue;
      }
      // Inline math closes at a dollar after text that no digit follows
      // ("$5 and $10" holds no math).
      const QChar previous = i > 0 ? line[i - 1] : QChar(QLatin1Char('\n'));
      if (s.math == 1 && !isBlank(previous) && !next.isDigit()) {
        out += QChar(inlineClose) + ticks;
        s.math = 0;
        i += 1;
        continue;
      }
      out += c;
      i += 1;
      continue;
    }
    out += c;
    ++i;
  }
}

// Output for whole lines is kept while the new Markdown only extends the old source; any other
// source starts over with a fresh state.
const QString& MarkdownMathSource::rewrite(QStringView markdown, bool settled) {
  if (markdown.startsWith(m_source)) {
    // Output past m_committed belongs to the old unfinished line.
    m_output.truncate(m_committed);  // the last line is rewritten afresh
  } else {
    m_source.clear();
    m_output.clear();
    m_committed = 0;
    m_state = State{};
  }
  // Whole lines are settled for good.
  qsizetype pos = m_source.size();
  for (qsizetype nl = markdown.indexOf(QLatin1Char('\n'), pos); nl >= 0;
       nl = markdown.indexOf(QLatin1Char('\n'), pos)) {
    rewriteLine(markdown.mid(pos, nl + 1 - pos), false, settled, m_state, m_output);
    pos = nl + 1;
  }
  // m_source holds only the complete lines, so the next call's prefix test compares against them.
  m_source.append(markdown.mid(m_source.size(), pos - m_source.size()));
  m_committed = m_output.size();
  if (pos < markdown.size()) {
    // The unfinished line works on a copy of the state, so m_state only advances by whole lines.
    State s = m_state;
    rewriteLine(markdown.mid(pos), true, settled, s, m_output);
  }
  return m_output;
}

// ---- TeX engine

namespace {

QString readResource(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll());
}

// MathJax's modules are CommonJS files; this loads them from our resources.
class MathJaxLoader : public QObject {
  Q_OBJECT
 public:
  explicit MathJaxLoader(QJSEngine* engine) : m_engine(engine) {}

  // Relative names resolve against the requiring module's directory, and other names resolve under
  // ":/mathjax/". From ":/mathjax/input/tex.js", "./tex/x" gives ":/mathjax/input/tex/x.js".
  Q_INVOKABLE QJSValue load(const QString& from, const QString& name) {
    QString path = name.startsWith(QLatin1Char('.'))
                       ? from.section(QLatin1Char('/'), 0, -2) + QLatin1Char('/') + name
                       : QStringLiteral(":/mathjax/") + name;
    path = cleanPath(path);
    if (!path.endsWith(QLatin1String(".js"))) path += QStringLiteral(".js");
    auto it = m_modules.constFind(path);
    if (it != m_modules.constEnd()) return it->property(QStringLiteral("exports"));
    const QString source = readResource(path);
    if (source.isEmpty()) {
      m_engine->throwError(QStringLiteral("no module ") + name);
      return {};
    }
    QJSValue module = m_engine->newObject();
    module.setProperty(QStringLiteral("exports"), m_engine->newObject());
    // The module is stored before its code runs. A require cycle then gets the exports object as
    // filled so far, instead of loading the module again.
    m_modules.insert(path, module);
    const QJSValue wrapped = m_engine->evaluate(
        QStringLiteral("(function (module, exports, require) {") + source + QStringLiteral("\n})"), path);
    // Each module gets a require bound to its own path.
    const QJSValue require = m_makeRequire.call({m_self, path});
    const QJSValue r = wrapped.call({module, module.property(QStringLiteral("exports")), require});
    if (r.isError()) m_engine->throwError(r.toString());
    return module.property(QStringLiteral("exports"));
  }

  // install() must run before require() or load(), which call m_makeRequire and m_self.
  void install() {
    m_self = m_engine->newQObject(this);
    QJSEngine::setObjectOwnership(this, QJSEngine::CppOwnership);
    m_makeRequire = m_engine->evaluate(QStringLiteral(
        "(function (loader, from) { return function (n) { return loader.load(from, n); }; })"));
  }
  QJSValue require(const QString& from) { return m_makeRequire.call({m_self, from}); }

 private:
  static QString cleanPath(const QString& path) {
    QStringList out;
    // The first two characters, ":/", are dropped before the parts are resolved.
    // ":/mathjax/input/../mathjax.js" becomes ":/mathjax/mathjax.js"; a ".." at the top is
    // ignored.
    for (const QString& part : path.mid(2).split(QLatin1Char('/'))) {
      if (part == QLatin1String("..")) {
        if (!out.isEmpty()) out.removeLast();
      } else if (part != QLatin1String(".") && !part.isEmpty()) {
        out << part;
      }
    }
    return QStringLiteral(":/") + out.join(QLatin1Char('/'));
  }

  QJSEngine* m_engine;
  QJSValue m_self;
  QJSValue m_makeRequire;
  QHash<QString, QJSValue> m_modules;
};

// Keeps the engine's lint about MathJax's own code out of our output.
class QuietMathCompiler {
 public:
  // The filter stays installed only for this object's lifetime, and the previous one comes back
  // afterwards.
  QuietMathCompiler() { m_previous = QLoggingCategory::installFilter(&filter); }
  ~QuietMathCompiler() { QLoggingCategory::installFilter(m_previous); }

 private:
  static void filter(QLoggingCategory* category) {
    // Warnings of the "qt.qml.compiler" category are switched off.
    if (qstrcmp(category->categoryName(), "qt.qml.compiler") == 0) category->setEnabled(QtWarningMsg, false);
  }
  QLoggingCategory::CategoryFilter m_previous;
};

class MathJaxEngine {
 public:
  // Each thread builds its engine once, on first use. An engine whose setup failed is kept, so
  // later calls return nullptr without building it again.
  static MathJaxEngine* forCurrentThread() {
    static QThreadStorage<MathJaxEngine*> engines;
    if (!engines.hasLocalData()) engines.setLocalData(new MathJaxEngine);
    MathJaxEngine* e = engines.localData();
    return e->m_ok ? e : nullptr;
  }

  // The SVG of a formula; empty on a TeX error.
  QString toSvg(const QString& tex, bool display) {
    const QJSValue r = m_convert.call({tex, display});
    return r.isError() ? QString() : r.toString();
  }

 private:
  // m_loader is declared after m_engine, so it is built with a live engine.
  MathJaxEngine() : m_loader(&m_engine) {
    static const bool once = (registerMathJaxResources(), true);
    (void)once;
    m_loader.install();
    QuietMathCompiler quiet;
    // The global require resolves relative names as if from a module in ":/mathjax/".
    m_engine.globalObject().setProperty(QStringLiteral("require"),
                                        m_loader.require(QStringLiteral(":/mathjax/x.js")));
    // formatError rethrows, so a TeX error reaches toSvg as an error value and gives an empty
    // string.
    const QJSValue convert = m_engine.evaluate(QStringLiteral(R"((function () {
      var mathjax = require('mathjax.js').mathjax;
      var TeX = require('input/tex.js').TeX;
      var SVG = require('output/svg.js').SVG;
      var adaptor = require('adaptors/liteAdaptor.js').liteAdaptor();
      require('handlers/html.js').RegisterHTMLHandler(adaptor);
      var packages = ['base', 'ams', 'newcommand', 'noundefined', 'boldsymbol', 'cancel', 'color', 'braket'];
      require('input/tex/ams/AmsConfiguration.js');
      require('input/tex/newcommand/NewcommandConfiguration.js');
      require('input/tex/noundefined/NoUndefinedConfiguration.js');
      require('input/tex/boldsymbol/BoldsymbolConfiguration.js');
      require('input/tex/cancel/CancelConfiguration.js');
      require('input/tex/color/ColorConfiguration.js');
      require('input/tex/braket/BraketConfiguration.js');
      var tex = new TeX({packages: packages, formatError: function (jax, err) { throw err; }});
      var doc = mathjax.document('', {InputJax: tex, OutputJax: new SVG({fontCache: 'none'})});
      return function (source, display) {
        return adaptor.innerHTML(doc.convert(source, {display: display}));
      };
    })())"));
    m_convert = convert;
    m_ok = convert.isCallable();
    if (!m_ok) qInfo("TeX engine unavailable: %s", qPrintable(convert.toString()));
  }

  QJSEngine m_engine;
  MathJaxLoader m_loader;
  QJSValue m_convert;
  bool m_ok = false;
};

// byKey maps a render key to its formula; a stored formula with id 0 records a failure. images
// maps ids to pictures, and nextId keeps rising across clears.
struct FormulaStore {
  QMutex mutex;
  QHash<QString, MarkdownFormula> byKey;
  QHash<int, QImage> images;
  int nextId = 1;

  static FormulaStore& shared() {
    static FormulaStore s;
    return s;
  }
};

// Draws the SVG at `emPixels` per em. MathJax measures in thousandths of an
// em, with the baseline at y = 0 of its view box.
std::optional<std::pair<QImage, QSizeF>> paintSvg(QString svg, const QColor& color, double emPixels) {
  static const QRegularExpression viewBox(
      QStringLiteral("viewBox=\"([-\\d.]+) ([-\\d.]+) ([-\\d.]+) ([-\\d.]+)\""));
  const auto m = viewBox.match(svg);
  if (!m.hasMatch()) return std::nullopt;
  // The view box is in thousandths of an em: a width of 2000 at 16 pixels per em is 32 pixels.
  const double width = m.captured(3).toDouble() / 1000 * emPixels;
  const double height = m.captured(4).toDouble() / 1000 * emPixels;
  if (width <= 0 || height <= 0) return std::nullopt;
  svg.replace(QStringLiteral("currentColor"), color.name());
  QSvgRenderer renderer(svg.toUtf8());
  if (!renderer.isValid()) return std::nullopt;
  constexpr double scale = 2;  // sharp on high-density screens too
  // Twice the pixels with a device pixel ratio of 2: a 32 by 16 formula becomes a 64 by 32 image,
  // still laid out as 32 by 16.
  QImage image(QSize(int(std::ceil(width * scale)), int(std::ceil(height * scale))),
               QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, width * scale, height * scale));
  }
  image.setDevicePixelRatio(scale);
  return std::make_pair(image, QSizeF(width, height));
}

}  // namespace

namespace MarkdownMath {

bool available() { return MathJaxEngine::forCurrentThread() != nullptr; }

std::optional<MarkdownFormula> render(const QString& tex, bool display, const QColor& color,
                                      double pointSize) {
  // The key holds every input that changes the picture: display, colour with alpha, size, then the
  // TeX itself.
  const QString key =
      QStringLiteral("%1|%2|%3|").arg(display).arg(color.name(QColor::HexArgb)).arg(pointSize) + tex;
  FormulaStore& store = FormulaStore::shared();
  {
    QMutexLocker lock(&store.mutex);
    auto it = store.byKey.constFind(key);
    // A stored id of 0 is a remembered failure.
    if (it != store.byKey.constEnd()) return it->id ? std::optional<MarkdownFormula>(*it) : std::nullopt;
  }
  MathJaxEngine* engine = MathJaxEngine::forCurrentThread();
  if (!engine) return std::nullopt;
  // Conversion and painting run outside the lock, so other threads can use the store meanwhile.
  const QString svg = engine->toSvg(tex, display);
  // Qt lays out at 96 pixels per inch: an em of a 12-point font is 16 pixels.
  const auto painted = svg.isEmpty() ? std::nullopt : paintSvg(svg, color, pointSize * 96.0 / 72.0);
  QMutexLocker lock(&store.mutex);
  if (!painted) {
    store.byKey.insert(key, MarkdownFormula{});  // a TeX error stays one
    return std::nullopt;
  }
  // After a clear, image() returns an empty QImage for any id handed out before it.
  if (store.images.size() >= 2000) {  // a bound on what a long session keeps
    store.images.clear();
    store.byKey.clear();
  }
  MarkdownFormula f{store.nextId++, painted->second};
  store.images.insert(f.id, painted->first);
  store.byKey.insert(key, f);
  return f;
}

QImage image(int id) {
  FormulaStore& store = FormulaStore::shared();
  QMutexLocker lock(&store.mutex);
  return store.images.value(id);
}

QString imageProviderId() { return QStringLiteral("markdownmath"); }

QUrl resourceUrl(int id) { return QUrl(QStringLiteral("image://%1/%2").arg(imageProviderId()).arg(id)); }

}  // namespace MarkdownMath

#include "MarkdownMath.moc"
