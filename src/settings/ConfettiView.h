#pragma once

#include <QtQml/qqmlregistration.h>

#include <QElapsedTimer>
#include <QQuickPaintedItem>
#include <QTimer>

#include "settings/ConfettiScene.h"

// Shows a confetti scene over its whole size on a transparent background.
// It takes no clicks, so whatever lies beneath stays usable. Emission starts
// when the view first has a size and is visible.
class ConfettiView : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(
      double emissionDuration READ emissionDuration WRITE setEmissionDuration NOTIFY emissionDurationChanged)
  Q_PROPERTY(int pieceCount READ pieceCount NOTIFY frameAdvanced)

 public:
  explicit ConfettiView(QQuickItem* parent = nullptr);

  double emissionDuration() const { return m_emissionDuration; }
  void setEmissionDuration(double seconds);
  int pieceCount() const { return int(m_scene.pieces().size()); }
  ConfettiScene& scene() { return m_scene; }

  void paint(QPainter* painter) override;

 signals:
  void emissionDurationChanged();
  void frameAdvanced();

 protected:
  void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
  void itemChange(ItemChange change, const ItemChangeData& value) override;
  void componentComplete() override;

 private:
  void startIfReady();
  void tick();
  double now() const { return double(m_clock.nsecsElapsed()) / 1e9; }

  double m_emissionDuration = 0;
  bool m_durationSet = false;
  ConfettiScene m_scene;
  QElapsedTimer m_clock;
  QTimer m_frames;
};
