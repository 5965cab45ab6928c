/*
 * Drives a QML text item's document from Markdown. Each setter stores text or style and asks the
 * render worker for a new rendering. The worker's ready signal marks a snapshot as pending. That
 * snapshot is applied on polish, written into the document by MarkdownDocumentWriter, and copied
 * into the decoration model for code panels. rendered turns false on each request and true once
 * the snapshot carrying the latest request's serial is applied.
 */
#include "themes/MarkdownViewController.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QTextDocument>

#include "themes/MarkdownMath.h"
#include "themes/MarkdownRenderWorker.h"

namespace {
// The text item loads images by address, not from the document's own
// resources: formulas reach it through this provider.
class FormulaImageProvider : public QQuickImageProvider {
 public:
  FormulaImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}
  QImage requestImage(const QString& id, QSize* size, const QSize&) override {
    // The id is the formula's number as text: "7" asks MarkdownMath for image 7, and an id that is
    // not a number reads as 0.
    const QImage image = MarkdownMath::image(id.toInt());
    if (size) *size = image.size();
    return image;
  }
};
}  // namespace

QVariant MarkdownDecorationModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= m_decorations.size()) return {};
  const MarkdownDecoration& d = m_decorations[index.row()];
  switch (role) {
    case KindRole:
      return int(d.kind);
    case StartRole:
      return d.start;
    case EndRole:
      return d.end;
    case ColorRole:
      return QColor::fromRgba(d.color);
    default:
      return {};
  }
}

QHash<int, QByteArray> MarkdownDecorationModel::roleNames() const {
  return {{KindRole, "kind"}, {StartRole, "start"}, {EndRole, "end"}, {ColorRole, "color"}};
}

void MarkdownDecorationModel::setDecorations(const QList<MarkdownDecoration>& decorations) {
  // While an answer streams, only the last code panel grows: rows change
  // only when a decoration comes, goes or moves.
  const int before = int(m_decorations.size());
  const int after = int(decorations.size());
  // Shrinks first, so the loop below touches only the rows both lists share; going from 5 rows to
  // 3 removes rows 3 and 4.
  if (after < before) {
    beginRemoveRows({}, after, before - 1);
    m_decorations.resize(after);
    endRemoveRows();
  }
  for (int i = 0; i < std::min(before, after); ++i) {
    // Every row is overwritten in place, but views hear of it only when sameShape says the
    // decoration's shape differs.
    const bool moved = !m_decorations[i].sameShape(decorations[i]);
    m_decorations[i] = decorations[i];
    if (moved) emit dataChanged(index(i), index(i));
  }
  if (after > before) {
    beginInsertRows({}, before, after - 1);
    m_decorations.append(decorations.mid(before));
    endInsertRows();
  }
}

MarkdownViewController::MarkdownViewController(QQuickItem* parent)
    : QQuickItem(parent), m_tint(0x00, 0x7a, 0xff), m_worker(MarkdownRenderWorker::create()) {
  connect(m_worker, &MarkdownRenderWorker::ready, this, &MarkdownViewController::onReady, Qt::QueuedConnection);
  // A dollar at the very end waits for the next character to tell whether it
  // opens TeX; when none comes, it is shown as it stands.
  m_settle.setSingleShot(true);
  m_settle.setInterval(300);
  connect(&m_settle, &QTimer::timeout, this, [this] { requestRendering(true); });
}

MarkdownViewController::~MarkdownViewController() {
  // Disconnects first, so the worker, which lives on until deleteLater runs, cannot call back into
  // this object.
  disconnect(m_worker, nullptr, this, nullptr);
  m_worker->deleteLater();
}

MarkdownStyle MarkdownViewController::style() const {
  MarkdownStyle s;
  s.fonts = MarkdownStyle::fontsFrom(m_fontGroup);
  // An invalid tint set from QML falls back to the same blue the constructor starts with.
  s.inlineCodeTint = m_tint.isValid() ? m_tint : QColor(0x00, 0x7a, 0xff);
  s.dark = m_dark;
  const QString light = m_lightTheme.isEmpty() ? QStringLiteral("xcode") : m_lightTheme;
  const QString dark = m_darkTheme.isEmpty() ? QStringLiteral("monokai-sublime") : m_darkTheme;
  s.themeName = m_dark ? dark : light;
  return s;
}

void MarkdownViewController::setDocument(QQuickTextDocument* document) {
  if (m_document == document) return;
  m_document = document;
  if (m_document) {
    // Undo is off and the document is cleared, because the writer's record of the contents is
    // reset just below and it rewrites the document on every rendering.
    m_document->textDocument()->setUndoRedoEnabled(false);
    m_document->textDocument()->clear();
  }
  m_writer.reset();
  emit documentChanged();
  requestRendering();
}

void MarkdownViewController::setText(const QString& text) {
  if (text.size() == m_text.size() && text == m_text) return;
  m_text = text;
  emit textChanged();
  requestRendering();
  // A trailing dollar starts the 300 ms settle timer and any later text without one stops it, so
  // only a dollar left alone that long is rendered as settled.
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
  requestRendering();
}

void MarkdownViewController::setInlineCodeTint(const QColor& tint) {
  if (tint == m_tint) return;
  m_tint = tint;
  emit inlineCodeTintChanged();
  requestRendering();
}

void MarkdownViewController::setLightThemeName(const QString& name) {
  if (name == m_lightTheme) return;
  m_lightTheme = name;
  emit lightThemeNameChanged();
  requestRendering();
}

void MarkdownViewController::setDarkThemeName(const QString& name) {
  if (name == m_darkTheme) return;
  m_darkTheme = name;
  emit darkThemeNameChanged();
  requestRendering();
}

void MarkdownViewController::setDarkMode(bool dark) {
  if (dark == m_dark) return;
  m_dark = dark;
  emit darkModeChanged();
  requestRendering();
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
  return url.isValid() && (((scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
                            !url.host().isEmpty()) ||
                           scheme == QLatin1String("mailto"));
}

bool MarkdownViewController::openLink(const QString& link) const {
  const QUrl url(link, QUrl::StrictMode);
  return isOpenableLink(url) && QDesktopServices::openUrl(url);
}

void MarkdownViewController::requestRendering(bool settled) {
  // Keeps the worker's serial for this request, so applySnapshot can tell when the latest request
  // has been rendered.
  m_requested = m_worker->request(m_text, style(), settled);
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
  // Adds the provider only when the engine has none under this id, since several views may share
  // one engine.
  if (engine && !engine->imageProvider(MarkdownMath::imageProviderId()))
    engine->addImageProvider(MarkdownMath::imageProviderId(), new FormulaImageProvider);
}

void MarkdownViewController::updatePolish() { applySnapshot(); }

void MarkdownViewController::itemChange(ItemChange change, const ItemChangeData& value) {
  QQuickItem::itemChange(change, value);
  // A snapshot that arrived while the item had no window is applied through polish when the item
  // joins a window, or at once when it leaves one.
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
  if (!snapshot) return;
  // Only a real edit counts toward m_updates and emits documentUpdated; apply gives nothing when
  // the document already matches.
  if (m_document && m_writer.apply(*m_document->textDocument(), snapshot->segments)) {
    ++m_updates;
    emit documentUpdated();
  }
  m_decorations.setDecorations(snapshot->decorations);
  // An older snapshot is still shown, but rendered stays false until the snapshot with the latest
  // request's serial arrives.
  if (snapshot->serial == m_requested) setRendered(true);
}

void MarkdownViewController::setRendered(bool rendered) {
  if (rendered == m_rendered) return;
  m_rendered = rendered;
  emit renderedChanged();
}
