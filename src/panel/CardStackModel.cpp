/*
 * Works out each card's offset, scale, opacity and depth from position() and the selected card. A
 * change of count, selection or height republishes every row as a Motion, which spring() turns
 * into spring parameters for the view. flip sets a drag, publishes Flip and starts a 200 ms
 * single-shot timer. When the timer fires, snap settles back or onto the neighbouring card and
 * animating is cleared.
 */
#include "panel/CardStackModel.h"

#include <QtMath>
#include <algorithm>
#include <cmath>

namespace {
constexpr qreal kFlipDrag = 0.4;
constexpr qreal kSnapThreshold = 0.3;
constexpr int kSnapDelayMs = 200;
}  // namespace

CardStackModel::CardStackModel(QObject* parent) : QAbstractListModel(parent) {
  m_snapTimer.setSingleShot(true);
  m_snapTimer.setInterval(kSnapDelayMs);
  connect(&m_snapTimer, &QTimer::timeout, this, [this] {
    snap();
    setAnimating(false);
  });
}

int CardStackModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_count; }

QVariant CardStackModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= m_count) return {};
  const Geometry g = geometry(index.row());
  switch (role) {
    case OffsetYRole:
      return g.offsetY;
    case ScaleRole:
      return g.scale;
    case OpacityRole:
      return g.opacity;
    case DepthRole:
      return g.depth;
    default:
      return {};
  }
}

QHash<int, QByteArray> CardStackModel::roleNames() const {
  return {
      {OffsetYRole, "offsetY"}, {ScaleRole, "cardScale"}, {OpacityRole, "cardOpacity"}, {DepthRole, "depth"}};
}

void CardStackModel::setCount(int count) {
  // A negative count is taken as an empty stack.
  count = std::max(0, count);
  if (count == m_count) return;
  beginResetModel();
  m_count = count;
  endResetModel();
  emit countChanged();
  publish(Instant);
}

void CardStackModel::setSelectedIndex(int index) {
  if (index == m_selected) return;
  m_selected = index;
  publish(Instant);
  emit selectedIndexChanged();
}

void CardStackModel::setContainerHeight(qreal height) {
  // qFuzzyCompare is unreliable near zero, so both heights are shifted by 1 before comparing.
  if (qFuzzyCompare(height + 1, m_height + 1)) return;
  m_height = height;
  emit containerHeightChanged();
  publish(Instant);
}

CardStackModel::Geometry CardStackModel::geometry(int index) const {
  const qreal p = position();
  const qreal distance = std::abs(p - index);
  Geometry g;
  // For example, with a height of 500, p 1 and index 3: offsetY is 100, distance 2, scale 0.8,
  // opacity clamped from -1 to 0, and depth -2.
  g.offsetY = (index - p) * (m_height / 10);
  // The front card swings out further while the stack is between two cards.
  if (index == m_selected && p > 0 && p < m_count - 1) g.offsetY *= std::abs(25 * std::sin(M_PI * p));
  g.scale = 1 - 0.1 * distance;
  g.opacity = std::clamp(1 - distance, 0.0, 1.0);
  g.depth = -distance;
  return g;
}

QtSpring CardStackModel::spring() const {
  switch (m_motion) {
    // Instant and Flip fall to the default spring.
    case SettleBack:
      return SpringMotion::fromResponse(0.5, 0.7);
    case SettleNext:
      return SpringMotion::fromResponse(0.25, 1.0);
    default:
      return {};
  }
}

void CardStackModel::flip() {
  // A flip while one is under way is ignored until the timer's snap clears animating.
  if (m_animating) return;
  setAnimating(true);
  // From the last card the flip goes back, from any other forwards.
  m_drag = m_count == m_selected + 1 ? -kFlipDrag : kFlipDrag;
  publish(Flip);
  m_snapTimer.start();
}

void CardStackModel::snap() {
  // A drag below 0.3 either way returns to the selected card. flip's 0.4 always passes this, so a
  // flip always moves.
  if (std::abs(m_drag) < kSnapThreshold) {
    m_drag = 0;
    publish(SettleBack);
    return;
  }
  const int direction = m_drag < 0 ? -1 : 1;
  // The clamp keeps the new selection within [0, count - 1]. With no cards it stays 0.
  const int next = std::clamp(m_selected + direction, 0, std::max(0, m_count - 1));
  const bool changed = next != m_selected;
  m_selected = next;
  m_drag = 0;
  publish(SettleNext);
  if (changed) emit selectedIndexChanged();
}

void CardStackModel::publish(Motion motion) {
  m_motion = motion;
  // With no cards, index(m_count - 1) would be invalid, so only moved is emitted.
  if (m_count > 0) emit dataChanged(index(0), index(m_count - 1));
  emit moved();
}

void CardStackModel::setAnimating(bool animating) {
  if (animating == m_animating) return;
  m_animating = animating;
  emit animatingChanged();
}
