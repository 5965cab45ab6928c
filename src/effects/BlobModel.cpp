/*
 * Runs a list model of drifting blobs. setColors keeps the blob list in step with the colours, and
 * restartTimers gives each blob its own randomised timer that calls move. move picks a new target
 * and starts the frame timer. frame turns the elapsed time into whole 16 ms steps, and step moves
 * each blob's five shown values toward its target on the spring, stopping the frame timer once all
 * of them are at rest. m_blobs and m_motion are parallel vectors and must always keep the same
 * length.
 */
#include "effects/BlobModel.h"

#include <QRandomGenerator>
#include <QVector4D>
#include <algorithm>
#include <cmath>

namespace {
// Blob springs as a physical system; the mass shrinks as the speed grows.
constexpr double kStiffness = 100;
constexpr double kDamping = 50;
// With fromPhysics(10 / speed, 100, 50), speed 1 gives w = sqrt(100 / 10) ≈ 3.16 rad/s, so a
// response of about 1.99 s and a damping fraction of 50 / (2 sqrt(1000)) ≈ 0.79; at speed 2 the
// mass is 5, the response about 1.41 s and the damping fraction about 1.12.
constexpr double kMassAtSpeedOne = 10;
}  // namespace

BlobModel::BlobModel(QObject* parent)
    : QAbstractListModel(parent), m_random([] { return QRandomGenerator::global()->generateDouble(); }) {
  // A precise timer keeps the 33 ms frame interval from being coarsened, since the step count is
  // taken from the elapsed clock anyway.
  m_frames.setTimerType(Qt::PreciseTimer);
  m_frames.setInterval(kFrameMs);
  connect(&m_frames, &QTimer::timeout, this, &BlobModel::frame);
}

BlobModel::~BlobModel() = default;

// A flat list: any valid parent has no children.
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
    case ShownCenterXRole:
    case ShownCenterYRole:
    case ShownRadiusXRole:
    case ShownRadiusYRole:
    case ShownOpacityRole:
      // The shown roles are consecutive in the enum and follow the order of targetsOf, so role
      // minus ShownCenterXRole indexes 0 to 4; ShownRadiusYRole, for example, reads x[3].
      // Reordering either one breaks this mapping.
      return m_motion[static_cast<size_t>(index.row())].x[static_cast<size_t>(role - ShownCenterXRole)];
    default:
      return {};
  }
}

QHash<int, QByteArray> BlobModel::roleNames() const {
  return {{ColorRole, "blobColor"},           {CenterXRole, "centerX"},
          {CenterYRole, "centerY"},           {RadiusXRole, "radiusX"},
          {RadiusYRole, "radiusY"},           {OpacityRole, "blobOpacity"},
          {ShownCenterXRole, "shownCenterX"}, {ShownCenterYRole, "shownCenterY"},
          {ShownRadiusXRole, "shownRadiusX"}, {ShownRadiusYRole, "shownRadiusY"},
          {ShownOpacityRole, "shownOpacity"}};
}

QVariantList BlobModel::colors() const {
  QVariantList list;
  for (const Blob& b : m_blobs) list.append(b.color);
  return list;
}

void BlobModel::setColors(const QVariantList& values) {
  std::vector<QColor> next;
  for (const QVariant& v : values) next.push_back(v.value<QColor>());
  // The four-iterator std::equal also requires equal lengths, so only an identical list returns
  // early, and in that case the timers are left running.
  const bool same = std::equal(next.begin(), next.end(), m_blobs.begin(), m_blobs.end(),
                               [](const QColor& c, const Blob& b) { return c == b.color; });
  if (same) return;

  // Example: with 3 blobs and 5 colours, kept is 3, rows 0 to 2 are recoloured and rows 3 to 4 are
  // inserted; with 5 blobs and 2 colours, rows 2 to 4 are removed.
  const int kept = std::min(count(), static_cast<int>(next.size()));
  if (count() > kept) {
    beginRemoveRows({}, kept, count() - 1);
    m_blobs.resize(static_cast<size_t>(kept));
    // Both vectors shrink together so that m_motion stays indexed like m_blobs.
    m_motion.resize(static_cast<size_t>(kept));
    endRemoveRows();
  }
  for (int i = 0; i < kept; ++i) m_blobs[static_cast<size_t>(i)].color = next[static_cast<size_t>(i)];
  if (kept > 0) emit dataChanged(index(0), index(kept - 1), {ColorRole});
  if (static_cast<int>(next.size()) > kept) {
    beginInsertRows({}, kept, static_cast<int>(next.size()) - 1);
    for (size_t i = static_cast<size_t>(kept); i < next.size(); ++i) {
      Blob b;
      b.color = next[i];
      // Draws are taken in a fixed order (centre x, centre y, then the radius draws), which tests
      // that supply their own sequence depend on; opacity stays at the Blob default of 1 until the
      // first move.
      b.center.setX(uniform(0, 1));
      b.center.setY(uniform(0, 1));
      b.radius = newRadius();
      m_blobs.push_back(b);
      // A new blob starts where it is headed.
      m_motion.push_back({targetsOf(b), {}});
    }
    endInsertRows();
  }
  emit colorsChanged();
  // shownColors and shownShapes change length whenever blobs are added or removed.
  emit shownChanged();
  // Every timer is rebuilt, so each lambda's captured index stays within the new count, and every
  // blob draws a fresh interval.
  restartTimers();
}

void BlobModel::setSpeed(qreal speed) {
  if (speed == m_speed) return;
  m_speed = speed;
  emit speedChanged();
  // spring() reads m_speed on each step, so blobs already moving take the new spring on the next
  // frame.
  restartTimers();
}

void BlobModel::setRunning(bool running) {
  if (running == m_running) return;
  m_running = running;
  emit runningChanged();
  // When stopping, restartTimers only clears the timers and returns, which destroys them.
  restartTimers();
  // Hidden blobs hold still and go on from there when shown again.
  if (!running) m_frames.stop();
  // On resume the frame timer restarts only if some blob is off its target; startFrames ignores
  // calls once the timer is active, and it resets the clock so the paused time is not replayed.
  for (size_t i = 0; running && i < m_blobs.size(); ++i)
    if (m_motion[i].x != targetsOf(m_blobs[i])) startFrames();
}

void BlobModel::setSize(const QSizeF& size) {
  if (size == m_size) return;
  m_size = size;
  emit sizeChanged();
}

QtSpring BlobModel::spring() const {
  // A speed of zero or less yields a zero spring, which step treats as an immediate jump to the
  // target.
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
  // A zero height gives infinity, and 0/0 gives NaN; both are caught just below.
  const double aspect = m_size.width() / m_size.height();
  // A field with no size yet (or no height) stretches nothing.
  const double stretch = std::isfinite(aspect) ? std::max(1.0, aspect) : 1.0;
  // Example: a field 800 wide and 200 high has stretch 4, so the y radius can reach 0.75 × 1.75 ×
  // 4 = 5.25 field heights.
  return {x, x * uniform(0.25, 1.75) * stretch};
}

void BlobModel::move(int i) {
  // move is public, so this guard also covers calls that arrive without timers, such as at zero
  // speed.
  if (i < 0 || i >= count() || m_speed <= 0) return;
  Blob& b = m_blobs[static_cast<size_t>(i)];
  b.center.setX(uniform(0, 1));
  b.center.setY(uniform(0, 1));
  b.radius = newRadius();
  b.opacity = uniform(0.5, 1);
  emit dataChanged(index(i), index(i), {CenterXRole, CenterYRole, RadiusXRole, RadiusYRole, OpacityRole});
  emit blobMoved(i);
  // Only the target moves here; the shown values follow frame by frame.
  startFrames();
}

std::array<double, 5> BlobModel::targetsOf(const Blob& b) {
  return {b.center.x(), b.center.y(), b.radius.x(), b.radius.y(), b.opacity};
}

void BlobModel::startFrames() {
  // Restarting an active timer would reset the clock and drop the milliseconds already carried.
  if (!m_running || m_frames.isActive()) return;
  m_clock.start();
  m_steppedTo = 0;
  m_frames.start();
}

void BlobModel::frame() {
  // Whole steps of 16 ms, the rest carried to the next frame, as SpringAnimation does.
  const qint64 now = m_clock.elapsed();
  // Example: from m_steppedTo 0, 33 ms elapsed gives 2 steps and m_steppedTo 32, carrying 1 ms; at
  // 66 ms, (66 - 32) / 16 gives 2 more and m_steppedTo 64. A frame that arrives less than 16 ms
  // after the last step gives 0 steps, and step returns at once.
  const int steps = static_cast<int>((now - m_steppedTo) / 16);
  m_steppedTo += steps * 16;
  step(steps);
}

void BlobModel::step(int steps) {
  if (steps <= 0) return;
  const QtSpring s = spring();
  const double h = SpringMotion::kStepSeconds;
  bool moving = false;
  bool stepped = false;
  for (size_t i = 0; i < m_blobs.size(); ++i) {
    const std::array<double, 5> to = targetsOf(m_blobs[i]);
    Motion& m = m_motion[i];
    // Blobs at rest send no dataChanged.
    if (m.x == to) continue;
    for (size_t k = 0; k < to.size(); ++k) {
      double& x = m.x[k];
      double& v = m.v[k];
      // With no spring a value jumps, as SpringAnimation's does.
      if (s.spring <= 0) x = to[k], v = 0;
      for (int n = 0; n < steps && x != to[k]; ++n) {
        // Unit mass, the same update SpringAnimation applies: the velocity changes first and the
        // position uses the new velocity.
        v += s.spring * (to[k] - x) - s.damping * v;
        x += h * v;
        // The approach is only asymptotic, so without this snap x would never equal the target and
        // the frame timer would never stop.
        if (std::abs(v) < kEpsilon && std::abs(to[k] - x) < kEpsilon) x = to[k], v = 0;
      }
    }
    moving = moving || m.x != to;
    stepped = true;
    const QModelIndex at = index(static_cast<int>(i));
    emit dataChanged(
        at, at, {ShownCenterXRole, ShownCenterYRole, ShownRadiusXRole, ShownRadiusYRole, ShownOpacityRole});
  }
  if (stepped) emit shownChanged();
  // Once every blob has settled, updates stop until the next move calls startFrames.
  if (!moving) m_frames.stop();
}

QVariantList BlobModel::shownShapes() const {
  QVariantList list;
  for (const Motion& m : m_motion)
    list.append(QVector4D(static_cast<float>(m.x[0]), static_cast<float>(m.x[1]), static_cast<float>(m.x[2]),
                          static_cast<float>(m.x[3])));
  return list;
}

QVariantList BlobModel::shownColors() const {
  QVariantList list;
  for (size_t i = 0; i < m_blobs.size(); ++i) {
    const QColor& c = m_blobs[i].color;
    list.append(
        QVector4D(c.redF(), c.greenF(), c.blueF(), static_cast<float>(c.alphaF() * m_motion[i].x[4])));
  }
  return list;
}

// The result falls in [low, high) when draws are below 1, as the global generator's are; a test
// source that returns 1 reaches high.
double BlobModel::uniform(double low, double high) { return low + m_random() * (high - low); }

void BlobModel::restartTimers() {
  // The timers have no QObject parent; destroying their unique_ptrs here stops and disconnects the
  // old ones.
  m_timers.clear();
  if (!m_running || m_speed <= 0) return;
  const qreal speed = m_speed;
  for (int i = 0; i < count(); ++i) {
    auto timer = std::make_unique<QTimer>();
    timer->setTimerType(Qt::PreciseTimer);
    // Speed 1 gives intervals of 800 to 1200 ms, and speed 2 gives 400 to 600 ms; each draw also
    // advances the random source.
    timer->setInterval(static_cast<int>(std::lround(uniform(0.8 / speed, 1.2 / speed) * 1000)));
    connect(timer.get(), &QTimer::timeout, this, [this, i] { move(i); });
    timer->start();
    m_timers.push_back(std::move(timer));
  }
}
