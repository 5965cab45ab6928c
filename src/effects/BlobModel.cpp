#include "effects/BlobModel.h"

#include <QRandomGenerator>
#include <algorithm>
#include <cmath>

namespace {
// Blob springs as a physical system; the mass shrinks as the speed grows.
constexpr double kStiffness = 100;
constexpr double kDamping = 50;
constexpr double kMassAtSpeedOne = 10;
}  // namespace

BlobModel::BlobModel(QObject* parent)
    : QAbstractListModel(parent), m_random([] { return QRandomGenerator::global()->generateDouble(); }) {}

BlobModel::~BlobModel() = default;

int BlobModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant BlobModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= count()) return {};
  const Blob& b = blob(index.row());
  switch (role) {
    case ColorRole:
      return b.color;
    case CenterXRole:
      return b.center.x();
    case CenterYRole:
      return b.center.y();
    case RadiusXRole:
      return b.radius.x();
    case RadiusYRole:
      return b.radius.y();
    case OpacityRole:
      return b.opacity;
    default:
      return {};
  }
}

QHash<int, QByteArray> BlobModel::roleNames() const {
  return {{ColorRole, "blobColor"}, {CenterXRole, "centerX"}, {CenterYRole, "centerY"},
          {RadiusXRole, "radiusX"}, {RadiusYRole, "radiusY"}, {OpacityRole, "blobOpacity"}};
}

QVariantList BlobModel::colors() const {
  QVariantList list;
  for (const Blob& b : m_blobs) list.append(b.color);
  return list;
}

void BlobModel::setColors(const QVariantList& values) {
  std::vector<QColor> next;
  for (const QVariant& v : values) next.push_back(v.value<QColor>());
  const bool same = std::equal(next.begin(), next.end(), m_blobs.begin(), m_blobs.end(),
                               [](const QColor& c, const Blob& b) { return c == b.color; });
  if (same) return;

  const int kept = std::min(count(), static_cast<int>(next.size()));
  if (count() > kept) {
    beginRemoveRows({}, kept, count() - 1);
    m_blobs.resize(static_cast<size_t>(kept));
    endRemoveRows();
  }
  for (int i = 0; i < kept; ++i) m_blobs[static_cast<size_t>(i)].color = next[static_cast<size_t>(i)];
  if (kept > 0) emit dataChanged(index(0), index(kept - 1), {ColorRole});
  if (static_cast<int>(next.size()) > kept) {
    beginInsertRows({}, kept, static_cast<int>(next.size()) - 1);
    for (size_t i = static_cast<size_t>(kept); i < next.size(); ++i) {
      Blob b;
      b.color = next[i];
      b.center.setX(uniform(0, 1));
      b.center.setY(uniform(0, 1));
      b.radius = newRadius();
      m_blobs.push_back(b);
    }
    endInsertRows();
  }
  emit colorsChanged();
  restartTimers();
}

void BlobModel::setSpeed(qreal speed) {
  if (speed == m_speed) return;
  m_speed = speed;
  emit speedChanged();
  restartTimers();
}

void BlobModel::setRunning(bool running) {
  if (running == m_running) return;
  m_running = running;
  emit runningChanged();
  restartTimers();
}

void BlobModel::setSize(const QSizeF& size) {
  if (size == m_size) return;
  m_size = size;
  emit sizeChanged();
}

QtSpring BlobModel::spring() const {
  return m_speed > 0 ? SpringMotion::fromPhysics(kMassAtSpeedOne / m_speed, kStiffness, kDamping)
                     : QtSpring{};
}

void BlobModel::setRandomSource(RandomSource source) { m_random = std::move(source); }

QList<int> BlobModel::timerIntervals() const {
  QList<int> intervals;
  for (const auto& t : m_timers) intervals.append(t->interval());
  return intervals;
}

QPointF BlobModel::newRadius() {
  const double x = uniform(0.15, 0.75);
  const double aspect = m_size.width() / m_size.height();
  // A field with no size yet (or no height) stretches nothing.
  const double stretch = std::isfinite(aspect) ? std::max(1.0, aspect) : 1.0;
  return {x, x * uniform(0.25, 1.75) * stretch};
}

void BlobModel::move(int i) {
  if (i < 0 || i >= count() || m_speed <= 0) return;
  Blob& b = m_blobs[static_cast<size_t>(i)];
  b.center.setX(uniform(0, 1));
  b.center.setY(uniform(0, 1));
  b.radius = newRadius();
  b.opacity = uniform(0.5, 1);
  emit dataChanged(index(i), index(i), {CenterXRole, CenterYRole, RadiusXRole, RadiusYRole, OpacityRole});
  emit blobMoved(i);
}

double BlobModel::uniform(double low, double high) { return low + m_random() * (high - low); }

void BlobModel::restartTimers() {
  m_timers.clear();
  if (!m_running || m_speed <= 0) return;
  const qreal speed = m_speed;
  for (int i = 0; i < count(); ++i) {
    auto timer = std::make_unique<QTimer>();
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(static_cast<int>(std::lround(uniform(0.8 / speed, 1.2 / speed) * 1000)));
    connect(timer.get(), &QTimer::timeout, this, [this, i] { move(i); });
    timer->start();
    m_timers.push_back(std::move(timer));
  }
}
