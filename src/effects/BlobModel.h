#pragma once

#include <QtQml/qqmlregistration.h>

#include <QAbstractListModel>
#include <QColor>
#include <QPointF>
#include <QSizeF>
#include <QTimer>
#include <QVariantList>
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
class BlobModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QVariantList colors READ colors WRITE setColors NOTIFY colorsChanged)
  Q_PROPERTY(qreal speed READ speed WRITE setSpeed NOTIFY speedChanged)
  Q_PROPERTY(bool running READ running WRITE setRunning NOTIFY runningChanged)
  Q_PROPERTY(QSizeF size READ size WRITE setSize NOTIFY sizeChanged)
  Q_PROPERTY(qreal springConstant READ springConstant NOTIFY speedChanged)
  Q_PROPERTY(qreal springDamping READ springDamping NOTIFY speedChanged)

 public:
  enum Role { ColorRole = Qt::UserRole + 1, CenterXRole, CenterYRole, RadiusXRole, RadiusYRole, OpacityRole };

  struct Blob {
    QColor color;
    QPointF center;
    QPointF radius;  // half-axes of the ellipse
    qreal opacity = 1;
  };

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

 private:
  QtSpring spring() const;
  double uniform(double low, double high);
  void restartTimers();

  std::vector<Blob> m_blobs;
  std::vector<std::unique_ptr<QTimer>> m_timers;
  qreal m_speed = 0;
  bool m_running = false;
  QSizeF m_size;
  RandomSource m_random;
};
