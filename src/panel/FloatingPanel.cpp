#include "panel/FloatingPanel.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainterPath>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QScreen>
#include <QStringList>
#include <QtMath>

#include "conversation/ConversationViewModel.h"
#include "local/ModelManager.h"
#include "panel/WindowMaterial.h"
#include "platform/Defaults.h"
#include "platform/Diagnostics.h"
#include "platform/X11Desktop.h"
#include "themes/ThemingEngine.h"

namespace {
const QUrl kChatViewUrl(QStringLiteral("qrc:/qt/qml/ChatNivolt/Panel/qml/ChatView.qml"));

// An item's effective opacity, its ancestors' included.
qreal effectiveOpacity(const QQuickItem* item) {
  qreal opacity = 1;
  for (; item; item = item->parentItem()) {
    if (!item->isVisible()) return 0;
    opacity *= item->opacity();
  }
  return opacity;
}
// With a compositor the shape takes in the cards' own shadow, and the
// compositor is asked to cast none: one that shadows a shaped window casts a
// box the size of the whole window, which shows dark around the cards. Without
// one the shape stays a pixel inside their edges, where the drawing is fully
// opaque.
constexpr qreal kShadowMargin = 8;
constexpr qreal kOpaqueInset = -1;

// Every visible item named "panelCard" under item, as drawn now; those under
// view are marked as its own.
void collectCards(QQuickItem* item, const QQuickItem* view, bool inView,
                  QList<FloatingPanel::CardOutline>& cards) {
  if (!item->isVisible() || item->opacity() <= 0) return;
  inView = inView || item == view;
  if (item->objectName() == QLatin1String("panelCard") && item->width() > 0 && item->height() > 0) {
    const qreal opacity = effectiveOpacity(item);
    if (opacity >= 0.05) {
      const QRectF drawn = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
      const qreal scale = drawn.width() / item->width();
      const QVariant fill = item->property("color");
      const qreal alpha = fill.canConvert<QColor>() ? fill.value<QColor>().alphaF() : 1;
      cards.append({drawn, item->property("radius").toReal() * scale, opacity * alpha, inView});
    }
  }
  const QList<QQuickItem*> children = item->childItems();
  for (QQuickItem* child : children) collectCards(child, view, inView, cards);
}

// The rounded outlines of the cards, grown by margin on every side.
QRegion cardsRegion(const QList<FloatingPanel::CardOutline>& cards, qreal margin) {
  QRegion shape;
  for (const FloatingPanel::CardOutline& card : cards) {
    const QRectF rect = card.rect.adjusted(-margin, -margin, margin, margin);
    const qreal radius = qMin(card.radius + margin, qMin(rect.width(), rect.height()) / 2);
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    shape += QRegion(path.toFillPolygon().toPolygon());
  }
  return shape;
}

}  // namespace

const QString& FloatingPanel::frameKey() {
  static const QString key = QStringLiteral("fennickChatBar");
  return key;
}

FloatingPanel::FloatingPanel(QWindow* parent) : QQuickWindow(parent) { setUpWindow(); }

FloatingPanel::FloatingPanel(QQmlEngine* engine, ThemingEngine* themingEngine, ModelManager* modelManager,
                             ConversationViewModel* conversationModel, QWindow* parent)
    : QQuickWindow(parent) {
  setUpWindow();
  loadChatView(engine, themingEngine, modelManager, conversationModel);
}

FloatingPanel::~FloatingPanel() {
  if (m_saveTimer.isActive()) saveFrame();
  delete m_chatView;
  delete m_ownEngine;
}

void FloatingPanel::setUpWindow() {
  setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint);
  setColor(Qt::transparent);
  QSurfaceFormat surface = format();
  surface.setAlphaBufferSize(8);
  setFormat(surface);
  resize(kWidth, kHeight);
  setMinimumWidth(kWidth);
  setMaximumWidth(kWidth);
  restoreFrame();

  m_saveTimer.setSingleShot(true);
  m_saveTimer.setInterval(400);
  connect(&m_saveTimer, &QTimer::timeout, this, &FloatingPanel::saveFrame);
  connect(this, &QWindow::activeChanged, this, &FloatingPanel::onActiveChanged);
  // Qt may tell the loss while the server still had the panel focused (its
  // news lags); the server's own FocusOut then settles it.
  m_focusWatch = std::make_unique<X11Desktop::FocusWatch>(
      this, [this] { m_hadFocus = true; },
      [this] { QMetaObject::invokeMethod(this, &FloatingPanel::onActiveChanged, Qt::QueuedConnection); });
  m_shadowDecline = std::make_unique<X11Desktop::ShadowDeclineWatch>(this);
  connect(this, &QQuickWindow::afterAnimating, this, &FloatingPanel::updateShape);
  // A compositor that stops while the panel shows would leave black where it
  // is see-through.
  connect(&X11Desktop::CompositingWatch::shared(), &X11Desktop::CompositingWatch::activeChanged, this,
          [this](bool active) {
            if (isVisible()) setCompositing(active);
          });
}

void FloatingPanel::loadChatView(QQmlEngine* engine, ThemingEngine* themingEngine, ModelManager* modelManager,
                                 ConversationViewModel* conversationModel) {
  if (!engine) engine = m_ownEngine = new QQmlEngine;
  if (!themingEngine) themingEngine = ThemingEngine::shared();
  engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
  QQmlComponent component(engine, kChatViewUrl);
  QObject* object = component.beginCreate(engine->rootContext());
  auto* item = qobject_cast<QQuickItem*>(object);
  if (!item) {
    printLine(QStringLiteral("The chat view could not be built: ") + component.errorString());
    delete object;
    return;
  }
  component.setInitialProperties(
      item, {{QStringLiteral("themeEngine"), QVariant::fromValue<QObject*>(themingEngine)},
             {QStringLiteral("modelManager"), QVariant::fromValue<QObject*>(modelManager)},
             {QStringLiteral("conversationModel"), QVariant::fromValue<QObject*>(conversationModel)}});
  item->setParentItem(contentItem());
  component.completeCreate();
  if (component.isError()) printLine(component.errorString());
  m_chatView = item;
  item->setWidth(width());
  item->setProperty("compositing", m_compositing);
  connect(item, SIGNAL(settingsRequested()), this, SIGNAL(settingsRequested()));
  connect(item, SIGNAL(quitRequested()), QCoreApplication::instance(), SLOT(quit()), Qt::QueuedConnection);
  connect(item, &QQuickItem::implicitHeightChanged, this, &FloatingPanel::fitToContent);
  connect(item, SIGNAL(fileImporterVisibleChanged()), this, SLOT(syncFileImporterVisible()));
  syncFileImporterVisible();
  fitToContent();
}

void FloatingPanel::syncFileImporterVisible() {
  if (m_chatView) setIsFileImporterVisible(m_chatView->property("fileImporterVisible").toBool());
}

void FloatingPanel::setIsFileImporterVisible(bool visible) {
  if (visible == m_isFileImporterVisible) return;
  m_isFileImporterVisible = visible;
  emit isFileImporterVisibleChanged();
}

void FloatingPanel::center() {
  QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  // Centred as the 500 by 300 panel; taller content grows downwards.
  const QRect area = screen->availableGeometry();
  setPosition(area.center().x() - kWidth / 2 + 1, area.center().y() - kHeight / 2 + 1);
}

void FloatingPanel::toggle(quint32 x11Timestamp) {
  if (isVisible())
    hide();
  else
    showAndFocus(x11Timestamp);
}

void FloatingPanel::showAndFocus(quint32 x11Timestamp) {
  show();
  raise();
  X11Desktop::activate(this, x11Timestamp);
}

bool FloatingPanel::startSystemMove() { return X11Desktop::startSystemMove(this); }

void FloatingPanel::keyPressEvent(QKeyEvent* event) {
  QQuickWindow::keyPressEvent(event);
  // Escape is the panel's cancel, unless an open menu took it.
  if (!event->isAccepted() && event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    hide();
    event->accept();
  }
}

void FloatingPanel::showEvent(QShowEvent* event) {
  // Before each map: the window manager dropped these states when the panel
  // was last withdrawn, and adds skip-taskbar to a tool window only if it likes.
  refreshCompositing();
  claimStates();
  m_statesToConfirm = true;
  // Armed again once this showing is mapped: until then a property change is
  // the window manager withdrawing the last one.
  m_reclaims = 0;
  m_hadFocus = false;
  m_focusWatch->mark();
  m_heapTrim.busy();
  WindowMaterial::shared().setBlurBehind(X11Desktop::requestBlurBehind(this));
  QQuickWindow::showEvent(event);
}

void FloatingPanel::exposeEvent(QExposeEvent* event) {
  QQuickWindow::exposeEvent(event);
  // Once mapped, asked of the window manager as well: one still busy
  // withdrawing the panel's last showing may have wiped the property.
  if (m_statesToConfirm && isExposed()) {
    m_statesToConfirm = false;
    m_reclaims = kReclaims;
    claimStates();
  }
}

bool FloatingPanel::nativeEvent(const QByteArray& eventType, void* message, qintptr* result) {
  // A window manager that took the window in while still withdrawing its
  // last showing writes its own states after the claim at the map, without
  // ours: claimed again then, a few times at most, so that a window manager
  // that keeps refusing one is not asked forever.
  if (m_reclaims > 0 && isVisible() && X11Desktop::isStateChange(eventType, message)) {
    --m_reclaims;
    claimStates();
  }
  return QQuickWindow::nativeEvent(eventType, message, result);
}

void FloatingPanel::claimStates() {
  // On every workspace, above the others, never on the taskbar or pager: one
  // request for all. Qt writes "above" only before the map, where a window
  // manager still withdrawing the last showing may wipe it.
  X11Desktop::putOnAllDesktops(this);
  X11Desktop::setStates(this,
                        {"_NET_WM_STATE_STICKY", "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR",
                         "_NET_WM_STATE_SKIP_PAGER"},
                        true);
  // On the window manager's frame too, which is new on every map.
  X11Desktop::declineCompositorShadow(this);
}

void FloatingPanel::hideEvent(QHideEvent* event) {
  QQuickWindow::hideEvent(event);
  // The panel spends most of its life hidden: give back what the scene graph
  // caches for drawing it, and the heap that frees, until it shows again.
  releaseResources();
  m_heapTrim.settle();
}

void FloatingPanel::resizeEvent(QResizeEvent* event) {
  QQuickWindow::resizeEvent(event);
  if (m_chatView) m_chatView->setWidth(width());
  if (isVisible()) m_saveTimer.start();
}

void FloatingPanel::moveEvent(QMoveEvent* event) {
  QQuickWindow::moveEvent(event);
  if (isVisible()) m_saveTimer.start();
}

void FloatingPanel::onActiveChanged() {
  if (isActive() && X11Desktop::hasInputFocus(this)) m_hadFocus = true;
  if (isActive() || !isVisible()) return;
  // Qt tells a loss of focus some time after the X server did: shown again
  // quickly, the panel hears of its last showing's loss before the window
  // manager has given it the keyboard. Off X11 Qt's word is all there is.
  if (!m_hadFocus && X11Desktop::isX11()) return;
  // A window manager moving the panel holds the keyboard until the move ends,
  // and the focus comes back then: the panel has not lost it.
  if (X11Desktop::hasInputFocus(this)) return;
  QWindow* now = QGuiApplication::focusWindow();
  const bool ownDialog = now && now->transientParent() == this;
  if (now && now != this && !ownDialog) resignMainWindow();
  if (isVisible()) resignKeyWindow();
}

void FloatingPanel::resignMainWindow() { hide(); }

void FloatingPanel::resignKeyWindow() {
  if (!m_isFileImporterVisible) hide();
}

void FloatingPanel::refreshCompositing() { setCompositing(X11Desktop::hasCompositingManager(this)); }

void FloatingPanel::setCompositing(bool compositing) {
  if (compositing == m_compositing) return;
  m_compositing = compositing;
  if (m_chatView) m_chatView->setProperty("compositing", compositing);
  emit compositingChanged();
  updateShape();
}

void FloatingPanel::fitToContent() {
  if (!m_chatView) return;
  const int wanted = qMax(1, qCeil(m_chatView->implicitHeight()));
  m_chatView->setHeight(wanted);
  // Never below the panel's own size, so the quick menu has room to open.
  if (qMax(wanted, kHeight) != height()) resize(kWidth, qMax(wanted, kHeight));
}

void FloatingPanel::updateShape() {
  // Every card of the chat view as drawn now, shake, flips and open menus
  // included. Clicks beside the cards reach the windows below.
  QList<CardOutline> cards;
  collectCards(contentItem(), m_chatView, false, cards);
  const qreal margin = m_compositing ? kShadowMargin : kOpaqueInset;
  if (cards == m_cards && margin == m_shapeMargin) return;
  m_cards = cards;
  m_shapeMargin = margin;
  castShadow();
  QRegion shape = cardsRegion(cards, margin);
  // An empty mask would show the whole window; a single pixel shows nothing visible.
  if (shape.isEmpty()) shape = QRegion(0, 0, 1, 1);
  if (shape == m_shape) return;
  m_shape = shape;
  setMask(shape);
}

void FloatingPanel::castShadow() {
  // The chat view's own cards cast its shadow where a compositor shows one;
  // an open menu draws its own edge.
  if (!m_chatView) return;
  QVariantList outlines;
  for (const CardOutline& card : std::as_const(m_cards)) {
    if (!m_compositing || !card.inView) continue;
    const QRectF rect = m_chatView->mapRectFromScene(card.rect);
    outlines << QVariantMap{
        {QStringLiteral("x"), rect.x()},         {QStringLiteral("y"), rect.y()},
        {QStringLiteral("width"), rect.width()}, {QStringLiteral("height"), rect.height()},
        {QStringLiteral("radius"), card.radius}, {QStringLiteral("opacity"), card.opacity}};
  }
  if (outlines == m_castOutlines) return;
  m_castOutlines = outlines;
  m_chatView->setProperty("cardOutlines", outlines);
}

void FloatingPanel::restoreFrame() {
  // "x y width height", as the frame was last left.
  const QStringList parts = Defaults::standard().string(frameKey(), QString()).split(QLatin1Char(' '));
  bool ok = parts.size() >= 2;
  const int x = ok ? parts.at(0).toInt(&ok) : 0;
  const int y = ok ? parts.at(1).toInt(&ok) : 0;
  if (ok && QGuiApplication::screenAt(QPoint(x + kWidth / 2, y + 10)))
    setPosition(x, y);
  else
    center();
}

void FloatingPanel::saveFrame() {
  m_saveTimer.stop();
  Defaults::standard().setString(frameKey(),
                                 QStringLiteral("%1 %2 %3 %4").arg(x()).arg(y()).arg(width()).arg(height()));
}
