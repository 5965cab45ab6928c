#pragma once

#include <QColor>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QSizeF>
#include <memory>
#include <optional>

// The random draws of the confetti; tests hand in their own.
class ConfettiRandom {
 public:
  virtual ~ConfettiRandom() = default;
  // A value in [low, high], both ends possible.
  virtual double uniform(double low, double high);
  // An index in [0, count).
  virtual int pick(int count);
};

// One paper piece, as spawned.
struct ConfettiPiece {
  QColor color;
  double width = 0;
  double height = 0;
  double direction = 0;               // radians, scene coordinates (y up)
  double spinPeriods[3] = {1, 1, 1};  // seconds about x, y, z; negative turns the other way
  double growth = 1;                  // scale factor per second
  QPointF start;                      // scene coordinates, origin bottom left
  double born = 0;                    // scene time in seconds

  double speed() const;  // points per second
};

// Where a piece is and how it is turned and scaled at a moment.
struct ConfettiPieceState {
  QPointF position;    // scene coordinates
  double rotation[3];  // radians about x, y, z
  double scale;
};

// Falling confetti: from the moment it starts until `emissionDuration`
// seconds later it emits 120 pieces a second just above the top edge; each
// tumbles down at up to 45 degrees off the vertical and is removed once below
// -50. The scene runs on a clock its view advances.
class ConfettiScene : public QObject {
  Q_OBJECT
 public:
  static constexpr double emissionRate = 120;
  static constexpr double maxDirectionAngle = 0.7853981633974483;  // pi / 4
  static constexpr double removalDepth = -50;

  explicit ConfettiScene(QObject* parent = nullptr);
  ~ConfettiScene() override;

  std::optional<double> emissionDuration;
  const QList<QColor> colors;

  void setRandom(std::unique_ptr<ConfettiRandom> random);
  QColor randomColor();
  ConfettiPiece spawnPiece(QSizeF viewSize, double now);

  // Starts emitting at `now`; without an emission duration nothing is emitted.
  void start(double now);
  bool isEmitting(double now) const;
  // Moves the scene to `now`: emits the pieces due, drops those below -50.
  void advance(double now, QSizeF viewSize);
  const QList<ConfettiPiece>& pieces() const { return m_pieces; }
  int emittedCount() const { return m_emitted; }

  static ConfettiPieceState stateAt(const ConfettiPiece& piece, double now);

 private:
  std::unique_ptr<ConfettiRandom> m_random;
  QList<ConfettiPiece> m_pieces;
  std::optional<double> m_started;
  int m_emitted = 0;
};
