/*
 * Draws a ConfettiScene in a Qt Quick item. startIfReady waits until the component is complete, in
 * a window, visible and non-empty, then starts an elapsed clock at scene time 0 and a frame timer.
 * Each tick advances the scene to the clock's seconds and repaints, and paint maps each piece's
 * state from y-up scene coordinates into the item. The timer stops once emission is over and no
 * pieces remain; the clock stays valid, so the scene is never started a second time.
 */
#include "settings/ConfettiView.h"

#include <QPainter>
#include <QTransform>
#include <cmath>

namespace {
constexpr double kRadiansToDegrees = 57.29577951308232;
constexpr int kFrameMs = 16;  // about 60 frames a second
}  // namespace

ConfettiView::ConfettiView(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setFillColor(Qt::transparent);
  setAcceptedMouseButtons(Qt::NoButton);
  setAcceptHoverEvents(false);
  setAntialiasing(true);
  m_frames.setInterval(kFrameMs);
  m_frames.setTimerType(Qt::PreciseTimer);
  connect(&m_frames, &QTimer::timeout, this, &ConfettiView::tick);
}

void ConfettiView::setEmissionDuration(double seconds) {
  // The guard needs m_durationSet as well, so a first write of 0 still marks the duration as set.
  if (m_durationSet && m_emissionDuration == seconds) return;
  m_emissionDuration = seconds;
  m_durationSet = true;
  emit emissionDurationChanged();
}

void ConfettiView::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
  QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
  startIfReady();
}

void ConfettiView::itemChange(ItemChange change, const ItemChangeData& value) {
  QQuickPaintedItem::itemChange(change, value);
  if (change == ItemSceneChange || change == ItemVisibleHasChanged) startIfReady();
}

void ConfettiView::componentComplete() {
  QQuickPaintedItem::componentComplete();
  startIfReady();
}

void ConfettiView::startIfReady() {
  // The duration is read once, when the scene is first shown.
  if (m_clock.isValid() || !isComponentComplete() || !window() || !isVisible() || width() <= 0 ||
      height() <= 0)
    return;
  // An unset property leaves the scene's own emissionDuration as it is.
  if (m_durationSet) m_scene.emissionDuration = m_emissionDuration;
  m_clock.start();
  m_scene.start(0);
  m_frames.start();
}

void ConfettiView::tick() {
  const double t = now();
  m_scene.advance(t, size());
  // Once emission is over and the last piece has fallen out, nothing moves.
  if (!m_scene.isEmitting(t) && m_scene.pieces().isEmpty()) m_frames.stop();
  update();
  emit frameAdvanced();
}

void ConfettiView::paint(QPainter* painter) {
  const double t = now();
  const double h = height();
  painter->setPen(Qt::NoPen);
  for (const ConfettiPiece& piece : m_scene.pieces()) {
    const ConfettiPieceState state = ConfettiScene::stateAt(piece, t);
    // Scene coordinates grow upwards; the item's grow downwards.
    QTransform transform;
    // Flips y: a piece at scene y 50 in an item 400 high is drawn at item y 350.
    transform.translate(state.position.x(), h - state.position.y());
    transform.rotate(state.rotation[0] * kRadiansToDegrees, Qt::XAxis);
    transform.rotate(state.rotation[1] * kRadiansToDegrees, Qt::YAxis);
    // The z angle is negated because the y flip reverses the turning sense.
    transform.rotate(-state.rotation[2] * kRadiansToDegrees, Qt::ZAxis);
    transform.scale(state.scale, state.scale);
    painter->setTransform(transform);
    painter->setBrush(piece.color);
    // The rectangle is centred on the origin, so the rotations and the scale act about the piece's
    // centre.
    painter->drawRect(QRectF(-piece.width / 2, -piece.height / 2, piece.width, piece.height));
  }
}
