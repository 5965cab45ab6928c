// The confetti scene's spawn rule and emission, with scripted random draws.
#include <QtTest>
#include <cmath>

#include "settings/ConfettiScene.h"

namespace {
// Used for the expected directions, where 5π/4 and 7π/4 are the two ends of the downward spread,
// and for rotation angles in radians.
constexpr double kPi = 3.14159265358979323846;

// Always draws one end of every range, or a fixed index.
class EndsRandom : public ConfettiRandom {
 public:
  // With high set, every uniform draw returns the top of its range; otherwise it returns the
  // bottom.
  EndsRandom(bool high, int index) : m_high(high), m_index(index) {}
  double uniform(double low, double high) override { return m_high ? high : low; }
  // The index is clamped to count - 1, so an index past the end picks the last choice: for count
  // 3, index 5 gives 2.
  int pick(int count) override { return std::min(m_index, count - 1); }

 private:
  bool m_high;
  int m_index;
};
}  // namespace

class ConfettiTest : public QObject {
  Q_OBJECT
 private slots:
  void spawnBounds_data();
  void spawnBounds();
  void motion();
  void emissionAndDraining();
  void noDurationEmitsNothing();
  void lowViewStartsAtItsBand();
};

// Each row fixes every draw at one end of its range, plus a choice index, and lists what
// spawnPiece must build from that for a 400 by 300 view.
void ConfettiTest::spawnBounds_data() {
  QTest::addColumn<bool>("high");
  QTest::addColumn<int>("index");
  QTest::addColumn<QColor>("color");
  QTest::addColumn<double>("width");
  QTest::addColumn<double>("height");
  QTest::addColumn<double>("speed");
  QTest::newRow("lowest draws") << false << 0 << QColor(0xff, 0x3b, 0x30) << 18.0 << 9.0 << 256.69;
  QTest::newRow("highest draws") << true << 2 << QColor(0x00, 0x7a, 0xff) << 25.0 << 7.5 << 380.73;
  // The middle index with high draws shows that the choice index and the range ends are
  // independent: colour and width change with the index, while direction and growth follow the
  // high ends.
  QTest::newRow("middle") << true << 1 << QColor(0xaf, 0x52, 0xde) << 22.0 << 8.8 << 326.59;
}

void ConfettiTest::spawnBounds() {
  QFETCH(bool, high);
  QFETCH(int, index);
  QFETCH(QColor, color);
  QFETCH(double, width);
  QFETCH(double, height);
  QFETCH(double, speed);
  ConfettiScene scene;
  scene.setRandom(std::make_unique<EndsRandom>(high, index));
  const ConfettiPiece p = scene.spawnPiece(QSizeF(400, 300), 0);
  QCOMPARE(p.color, color);
  QCOMPARE(p.width, width);
  QCOMPARE(p.height, height);
  // The expected speeds are rounded to two decimals, so speed is compared within 0.01 rather than
  // exactly.
  QVERIFY(std::abs(p.speed() - speed) < 0.01);
  // Downward, at most 45 degrees off the vertical.
  QCOMPARE(p.direction, high ? 7 * kPi / 4 : 5 * kPi / 4);
  // About -212 .. 612 across, 310 .. 360 up.
  QCOMPARE(p.start,
           high ? QPointF(400 + 0.7071067811865475 * 300, 360) : QPointF(-0.7071067811865475 * 300, 310));
  // Growth takes the low or high end of its range directly: 0.8 for low draws, 1.3 for high ones.
  QCOMPARE(p.growth, high ? 1.3 : 0.8);
  // The sign of every spin period follows the index and its size follows the range end. For
  // example, low draws with index 0 expect -0.3 on all three axes, and high draws with index 2
  // expect 4.0.
  for (double period : p.spinPeriods) QCOMPARE(period, index == 0 ? -(high ? 4.0 : 0.3) : (high ? 4.0 : 0.3));
}

// stateAt is static, so it depends only on the piece and the time. With born at 10 and t at 11.5,
// 1.5 s have passed.
void ConfettiTest::motion() {
  ConfettiPiece p;
  p.width = 18;
  p.direction = 3 * kPi / 2;  // straight down
  p.spinPeriods[0] = -2;
  p.spinPeriods[1] = 0.5;
  p.spinPeriods[2] = 4;
  p.growth = 1.2;
  p.start = QPointF(100, 350);
  p.born = 10;
  const ConfettiPieceState at = ConfettiScene::stateAt(p, 11.5);
  QVERIFY(std::abs(at.position.x() - 100) < 1e-9);
  // Direction 3π/2 gives no sideways motion, and y goes down by speed per second: 350 - 1.5 *
  // speed.
  QVERIFY(std::abs(at.position.y() - (350 - 1.5 * p.speed())) < 1e-9);
  // A period of -2 s: a quarter turn back after 0.5 s, and again 2 s later.
  QVERIFY(std::abs(ConfettiScene::stateAt(p, 10.5).rotation[0] + kPi / 2) < 1e-9);
  QVERIFY(std::abs(ConfettiScene::stateAt(p, 12.5).rotation[0] + kPi / 2) < 1e-9);
  QVERIFY(std::abs(at.rotation[1] - 0) < 1e-9);  // 1.5 s is three whole turns
  // With a 4 s period, 1.5 s is 1.5 / 4 of a turn, which is 3π/4 radians.
  QVERIFY(std::abs(at.rotation[2] - 1.5 / 4 * 2 * kPi) < 1e-9);
  // Grows by 1.2 each second.
  QVERIFY(std::abs(ConfettiScene::stateAt(p, 11).scale - 1.2) < 1e-9);
  QVERIFY(std::abs(ConfettiScene::stateAt(p, 12).scale - 1.44) < 1e-9);
  // Half a second past 1.2 lands on 1.32, the midpoint of 1.2 at 1 s and 1.44 at 2 s, and not on
  // 1.2 to the power 1.5.
  QVERIFY(std::abs(at.scale - 1.2 * 1.1) < 1e-9);
}

// Emission lasts 2 s, and frames are driven at 60 Hz until 2.5 s, so the scene is advanced for
// some time after emission stops.
void ConfettiTest::emissionAndDraining() {
  ConfettiScene scene;
  scene.emissionDuration = 2;
  const QSizeF size(400, 300);
  scene.start(0);
  double t = 0;
  for (; t < 2.5; t += 1.0 / 60) scene.advance(t, size);
  // 240 pieces in the 2 s of emission is 120 a second.
  QCOMPARE(scene.emittedCount(), 240);
  QVERIFY(!scene.isEmitting(t));
  for (const ConfettiPiece& p : scene.pieces()) {
    QVERIFY(p.start.y() >= 310 && p.start.y() <= 360);
    // These are the ±212.13 and 612.13 spawn edges of a 400 by 300 view, widened by one point.
    QVERIFY(p.start.x() >= -213 && p.start.x() <= 613);
  }
  // Every piece falls at least 182 points a second: gone within 2.3 s of its birth.
  for (; t < 4.5; t += 1.0 / 60) {
    // Each advance drops pieces that have passed removalDepth, so every piece still listed must be
    // above it.
    scene.advance(t, size);
    for (const ConfettiPiece& p : scene.pieces())
      QVERIFY(ConfettiScene::stateAt(p, t).position.y() >= ConfettiScene::removalDepth);
  }
  // By 4.5 s the last piece, born before 2 s, has had more than the 2.3 s any piece needs to
  // leave.
  QVERIFY(scene.pieces().isEmpty());
  // Draining only removes pieces; the emitted count stays at 240.
  QCOMPARE(scene.emittedCount(), 240);
}

// emissionDuration is left unset here, and a whole second of advancing still emits nothing.
void ConfettiTest::noDurationEmitsNothing() {
  ConfettiScene scene;
  scene.start(0);
  scene.advance(1, QSizeF(400, 300));
  QCOMPARE(scene.emittedCount(), 0);
}

void ConfettiTest::lowViewStartsAtItsBand() {
  ConfettiScene scene;
  scene.setRandom(std::make_unique<EndsRandom>(true, 0));
  // With a view 30 high, the high draw starts at y 40, not at the 360 a 300-high view gives.
  QCOMPARE(scene.spawnPiece(QSizeF(400, 30), 0).start.y(), 40.0);
}

QTEST_GUILESS_MAIN(ConfettiTest)
#include "tst_confetti.moc"
