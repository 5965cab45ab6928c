#include "themes/MarkdownViewController.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QTextDocument>

#include "themes/MarkdownRenderWorker.h"

QVariant MarkdownCodeBlockModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= m_blocks.size() || role != PositionRole) return {};
  return m_blocks[index.row()].position;
}

void MarkdownCodeBlockModel::setBlocks(const QList<MarkdownCodeBlock>& blocks) {
  // While an answer streams, only the last block's code grows: rows change
  // only when a block comes, goes or moves.
  const int before = int(m_blocks.size());
  const int after = int(blocks.size());
  if (after < before) {
    beginRemoveRows({}, after, before - 1);
    m_blocks.resize(after);
    endRemoveRows();
  }
  for (int i = 0; i < std::min(before, after); ++i) {
    const bool moved = m_blocks[i].position != blocks[i].position;
    m_blocks[i] = blocks[i];
    if (moved) emit dataChanged(index(i), index(i), {PositionRole});
  }
  if (after > before) {
    beginInsertRows({}, before, after - 1);
    m_blocks.append(blocks.mid(before));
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
  return s;
}

void MarkdownViewController::setDocument(QQuickTextDocument* document) {
  if (m_document == document) return;
  m_document = document;
  if (m_document) {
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
  if (index < 0 || index >= m_codeBlocks.blocks().size()) return;
  QGuiApplication::clipboard()->setText(m_codeBlocks.blocks()[index].code);
}

QString MarkdownViewController::code(int index) const {
  if (index < 0 || index >= m_codeBlocks.blocks().size()) return {};
  return m_codeBlocks.blocks()[index].code;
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
  if (!snapshot) return;
  if (m_document && m_writer.apply(*m_document->textDocument(), snapshot->segments)) {
    ++m_updates;
    emit documentUpdated();
  }
  m_codeBlocks.setBlocks(snapshot->codeBlocks);
  if (snapshot->serial == m_requested) setRendered(true);
}

void MarkdownViewController::setRendered(bool rendered) {
  if (rendered == m_rendered) return;
  m_rendered = rendered;
  emit renderedChanged();
}
