#include "markdownview/MarkdownViewController.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QQuickWindow>
#include <QTextBlock>
#include <QTextDocument>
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
  QList<int> changed;
  for (int i = 0; i < std::min(before, after); ++i) {
    const bool reshaped = !m_decorations[i].sameShape(decorations[i]);
    m_decorations[i] = decorations[i];
    if (!reshaped && (changedFrom < 0 || decorations[i].end < changedFrom)) continue;
    const QRectF g = geometryOf(decorations[i], doc);
    if (!reshaped && g == m_geometry[i]) continue;
    m_geometry[i] = g;
    changed.append(i);
  }
  for (int i = before; i < after; ++i) {
    m_decorations.append(decorations[i]);
    m_geometry.append(geometryOf(decorations[i], doc));
  }
  if (after < before / 4) {
    // A long answer replaced by a short one gives its room back.
    m_decorations.squeeze();
    m_geometry.squeeze();
  }
  showNearVisibleArea(changed);
}

void MarkdownDecorationModel::relayout(QTextDocument* doc) {
  QList<int> changed;
  for (int i = 0; i < m_decorations.size(); ++i) {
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
  int last = int(m_decorations.size());
  if (m_visible.height() >= 0) {
    // A screen above and below as well, so scrolling finds its panels made.
    const qreal margin = std::max<qreal>(m_visible.height(), 200);
    const qreal top = m_visible.top() - margin;
    const qreal bottom = m_visible.bottom() + margin;
    // Decorations are in document order, so they go down the text.
    first = int(std::partition_point(m_geometry.cbegin(), m_geometry.cend(),
                                     [&](const QRectF& g) { return g.y() + g.height() < top; }) -
                m_geometry.cbegin());
    last = int(std::partition_point(m_geometry.cbegin() + first, m_geometry.cend(),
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
  m_writer.reset();
  emit documentChanged();
  styleChanged();
}

void MarkdownViewController::setText(const QString& text) {
  if (text.size() == m_text.size() && text == m_text) return;
  m_text = text;
  emit textChanged();
  // Text still streaming in puts a waiting heap trim off (see applySnapshot).
  m_heapTrim.putOff();
  requestRendering();
  if (m_text.endsWith(QLatin1Char('$'))) {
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
  QTextDocument* doc = m_document ? m_document->textDocument() : nullptr;
  if (!doc) return {};
  QAbstractTextDocumentLayout* layout = doc->documentLayout();
  // The document is one frame of blocks down the page; as the text item's
  // hit test, the point is in the first block whose text does not end above
  // it.
  const auto bottom = [&](const QTextBlock& b) {
    layout->blockBoundingRect(b);  // laid out
    return b.layout() ? b.layout()->position().y() + b.layout()->boundingRect().bottom() : 0.0;
  };
  int low = 0;
  int high = doc->blockCount() - 1;
  while (low < high) {
    const int mid = (low + high) / 2;
    if (bottom(doc->findBlockByNumber(mid)) < point.y()) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  const QTextBlock block = doc->findBlockByNumber(low);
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
  if (area == m_visibleArea) return;
  m_visibleArea = area;
  m_decorations.setVisibleArea(area);
  emit visibleAreaChanged();
}

void MarkdownViewController::relayoutDecorations() {
  m_decorations.relayout(m_document ? m_document->textDocument() : nullptr);
  updateTextBottom();
}

// Where the text item's drawn region ends: the last block with text, to the
// bottom of its lines (without the block's bottom margin).
void MarkdownViewController::updateTextBottom() {
  QTextDocument* doc = m_document ? m_document->textDocument() : nullptr;
  qreal bottom = 0;
  for (QTextBlock b = doc ? doc->lastBlock() : QTextBlock(); b.isValid(); b = b.previous()) {
    if (b.length() <= 1 || !b.layout()) continue;
    const QRectF block = doc->documentLayout()->blockBoundingRect(b);
    bottom = block.top() + b.layout()->boundingRect().bottom();
    break;
  }
  if (qFuzzyCompare(bottom + 1, m_textBottom + 1)) return;
  m_textBottom = bottom;
  emit textBottomChanged();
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

void MarkdownViewController::updatePolish() { applySnapshot(); }

void MarkdownViewController::itemChange(ItemChange change, const ItemChangeData& value) {
  QQuickItem::itemChange(change, value);
  if (change == ItemSceneChange && m_applyPending) {
    if (value.window) {
      polish();
    } else {
      applySnapshot();
    }
  }
}

void MarkdownViewController::applySnapshot() {
  m_applyPending = false;
  std::optional<MarkdownSnapshot> snapshot = m_worker->take();
  QTextDocument* doc = m_document ? m_document->textDocument() : nullptr;
  if (!snapshot) {
    if (doc) restyleNext(*doc, false);
    return;
  }
  const int lengthBefore = m_writer.length();
  const auto change = doc ? m_writer.apply(*doc, snapshot->segments) : std::nullopt;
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
  m_decorations.setDecorations(snapshot->decorations, doc, change ? change->position : -1);
  if (change) {
    ++m_updates;
    emit documentUpdated();
  }
  m_applied = snapshot->serial;
  if (doc) {
    restyleNext(*doc, bool(change));
  } else if (m_applied == m_requested) {
    setRendered(true);
  }
}

// Text left to write, then rows whose format changed, are done a slice per
// frame (the writer's budgets), one of the two a frame; the view counts as
// rendered once none wait.
void MarkdownViewController::restyleNext(QTextDocument& doc, bool wrote) {
  const auto writeNext = [&] {
    if (const auto change = m_writer.writeNext(doc)) {
      m_heapTrim.putOff();
      const QList<MarkdownDecoration> decorations = m_decorations.decorations();
      m_decorations.setDecorations(decorations, &doc, change->position);
      ++m_updates;
      emit documentUpdated();
    }
  };
  if (!window()) {
    while (!m_writer.written()) writeNext();
    while (!m_writer.restyle(doc)) {
    }
  } else {
    bool done = m_writer.written();
    if (!done && !wrote) {
      writeNext();
      wrote = true;
    }
    done = m_writer.written() && (wrote ? m_writer.restyled() : m_writer.restyle(doc));
    if (!done) {
      updateTextBottom();
      QMetaObject::invokeMethod(
          this,
          [this] {
            m_applyPending = true;
            polish();
          },
          Qt::QueuedConnection);
      return;
    }
  }
  updateTextBottom();
  if (m_applied == m_requested) setRendered(true);
}

void MarkdownViewController::setRendered(bool rendered) {
  if (rendered == m_rendered) return;
  m_rendered = rendered;
  emit renderedChanged();
}
