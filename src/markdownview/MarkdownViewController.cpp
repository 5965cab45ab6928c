#include "markdownview/MarkdownViewController.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QQuickWindow>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextFragment>
#include <QTextLayout>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "markdownview/MarkdownMath.h"
#include "markdownview/MarkdownRenderWorker.h"

namespace {
// The text item loads images by address, not from the document's own
// resources: formulas reach it through this provider.
class FormulaImageProvider : public QQuickImageProvider {
 public:
  FormulaImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}
  QImage requestImage(const QString& id, QSize* size, const QSize&) override {
    const QImage image = MarkdownMath::image(id.toInt());
    if (size) *size = image.size();
    return image;
  }
};
}  // namespace

namespace {
// Characters from which an answer counts as long.
constexpr int kLongDocument = 256 * 1024;
// How long writing a slice of a long text into the document may take a
// frame, its layout included.
constexpr qint64 kSliceNs = 5'000'000;
// Characters from which the text item holds only the paragraphs near what is
// on screen: below this its walks over every paragraph cost little.
constexpr int kWindowFrom = 16 * 1024;

// The first block whose text does not end above `y`, as the text item's hit
// test finds it (the document is one frame of blocks down the page).
QTextBlock blockAt(const QTextDocument& doc, qreal y) {
  QAbstractTextDocumentLayout* layout = doc.documentLayout();
  const auto bottom = [&](const QTextBlock& b) {
    layout->blockBoundingRect(b);  // laid out
    return b.layout() ? b.layout()->position().y() + b.layout()->boundingRect().bottom() : 0.0;
  };
  int low = 0;
  int high = doc.blockCount() - 1;
  while (low < high) {
    const int mid = (low + high) / 2;
    if (bottom(doc.findBlockByNumber(mid)) < y) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return doc.findBlockByNumber(low);
}

// Where a block's lines start.
qreal linesTop(const QTextDocument& doc, const QTextBlock& block) {
  doc.documentLayout()->blockBoundingRect(block);  // laid out
  return block.layout() ? block.layout()->position().y() : 0.0;
}

// The end of the paragraph holding `position` (the place of its separator).
int paragraphEnd(const QTextDocument& doc, int position) {
  const QTextBlock b = doc.findBlock(position);
  return b.isValid() ? b.position() + b.length() - 1 : doc.characterCount() - 1;
}

// Writes `from`'s paragraphs [first, last end) after the cursor, whose
// paragraph is empty and takes the first one's formats.
void copyParagraphs(const QTextDocument& from, int first, int end, QTextCursor& cursor) {
  bool opened = false;
  for (QTextBlock b = from.findBlock(first); b.isValid() && b.position() <= end; b = b.next()) {
    if (opened) {
      cursor.insertBlock(b.blockFormat(), b.charFormat());
    } else {
      cursor.setBlockFormat(b.blockFormat());
      cursor.setBlockCharFormat(b.charFormat());
      opened = true;
    }
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment f = it.fragment();
      cursor.insertText(f.text(), f.charFormat());
    }
  }
}

// Tables fit the text item's width (whole points, so that a fraction more or
// less does not render the answer again).
double tableWidthOf(const QTextDocument* doc) {
  return doc ? std::max(0.0, std::floor(doc->textWidth() - 2 * doc->documentMargin())) : 0;
}

QRectF geometryOf(const MarkdownDecoration& d, QTextDocument* doc) {
  if (!doc) return {};
  // The document may not hold all of the rendering yet: a decoration below
  // its end waits there, one reaching past it covers what is written.
  const int end = doc->characterCount() - 1;
  QAbstractTextDocumentLayout* layout = doc->documentLayout();
  if (d.start > end) return QRectF(0, layout->documentSize().height(), 0, 0);
  const QTextBlock first = doc->findBlock(d.start);
  const QTextBlock last = doc->findBlock(std::min(d.end, end));
  if (!first.isValid() || !last.isValid()) return {};
  const QRectF top = layout->blockBoundingRect(first);
  const QRectF bottom = layout->blockBoundingRect(last);
  return QRectF(0, top.top(), 0, bottom.bottom() - top.top());
}
}  // namespace

QVariant MarkdownDecorationModel::data(const QModelIndex& index, int role) const {
  const int i = m_first + index.row();
  if (!index.isValid() || index.row() >= m_count || i >= m_decorations.size()) return {};
  const MarkdownDecoration& d = m_decorations[i];
  switch (role) {
    case KindRole:
      return int(d.kind);
    case ColorRole:
      return QColor::fromRgba(d.color);
    case YRole:
      return m_geometry[i].y();
    case HeightRole:
      return m_geometry[i].height();
    case IndexRole:
      return i;
    default:
      return {};
  }
}

QHash<int, QByteArray> MarkdownDecorationModel::roleNames() const {
  return {{KindRole, "kind"},
          {ColorRole, "color"},
          {YRole, "lineTop"},
          {HeightRole, "linesHeight"},
          {IndexRole, "decorationIndex"}};
}

void MarkdownDecorationModel::setDecorations(const QList<MarkdownDecoration>& decorations, QTextDocument* doc,
                                             int changedFrom) {
  // While an answer streams, only the last code panel grows: rows change
  // only when a decoration comes, goes or is moved by the edit.
  const int before = int(m_decorations.size());
  const int after = int(decorations.size());
  m_decorations.resize(std::min(before, after));
  m_geometry.resize(std::min(before, after));
  QList<int> reshaped;
  for (int i = 0; i < std::min(before, after); ++i) {
    if (!m_decorations[i].sameShape(decorations[i])) reshaped.append(i);
    m_decorations[i] = decorations[i];
  }
  for (int i = before; i < after; ++i) {
    m_decorations.append(decorations[i]);
    m_geometry.append(QRectF());
  }
  m_placed = std::min(m_placed, after);
  if (after < before / 4) {
    // A long answer replaced by a short one gives its room back.
    m_decorations.squeeze();
    m_geometry.squeeze();
  }
  place(doc, changedFrom, reshaped);
}

void MarkdownDecorationModel::textChanged(QTextDocument* doc, int changedFrom) {
  place(doc, changedFrom, {});
}

void MarkdownDecorationModel::place(QTextDocument* doc, int changedFrom, const QList<int>& reshaped) {
  // Those of text not written yet would all wait at the document's end,
  // where the view is while it follows the end: made, a thousand of them
  // came at once. They are placed as their text is written.
  const int written = doc ? doc->characterCount() - 1 : 0;
  const int placed =
      int(std::partition_point(m_decorations.cbegin(), m_decorations.cend(),
                               [&](const MarkdownDecoration& d) { return d.start < written; }) -
          m_decorations.cbegin());
  // Those the edit may have moved: from the first that ends past its start.
  int from =
      changedFrom < 0
          ? m_placed
          : int(std::partition_point(m_decorations.cbegin(), m_decorations.cend(),
                                     [&](const MarkdownDecoration& d) { return d.end < changedFrom; }) -
                m_decorations.cbegin());
  from = std::min(from, m_placed);
  QList<int> changed;
  for (int i : reshaped) {
    if (i >= from || i >= placed) continue;
    m_geometry[i] = geometryOf(m_decorations[i], doc);
    changed.append(i);
  }
  for (int i = from; i < placed; ++i) {
    const QRectF g = geometryOf(m_decorations[i], doc);
    if (i < m_placed && g == m_geometry[i] && !reshaped.contains(i)) continue;
    m_geometry[i] = g;
    changed.append(i);
  }
  m_placed = placed;
  showNearVisibleArea(changed);
}

void MarkdownDecorationModel::relayout(QTextDocument* doc) {
  QList<int> changed;
  for (int i = 0; i < m_placed; ++i) {
    const QRectF g = geometryOf(m_decorations[i], doc);
    if (g == m_geometry[i]) continue;
    m_geometry[i] = g;
    changed.append(i);
  }
  showNearVisibleArea(changed);
}

void MarkdownDecorationModel::setVisibleArea(const QRectF& area) {
  if (area == m_visible) return;
  m_visible = area;
  showNearVisibleArea({});
}

void MarkdownDecorationModel::showNearVisibleArea(const QList<int>& changed) {
  int first = 0;
  int last = m_placed;
  if (m_visible.height() >= 0) {
    // A screen above and below as well, so scrolling finds its panels made.
    const qreal margin = std::max<qreal>(m_visible.height(), 200);
    const qreal top = m_visible.top() - margin;
    const qreal bottom = m_visible.bottom() + margin;
    // Decorations are in document order, so they go down the text.
    first = int(std::partition_point(m_geometry.cbegin(), m_geometry.cbegin() + last,
                                     [&](const QRectF& g) { return g.y() + g.height() < top; }) -
                m_geometry.cbegin());
    last = int(std::partition_point(m_geometry.cbegin() + first, m_geometry.cbegin() + last,
                                    [&](const QRectF& g) { return g.y() <= bottom; }) -
               m_geometry.cbegin());
  }
  if (last <= m_first || first >= m_first + m_count || m_count == 0) {
    if (m_count > 0) {
      beginRemoveRows({}, 0, m_count - 1);
      m_count = 0;
      endRemoveRows();
    }
    m_first = first;
    if (last > first) {
      beginInsertRows({}, 0, last - first - 1);
      m_count = last - first;
      endInsertRows();
    }
    return;
  }
  if (m_first + m_count > last) {
    beginRemoveRows({}, last - m_first, m_count - 1);
    m_count = last - m_first;
    endRemoveRows();
  }
  if (first > m_first) {
    beginRemoveRows({}, 0, first - m_first - 1);
    m_count -= first - m_first;
    m_first = first;
    endRemoveRows();
  }
  for (int i : changed) {
    if (i >= m_first && i < m_first + m_count) emit dataChanged(index(i - m_first), index(i - m_first));
  }
  if (first < m_first) {
    beginInsertRows({}, 0, m_first - first - 1);
    m_count += m_first - first;
    m_first = first;
    endInsertRows();
  }
  if (last > m_first + m_count) {
    beginInsertRows({}, m_count, last - m_first - 1);
    m_count = last - m_first;
    endInsertRows();
  }
}

MarkdownViewController::MarkdownViewController(QQuickItem* parent)
    : QQuickItem(parent), m_tint(0x00, 0x7a, 0xff), m_worker(MarkdownRenderWorker::create()) {
  m_style = style();
  m_full.setUndoRedoEnabled(false);
  m_writer.setWriteBudget(m_writeBudgetNs);
  connect(&m_full, &QTextDocument::contentsChange, this,
          [this](int position, int, int) { m_changedFrom = std::min(m_changedFrom, position); });
  connect(m_worker, &MarkdownRenderWorker::ready, this, &MarkdownViewController::onReady,
          Qt::QueuedConnection);
  // A dollar at the very end waits for the next character to tell whether it
  // opens TeX; when none comes, it is shown as it stands.
  m_settle.setSingleShot(true);
  m_settle.setInterval(300);
  connect(&m_settle, &QTimer::timeout, this, [this] { requestRendering(true); });
}

MarkdownViewController::~MarkdownViewController() {
  disconnect(m_worker, nullptr, this, nullptr);
  m_worker->deleteLater();
}

MarkdownStyle MarkdownViewController::style() const {
  MarkdownStyle s;
  s.fonts = MarkdownStyle::fontsFrom(m_fontGroup);
  s.inlineCodeTint = m_tint.isValid() ? m_tint : QColor(0x00, 0x7a, 0xff);
  s.dark = m_dark;
  const QString light = m_lightTheme.isEmpty() ? QStringLiteral("xcode") : m_lightTheme;
  const QString dark = m_darkTheme.isEmpty() ? QStringLiteral("monokai-sublime") : m_darkTheme;
  s.themeName = m_dark ? dark : light;
  s.tableWidth = tableWidthOf(m_document ? m_document->textDocument() : nullptr);
  return s;
}

void MarkdownViewController::setDocument(QQuickTextDocument* document) {
  if (m_document == document) return;
  if (m_document) disconnect(m_document->textDocument()->documentLayout(), nullptr, this, nullptr);
  if (m_edit) disconnect(m_edit, nullptr, this, nullptr);
  m_edit = nullptr;
  m_document = document;
  if (m_document) {
    // The text item gives the document its width when it sees fit.
    QTextDocument* doc = m_document->textDocument();
    connect(doc->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this, [this, doc] {
      if (tableWidthOf(doc) != m_style.tableWidth) styleChanged();
    });
    // The text item puts only the blocks in view into the scene graph when
    // asked to; otherwise every glyph of a long answer stays there.
    if (auto* edit = qobject_cast<QQuickItem*>(m_document->parent())) {
      m_edit = edit;
      connect(edit, SIGNAL(selectionStartChanged()), this, SLOT(viewSelectionChanged()));
      connect(edit, SIGNAL(selectionEndChanged()), this, SLOT(viewSelectionChanged()));
      edit->setFlag(QQuickItem::ItemObservesViewport, true);
      // Links under the pointer are found by linkAt (see MarkdownView.qml).
      edit->setAcceptHoverEvents(false);
      // A selection redraws the lines it reaches, and the text item (Qt 6.4)
      // then draws again those in view above them that it kept: they stay
      // darker and heavier until the answer changes. So it redraws all it
      // shows instead.
      if (edit->metaObject()->indexOfSlot("updateWholeDocument()") >= 0) {
        connect(edit, SIGNAL(selectionStartChanged()), edit, SLOT(updateWholeDocument()),
                Qt::UniqueConnection);
        connect(edit, SIGNAL(selectionEndChanged()), edit, SLOT(updateWholeDocument()), Qt::UniqueConnection);
      }
      // Its parent is the viewport it observes, itself clipped to the
      // scroller's view (see MarkdownView.qml).
      if (QQuickItem* viewport = edit->parentItem()) {
        viewport->setFlag(QQuickItem::ItemIsViewport, true);
        viewport->setFlag(QQuickItem::ItemObservesViewport, true);
      }
    }
    m_document->textDocument()->setUndoRedoEnabled(false);
    m_document->textDocument()->clear();
  }
  m_full.clear();
  m_windowEnd = -1;
  m_writer.reset();
  followViewLayout();
  emit documentChanged();
  styleChanged();
}

void MarkdownViewController::setAnswer(const AnswerText& text) {
  if (text == m_text) return;
  m_text = text;
  emit textChanged();
  // Text still streaming in puts a waiting heap trim off (see applySnapshot).
  m_heapTrim.putOff();
  requestRendering();
  if (m_text.view().endsWith(QLatin1Char('$'))) {
    m_settle.start();
  } else {
    m_settle.stop();
  }
}

void MarkdownViewController::setFontGroup(const QVariantList& group) {
  if (group == m_fontGroup) return;
  m_fontGroup = group;
  emit fontGroupChanged();
  styleChanged();
}

void MarkdownViewController::setInlineCodeTint(const QColor& tint) {
  if (tint == m_tint) return;
  m_tint = tint;
  emit inlineCodeTintChanged();
  styleChanged();
}

void MarkdownViewController::setLightThemeName(const QString& name) {
  if (name == m_lightTheme) return;
  m_lightTheme = name;
  emit lightThemeNameChanged();
  styleChanged();
}

void MarkdownViewController::setDarkThemeName(const QString& name) {
  if (name == m_darkTheme) return;
  m_darkTheme = name;
  emit darkThemeNameChanged();
  styleChanged();
}

void MarkdownViewController::setDarkMode(bool dark) {
  if (dark == m_dark) return;
  m_dark = dark;
  emit darkModeChanged();
  styleChanged();
}

void MarkdownViewController::copyCode(int index) const {
  const QString c = code(index);
  if (!c.isEmpty()) QGuiApplication::clipboard()->setText(c);
}

QString MarkdownViewController::code(int index) const {
  const auto& all = m_decorations.decorations();
  return index >= 0 && index < all.size() ? all[index].code : QString();
}

bool MarkdownViewController::isOpenableLink(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  return url.isValid() &&
         (((scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty()) ||
          scheme == QLatin1String("mailto"));
}

bool MarkdownViewController::openLink(const QString& link) const {
  const QUrl url(link, QUrl::StrictMode);
  return isOpenableLink(url) && QDesktopServices::openUrl(url);
}

QString MarkdownViewController::linkAt(const QPointF& point) const {
  QTextDocument* doc = viewDocument();
  if (!doc) return {};
  const QTextBlock block = blockAt(*doc, point.y());
  const QTextLayout* text = block.layout();
  if (!block.isValid() || !text) return {};
  if (point.y() < text->position().y() + text->boundingRect().top() - block.blockFormat().topMargin())
    return {};
  const QPointF at = point - text->position();
  // The text item's exact hit: on a line's characters, not in the gaps
  // between lines or past their ends.
  for (int i = 0; i < text->lineCount(); ++i) {
    const QTextLine line = text->lineAt(i);
    const QRectF r = line.naturalTextRect();
    if (r.top() > at.y()) return {};
    if (r.bottom() <= at.y()) continue;
    if (at.x() < r.left() || at.x() > r.right()) return {};
    const int position = block.position() + line.xToCursor(at.x(), QTextLine::CursorOnCharacter);
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment f = it.fragment();
      if (position >= f.position() && position < f.position() + f.length())
        return f.charFormat().anchorHref();
    }
    return {};
  }
  return {};
}

void MarkdownViewController::setVisibleArea(const QRectF& area) {
  // A view being taken down may pass an area of no numbers: nothing of it is
  // on screen then.
  const bool numbers =
      !qIsNaN(area.x()) && !qIsNaN(area.y()) && !qIsNaN(area.width()) && !qIsNaN(area.height());
  const QRectF visible = numbers ? area : QRectF(0, 0, 0, 0);
  if (visible == m_visibleArea) return;
  m_visibleArea = visible;
  m_decorations.setVisibleArea(visible);
  emit visibleAreaChanged();
  // The window follows in the frame that shows the area.
  if (window()) {
    polish();
  } else {
    updateWindow();
  }
}

void MarkdownViewController::relayoutDecorations() {
  followViewLayout();
  m_decorations.relayout(&m_full);
  updateWindow();
}

// Where the text's drawn region ends: the last block with text, to the
// bottom of its lines (without the block's bottom margin); and its height.
void MarkdownViewController::updateTextBottom() {
  qreal bottom = 0;
  for (QTextBlock b = m_full.lastBlock(); b.isValid(); b = b.previous()) {
    if (b.length() <= 1 || !b.layout()) continue;
    const QRectF block = m_full.documentLayout()->blockBoundingRect(b);
    bottom = block.top() + b.layout()->boundingRect().bottom();
    break;
  }
  if (!qFuzzyCompare(bottom + 1, m_textBottom + 1)) {
    m_textBottom = bottom;
    emit textBottomChanged();
  }
  // As the text item measures its own document.
  const qreal height = m_full.isEmpty() && m_edit ? m_edit->property("contentHeight").toReal()
                                                  : m_full.documentLayout()->documentSize().height();
  if (!qFuzzyCompare(height + 1, m_contentHeight + 1)) {
    m_contentHeight = height;
    emit contentHeightChanged();
  }
}

void MarkdownViewController::followViewLayout() {
  const QTextDocument* view = viewDocument();
  if (!view) return;
  // Each of these lays the whole text out again: set only what differs.
  if (m_full.defaultFont() != view->defaultFont()) m_full.setDefaultFont(view->defaultFont());
  if (m_full.documentMargin() != view->documentMargin()) m_full.setDocumentMargin(view->documentMargin());
  if (m_full.useDesignMetrics() != view->useDesignMetrics())
    m_full.setUseDesignMetrics(view->useDesignMetrics());
  if (m_full.indentWidth() != view->indentWidth()) m_full.setIndentWidth(view->indentWidth());
  const QTextOption a = m_full.defaultTextOption();
  const QTextOption b = view->defaultTextOption();
  if (a.alignment() != b.alignment() || a.wrapMode() != b.wrapMode() || a.flags() != b.flags() ||
      a.textDirection() != b.textDirection() || a.tabStopDistance() != b.tabStopDistance() ||
      a.useDesignMetrics() != b.useDesignMetrics())
    m_full.setDefaultTextOption(b);
  if (m_full.textWidth() != view->textWidth()) m_full.setTextWidth(view->textWidth());
}

std::pair<int, int> MarkdownViewController::wantedWindow() const {
  const int end = m_full.characterCount() - 1;
  if (end <= kWindowFrom || m_visibleArea.height() < 0) return {0, end};
  // A screen above and below as well, so that scrolling finds its text there.
  const qreal margin = std::max<qreal>(m_visibleArea.height(), 200);
  const qreal top = m_visibleArea.top();
  int first = blockAt(m_full, top - margin).position();
  // The window's top stays while it is from half a margin to two above the
  // area: a move of a few lines does not write the window afresh.
  if (m_windowEnd >= 0 && m_windowStart <= end) {
    const QTextBlock kept = m_full.findBlock(m_windowStart);
    const qreal keptTop = kept.position() == m_windowStart ? linesTop(m_full, kept) : top;
    if ((m_windowStart == 0 || keptTop <= top - margin / 2) && keptTop >= top - 2 * margin)
      first = m_windowStart;
  }
  const int last = paragraphEnd(m_full, blockAt(m_full, m_visibleArea.bottom() + margin).position());
  return {first, std::max(first, last)};
}

void MarkdownViewController::updateWindow() {
  QTextDocument* view = viewDocument();
  updateTextBottom();
  if (!view) return;
  const int changed = std::exchange(m_changedFrom, INT_MAX);
  const auto [first, end] = wantedWindow();
  const bool afresh = m_windowEnd < 0 || first != m_windowStart || changed < m_windowStart;
  // Rewritten from the start of the paragraph where it first differs: the
  // whole rendering's paragraphs up to there are what the window holds.
  int from = afresh ? first : std::min({changed, m_windowEnd, end});
  from = m_full.findBlock(from).isValid() ? m_full.findBlock(from).position() : first;
  if (!afresh && changed > m_windowEnd && end == m_windowEnd) from = INT_MAX;
  // A changed paragraph that held the selection drops the part from there
  // on, as the text item's own cursor would.
  if (changed <= std::max(m_selectionAnchor, m_selectionCursor)) {
    const QTextBlock block = m_full.findBlock(changed);
    const int kept = block.isValid() ? block.position() : m_full.characterCount() - 1;
    setSelection(std::min(m_selectionAnchor, kept), std::min(m_selectionCursor, kept));
  }
  if (from != INT_MAX) {
    m_writingWindow = true;
    if (afresh) view->clear();
    QTextCursor cursor(view);
    cursor.beginEditBlock();
    if (!afresh) {
      cursor.setPosition(std::min(from - m_windowStart, view->characterCount() - 1));
      cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
      cursor.removeSelectedText();
    }
    copyParagraphs(m_full, from, end, cursor);
    cursor.endEditBlock();
    m_windowStart = first;
    m_windowEnd = end;
    m_writingWindow = false;
    showSelection();
  }
  // The window's lines lie where the same lines of the whole text lie.
  const qreal top = linesTop(m_full, m_full.findBlock(m_windowStart)) - linesTop(*view, view->begin());
  if (!qFuzzyCompare(top + 1, m_windowTop + 1)) {
    m_windowTop = top;
    emit windowTopChanged();
  }
}

void MarkdownViewController::viewSelectionChanged() {
  if (m_writingWindow || !m_edit) return;
  const int start = m_edit->property("selectionStart").toInt();
  const int end = m_edit->property("selectionEnd").toInt();
  const int cursor = m_edit->property("cursorPosition").toInt();
  setSelection(m_windowStart + (cursor == start ? end : start), m_windowStart + cursor);
}

void MarkdownViewController::setSelection(int anchor, int cursor) {
  const bool had = hasSelection();
  m_selectionAnchor = anchor;
  m_selectionCursor = cursor;
  if (hasSelection() != had) emit hasSelectionChanged();
}

void MarkdownViewController::deselect() {
  setSelection(0, 0);
  if (!m_edit) return;
  m_writingWindow = true;
  QMetaObject::invokeMethod(m_edit, "deselect");
  m_writingWindow = false;
}

// The part of the selection within the window, on the text item.
void MarkdownViewController::showSelection() {
  if (!m_edit || m_selectionAnchor == m_selectionCursor) return;
  const auto clip = [this](int p) { return std::clamp(p, m_windowStart, m_windowEnd) - m_windowStart; };
  m_writingWindow = true;
  if (clip(m_selectionAnchor) == clip(m_selectionCursor)) {
    QMetaObject::invokeMethod(m_edit, "deselect");
  } else {
    QMetaObject::invokeMethod(m_edit, "select", Q_ARG(int, clip(m_selectionAnchor)),
                              Q_ARG(int, clip(m_selectionCursor)));
  }
  m_writingWindow = false;
}

bool MarkdownViewController::copySelection() {
  const int start = std::min(m_selectionAnchor, m_selectionCursor);
  const int end = std::max(m_selectionAnchor, m_selectionCursor);
  if (start == end || (start >= m_windowStart && end <= m_windowEnd)) return false;
  // As the text item copies: plain text and HTML.
  QTextCursor cursor(&m_full);
  cursor.setPosition(std::min(start, m_full.characterCount() - 1));
  cursor.setPosition(std::min(end, m_full.characterCount() - 1), QTextCursor::KeepAnchor);
  const QTextDocumentFragment fragment(cursor);
  auto* data = new QMimeData;
  data->setHtml(fragment.toHtml());
  data->setText(fragment.toPlainText());
  QGuiApplication::clipboard()->setMimeData(data);
  return true;
}

void MarkdownViewController::styleChanged() {
  m_style = style();
  requestRendering();
}

void MarkdownViewController::requestRendering(bool settled) {
  m_requested = m_worker->request(m_text, m_style, settled);
  setRendered(false);
}

void MarkdownViewController::onReady() {
  // Edits wait for the next frame's polish, so the document changes at most
  // once per frame however fast renderings arrive. Without a window there
  // are no frames: apply at once.
  m_applyPending = true;
  if (window()) {
    polish();
  } else {
    applySnapshot();
  }
}

void MarkdownViewController::componentComplete() {
  QQuickItem::componentComplete();
  QQmlEngine* engine = qmlEngine(this);
  if (engine && !engine->imageProvider(MarkdownMath::imageProviderId()))
    engine->addImageProvider(MarkdownMath::imageProviderId(), new FormulaImageProvider);
}

void MarkdownViewController::updatePolish() {
  followViewLayout();
  // Text is written at most once a frame. A polish asked for by the edit's
  // own effects (the card scrolls after the text it wrote, and the visible
  // area moves) comes within the same frame: it moves the window only, or
  // the frame would go on writing until all the text was written.
  if (m_applyPending) {
    applySnapshot();
  } else {
    updateWindow();
  }
}

void MarkdownViewController::itemChange(ItemChange change, const ItemChangeData& value) {
  QQuickItem::itemChange(change, value);
  // Taken out of its window (as the panel is when the program quits), the
  // view leaves what waits until it has a window again: writing the rest of
  // a long answer out at once held the quit up for minutes.
  if (change == ItemSceneChange && m_applyPending && value.window) polish();
}

void MarkdownViewController::applySnapshot() {
  m_applyPending = false;
  std::optional<MarkdownSnapshot> snapshot = m_worker->take();
  QTextDocument* doc = viewDocument();
  bool done = true;
  if (!snapshot) {
    if (doc) done = restyleNext(false);
  } else {
    const int lengthBefore = m_writer.length();
    QElapsedTimer clock;
    clock.start();
    const auto change = doc ? m_writer.apply(m_full, snapshot->segments) : std::nullopt;
    if (change) followWriteCost(clock.nsecsElapsed());
    // A long answer replaced by a short one: the heap sized for the long one
    // (here, on the rendering thread and on the render thread) is given back,
    // once the frames that follow have dropped what drew it. Without this the
    // freed pages stay resident (about 60 MB after a 1 MB answer). Every edit
    // until then puts the trim off: it holds malloc's locks for up to a second,
    // and the threads rendering and drawing the new answer would wait on them.
    if (lengthBefore > kLongDocument && m_writer.length() < lengthBefore / 4 && window()) {
      m_heapTrim.settle();
    } else if (window()) {
      m_heapTrim.putOff();
    }
    m_decorations.setDecorations(snapshot->decorations, &m_full, change ? change->position : -1);
    if (change) {
      ++m_updates;
      emit documentUpdated();
    }
    m_applied = snapshot->serial;
    if (doc) done = restyleNext(bool(change));
  }
  updateWindow();
  if (!done) {
    QMetaObject::invokeMethod(
        this,
        [this] {
          m_applyPending = true;
          polish();
        },
        Qt::QueuedConnection);
  } else if (m_applied == m_requested) {
    setRendered(true);
  }
}

// Text left to write, then rows whose format changed, are done a slice per
// frame (the writer's budgets), one of the two a frame; the view counts as
// rendered once none wait. False while some wait.
bool MarkdownViewController::restyleNext(bool wrote) {
  const auto writeNext = [&] {
    QElapsedTimer clock;
    clock.start();
    if (const auto change = m_writer.writeNext(m_full)) {
      followWriteCost(clock.nsecsElapsed());
      m_heapTrim.putOff();
      m_decorations.textChanged(&m_full, change->position);
      ++m_updates;
      emit documentUpdated();
    }
  };
  if (!window()) {
    while (!m_writer.written()) writeNext();
    while (!m_writer.restyle(m_full)) {
    }
    return true;
  }
  if (!m_writer.written() && !wrote) {
    writeNext();
    wrote = true;
  }
  return m_writer.written() && (wrote ? m_writer.restyled() : m_writer.restyle(m_full));
}

void MarkdownViewController::followWriteCost(qint64 ns) {
  // Laying out what a slice inserted costs more than inserting it, by a
  // factor that depends on the text (and a run is inserted whole): the next
  // slice gets the budget that would have made this one cost a slice's time.
  // Slices of 6 ms of insertion took 40 ms in all, in a row while a long
  // answer was written, and the GUI thread answered nothing else meanwhile.
  m_writeBudgetNs = std::clamp(m_writeBudgetNs * kSliceNs / std::max<qint64>(ns, 1), kSliceNs / 20, kSliceNs);
  m_writer.setWriteBudget(m_writeBudgetNs);
}

void MarkdownViewController::setRendered(bool rendered) {
  if (rendered == m_rendered) return;
  m_rendered = rendered;
  emit renderedChanged();
}
