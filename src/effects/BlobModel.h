#pragma once

#include <QtQml/qqmlregistration.h>

#include <QAbstractListModel>
#include <QColor>
#include <QElapsedTimer>
#include <QPointF>
#include <QSizeF>
#include <QTimer>
#include <QVariantList>
#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "effects/SpringMotion.h"

// The blobs of the animated gradient: one radial blob per colour, each drifting
// to a new random centre, radius and opacity on its own timer. Centres and radii
// are in unit coordinates of the field (0 to 1 across its width and height).
// Changing the colours recolours blobs in place, drops surplus ones from the end
// and adds missing ones. Timers run only while `running` is true and `speed` > 0,
// so a hidden panel costs nothing.
// What is drawn (the "shown" roles) follows each target on the spring that
// SpringAnimation would run, stepped here about 30 times a second: a running
// Qt Quick animation would ask for a frame as often as the window can draw one,
// which without vertical sync is hundreds of times a second.
class BlobModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QVariantList colors READ colors WRITE setColors NOTIFY colorsChanged)
  Q_PROPERTY(qreal speed READ speed WRITE setSpeed NOTIFY speedChanged)
  Q_PROPERTY(bool running READ running WRITE setRunning NOTIFY runningChanged)
  Q_PROPERTY(QSizeF size READ size WRITE setSize NOTIFY sizeChanged)
  Q_PROPERTY(qreal springConstant READ springConstant NOTIFY speedChanged)
  Q_PROPERTY(qreal springDamping READ springDamping NOTIFY speedChanged)
  // Where each blob is drawn now, for a shader: centre x, centre y, radius x,
  // radius y as vector4d, and its colour as vector4d (r, g, b, alpha times the
  // shown opacity), in blob order.
  Q_PROPERTY(QVariantList shownShapes READ shownShapes NOTIFY shownChanged)
  Q_PROPERTY(QVariantList shownColors READ shownColors NOTIFY shownChanged)

 public:
  enum Role {
    ColorRole = Qt::UserRole + 1,
    CenterXRole,
    CenterYRole,
    RadiusXRole,
    RadiusYRole,
    OpacityRole,
    ShownCenterXRole,
    ShownCenterYRole,
    ShownRadiusXRole,
    ShownRadiusYRole,
    ShownOpacityRole
  };

  // Where a blob is headed.
  struct Blob {
    QColor color;
    QPointF center;
    QPointF radius;  // half-axes of the ellipse
    qreal opacity = 1;
  };

  // The milliseconds between two updates of the shown blobs.
  static constexpr int kFrameMs = 33;
  // Stops a spring once position and velocity are this close to rest.
  static constexpr double kEpsilon = 0.0005;

  // Uniform draws in [0, 1]; tests pass their own sequence.
  using RandomSource = std::function<double()>;

  explicit BlobModel(QObject* parent = nullptr);
  ~BlobModel() override;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  QVariantList colors() const;
  void setColors(const QVariantList& colors);
  qreal speed() const { return m_speed; }
  void setSpeed(qreal speed);
  bool running() const { return m_running; }
  void setRunning(bool running);
  QSizeF size() const { return m_size; }
  void setSize(const QSizeF& size);
  // The spring each blob follows: mass 10 / speed, stiffness 100, damping 50.
  qreal springConstant() const { return spring().spring; }
  qreal springDamping() const { return spring().damping; }

  void setRandomSource(RandomSource source);
  const Blob& blob(int index) const { return m_blobs.at(static_cast<size_t>(index)); }
  int count() const { return static_cast<int>(m_blobs.size()); }
  // Interval of each running timer in milliseconds, in blob order; empty when stopped.
  QList<int> timerIntervals() const;

  // The shown centre x, centre y, radius x, radius y and opacity of a blob.
  std::array<double, 5> shown(int index) const { return m_motion.at(static_cast<size_t>(index)).x; }
  QVariantList shownShapes() const;
  QVariantList shownColors() const;
  // Whether the shown blobs are still on their way (and updated every kFrameMs).
  bool moving() const { return m_frames.isActive(); }
  // Advances every shown blob by `steps` of SpringAnimation's 16 ms.
  void step(int steps);

  // A fresh radius: x in [0.15, 0.75], y = x * [0.25, 1.75] * max(1, width / height).
  QPointF newRadius();
  // Sends one blob to a new random centre, radius and opacity.
  void move(int index);

 signals:
  void colorsChanged();
  void speedChanged();
  void runningChanged();
  void sizeChanged();
  void blobMoved(int index);
  void shownChanged();

 private:
  // Each of the five shown values and its velocity.
  struct Motion {
    std::array<double, 5> x{};
    std::array<double, 5> v{};
  };

  QtSpring spring() const;
  static std::array<double, 5> targetsOf(const Blob& b);
  void startFrames();
  void frame();
  double uniform(double low, double high);
  void restartTimers();

  std::vector<Blob> m_blobs;
  std::vector<std::unique_ptr<QTimer>> m_timers;
  qreal m_speed = 0;
  bool m_running = false;
  QSizeF m_size;
  RandomSource m_random;
  std::vector<Motion> m_motion;
  QTimer m_frames;
  QElapsedTimer m_clock;
  qint64 m_steppedTo = 0;  // ms on m_clock the springs have reached
};
