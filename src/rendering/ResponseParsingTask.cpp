#include "rendering/ResponseParsingTask.h"

#include <QCoreApplication>
#include <QHash>
#include <QThread>
#include <atomic>
#include <cstring>
#include <vector>

#include "rendering/MarkdownAttributedStringParser.h"
#include "rendering/RenderStop.h"

// What the last call left behind. An answer only grows, and in Markdown a
// top-level block is settled once a later block has begun (only the last two
// can still change as text is added: a new line may turn the last one into a
// setext underline or into the lazy continuation of the one before). So each
// call parses again from the start of the second-to-last block, reuses the
// rendering of blocks whose source did not change, and resumes the split from
// the state saved before that block.
struct ResponseParsingTask::Cache {
  struct Block {
    qsizetype start = 0;       // byte offset of its first line
    bool restartable = false;  // parsing may start again at `start`
    QByteArray key;            // its source up to the next block, and whether it is last; empty: not reusable
    QList<SplitPiece> pieces;
    SegmentBuilder::Checkpoint before;  // the split's state before this block
  };
  QString text;
  QByteArray utf8;
  // Link reference definitions change blocks anywhere in the document, so an
  // answer that may hold one is rendered afresh each time. One needs a "]:"
  // and a line that starts with "[" (after indentation and the markers of
  // quotes and list items); "]:" alone is common in code ("-> Dict[str, int]:").
  bool sawReferenceMark = false;
  bool sawReferenceLine = false;
  qsizetype unscannedLine = 0;  // where the last line, still growing, starts
  bool mayHoldReferences() const { return sawReferenceMark && sawReferenceLine; }
  QList<Block> blocks;
  SegmentBuilder builder;
};

ResponseParsingTask::ResponseParsingTask(bool isDarkMode)
    : m_isDarkMode(isDarkMode), m_cache(std::make_unique<Cache>()) {}
ResponseParsingTask::ResponseParsingTask(std::unique_ptr<MarkdownAttributedStringParser> parser)
    : m_isDarkMode(parser->isDarkMode),
      m_markdownParser(std::move(parser)),
      m_cache(std::make_unique<Cache>()) {}
ResponseParsingTask::~ResponseParsingTask() = default;

MarkdownAttributedStringParser& ResponseParsingTask::markdownParser() {
  if (!m_markdownParser) m_markdownParser = std::make_unique<MarkdownAttributedStringParser>(m_isDarkMode);
  return *m_markdownParser;
}

namespace {
const QString kReferenceMark = QStringLiteral("]:");

// What may come before the "[" of a link reference definition on its line.
bool isLinePrefix(QChar c) {
  static const QString prefix = QStringLiteral(" \t>-+*.)0123456789\uFEFF");
  return prefix.contains(c);
}

// Whether a line of `text` from `from` on starts with "[" after its prefix;
// moves `from` to the start of the last line, which may still grow.
bool scanForReferenceLines(QStringView text, qsizetype& from) {
  bool found = false;
  qsizetype i = from;
  while (i < text.size()) {
    const qsizetype lineStart = i;
    while (i < text.size() && isLinePrefix(text[i])) ++i;
    if (i < text.size() && text[i] == QLatin1Char('[')) found = true;
    while (i < text.size() && text[i] != QLatin1Char('\n') && text[i] != QLatin1Char('\r')) ++i;
    if (i == text.size()) {
      from = lineStart;
      return found;
    }
    from = ++i;
  }
  return found;
}

// Offsets where each line of `text` starts; lines end at \n, \r\n or \r.
std::vector<qsizetype> lineStarts(const QByteArray& text) {
  std::vector<qsizetype> starts{0};
  const char* d = text.constData();
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n; ++i) {
    if (d[i] == '\n' || (d[i] == '\r' && (i + 1 >= n || d[i + 1] != '\n'))) starts.push_back(i + 1);
  }
  return starts;
}
}  // namespace

namespace {
// A whole document rendered afresh, block by block, so a render can stop.
QList<ParserResult> renderWhole(const MarkdownAttributedStringParser& parser, const QByteArray& utf8) {
  const MarkdownDocument doc(utf8);
  SegmentBuilder builder;
  bool first = true;
  for (MarkdownNode block = doc.root().firstChild(); !block.isNull() && !RenderStop::stopping();
       block = block.nextSibling()) {
    builder.addBlock(first, parser.splitPieces(block), parser.spacer());
    first = false;
  }
  return builder.results();
}
}  // namespace

void ResponseParsingTask::stopAll() { RenderStop::stopAll(); }

namespace {
std::atomic<bool> g_leftRunning{false};
// Renders stop within milliseconds of being told; this is for one stuck where
// nothing looks (a call into a library), which must not keep the program
// from quitting.
constexpr int kLongestQuitWaitMs = 500;
}  // namespace

QThread* ResponseParsingTask::startRenderingThread(const QString& name) {
  auto* thread = new QThread;
  thread->setObjectName(name);
  thread->start(QThread::LowPriority);
  QObject::connect(qApp, &QCoreApplication::aboutToQuit, thread, [thread] {
    stopAll();
    thread->quit();
    if (!thread->wait(QDeadlineTimer(kLongestQuitWaitMs))) {
      qWarning("The thread \"%s\" did not stop in time; quitting without it",
               qPrintable(thread->objectName()));
      g_leftRunning = true;
    }
  });
  return thread;
}
bool ResponseParsingTask::renderingLeftRunning() { return g_leftRunning.load(); }
bool ResponseParsingTask::stopping() { return RenderStop::stopping(); }

QList<ParserResult> ResponseParsingTask::parserResults(const QString& markdown, bool ended) {
  MarkdownAttributedStringParser& parser = markdownParser();
  parser.startDocument();
  Cache& c = *m_cache;
  struct EndedFlag {
    MarkdownAttributedStringParser& parser;
    ~EndedFlag() { parser.textEnded = false; }
  } endedFlag{parser};
  parser.textEnded = ended;

  const bool grows =
      !c.blocks.isEmpty() && markdown.size() >= c.text.size() &&
      std::memcmp(markdown.constData(), c.text.constData(), size_t(c.text.size()) * sizeof(QChar)) == 0 &&
      !(c.text.size() > 0 && c.text.back().isHighSurrogate());
  if (grows) {
    const QStringView added = QStringView(markdown).mid(c.text.size());
    c.utf8 += added.toUtf8();
    // The mark may straddle the old end.
    const qsizetype from = std::max<qsizetype>(0, c.text.size() - 1);
    c.sawReferenceMark = c.sawReferenceMark || QStringView(markdown).mid(from).contains(kReferenceMark);
    c.sawReferenceLine = scanForReferenceLines(markdown, c.unscannedLine) || c.sawReferenceLine;
    // Our own copy, grown in place: sharing the caller's string would make
    // the caller copy the whole answer when it appends the next token.
    c.text.append(added);
  } else {
    c.utf8 = markdown.toUtf8();
    c.sawReferenceMark = markdown.contains(kReferenceMark);
    c.unscannedLine = 0;
    c.sawReferenceLine = scanForReferenceLines(markdown, c.unscannedLine);
    // A new answer: the room a long one took goes back too.
    c.blocks = QList<Cache::Block>();
    c.builder = SegmentBuilder();
    c.text = QString(markdown.constData(), markdown.size());
  }

  if (c.mayHoldReferences()) {
    c.blocks.clear();
    return renderWhole(parser, c.utf8);
  }

  qsizetype keep = std::max<qsizetype>(0, c.blocks.size() - 2);
  while (keep > 0 && !c.blocks[keep].restartable) --keep;
  const qsizetype restart = keep > 0 ? c.blocks[keep].start : 0;
  QHash<QByteArray, QList<SplitPiece>> reusable;
  for (qsizetype i = keep; i < c.blocks.size(); ++i) {
    if (!c.blocks[i].key.isEmpty()) reusable.insert(c.blocks[i].key, c.blocks[i].pieces);
  }
  c.builder.restore(keep > 0 ? c.blocks[keep].before : SegmentBuilder::Checkpoint{});
  c.blocks.resize(keep);

  const QByteArray tail = c.utf8.mid(restart);
  if (restart > 0 && tail.startsWith("\xEF\xBB\xBF")) {
    // A byte-order mark only counts at the very start; parse it all.
    c.blocks.clear();
    return renderWhole(parser, c.utf8);
  }
  const MarkdownDocument doc(tail);
  const std::vector<qsizetype> starts = lineStarts(tail);
  // Blocks that the table extension splits off a paragraph carry no source
  // position; such blocks and their neighbours are neither reused nor used as
  // places to start parsing again.
  std::vector<MarkdownNode> nodes;
  std::vector<bool> placed;
  int previousEnd = 0;
  for (MarkdownNode block = doc.root().firstChild(); !block.isNull(); block = block.nextSibling()) {
    const int line = block.startLine();
    const bool ok =
        line >= 1 && size_t(line) <= starts.size() && line > previousEnd && (placed.empty() || placed.back());
    nodes.push_back(block);
    placed.push_back(ok);
    previousEnd = std::max(previousEnd, block.endLine());
  }

  const AttributedString spacer = parser.spacer();
  for (size_t i = 0; i < nodes.size() && !stopping(); ++i) {
    const bool last = i + 1 == nodes.size();
    Cache::Block b;
    b.restartable = placed[i];
    if (placed[i]) {
      const qsizetype begin = starts[size_t(nodes[i].startLine() - 1)];
      b.start = restart + begin;
      if (last || placed[i + 1]) {
        const qsizetype end = last ? tail.size() : starts[size_t(nodes[i + 1].startLine() - 1)];
        b.key = tail.mid(begin, end - begin);
        // The last block renders differently once the answer has ended.
        b.key.append(last ? (ended ? '\2' : '\1') : '\0');
      }
    }
    auto hit = b.key.isEmpty() ? reusable.constEnd() : reusable.constFind(b.key);
    b.pieces = hit != reusable.constEnd() ? *hit : parser.splitPieces(nodes[i]);
    b.before = c.builder.checkpoint();
    c.builder.addBlock(c.blocks.isEmpty(), b.pieces, spacer);
    c.blocks.append(std::move(b));
  }
  return c.builder.results();
}
