// The card stack's layout, flip and snap, driven without a window.
#include <QSignalSpy>
#include <QtTest>
#include <cmath>

#include "panel/CardStackModel.h"

// Slots run in declaration order, and each one builds its own model. Tests that wait for an
// animation use QTRY_VERIFY, which spins the event loop until the model's timers have settled it.
class CardStackModelTest : public QObject {
  Q_OBJECT
 private slots:
  void geometry_data();
  void geometry();
  void flipSwapsTheFrontCard_data();
  void flipSwapsTheFrontCard();
  void secondFlipWithinTheWindowIsIgnored();
  void singleCardBounces();
  void snapBelowThresholdSettlesBack();
  void outsideSelectionJumps();
};

namespace {
// Height of the stack's container. One tenth of it, 30, is the gap between neighbouring cards at
// rest: the card behind sits at 30 and the one two away at 60.
constexpr qreal kHeight = 300;

// The four numbers geometry(card) returns for one card. compareGeometry checks them against these.
struct Expected {
  qreal offsetY, scale, opacity, depth;
};

// Positions the stack at selectedIndex + drag by flipping and reading before the snap.
void placeAt(CardStackModel& m, int count, int selected, bool flipped) {
  // The order is count, selection, height, then flip. flip() moves the drag 0.4 of the way at
  // once, so geometry read straight after it shows the mid-flip state. From card 0 the position
  // becomes 0.4; from card 1 of two it becomes 0.6.
  m.setCount(count);
  m.setSelectedIndex(selected);
  m.setContainerHeight(kHeight);
  if (flipped) m.flip();
}

void compareGeometry(const CardStackModel& m, int card, const Expected& e) {
  const auto g = m.geometry(card);
  // The offset is allowed half a pixel, since swing comes from a sine. Scale, opacity and depth
  // must match to 1e-9.
  QVERIFY2(std::abs(g.offsetY - e.offsetY) < 0.5, qPrintable(QStringLiteral("offset %1").arg(g.offsetY)));
  QVERIFY2(std::abs(g.scale - e.scale) < 1e-9, qPrintable(QStringLiteral("scale %1").arg(g.scale)));
  QVERIFY2(std::abs(g.opacity - e.opacity) < 1e-9, qPrintable(QStringLiteral("opacity %1").arg(g.opacity)));
  QVERIFY2(std::abs(g.depth - e.depth) < 1e-9, qPrintable(QStringLiteral("depth %1").arg(g.depth)));
  // The view reads the same numbers through the model's roles.
  const QModelIndex i = m.index(card);
  // The roles must carry the very values geometry() returns; only offset and opacity are checked
  // this way.
  QCOMPARE(m.data(i, CardStackModel::OffsetYRole).toDouble(), g.offsetY);
  QCOMPARE(m.data(i, CardStackModel::OpacityRole).toDouble(), g.opacity);
}
}  // namespace

void CardStackModelTest::geometry_data() {
  QTest::addColumn<int>("count");
  QTest::addColumn<int>("selected");
  QTest::addColumn<bool>("flipped");
  QTest::addColumn<qreal>("position");
  QTest::addColumn<int>("card");
  QTest::addColumn<qreal>("offsetY");
  QTest::addColumn<qreal>("scale");
  QTest::addColumn<qreal>("opacity");
  QTest::addColumn<qreal>("depth");

  // 0.4 * 30 * 25 * sin(0.4 pi) = 285.3, about 0.95 of the height.
  const qreal swing = 0.4 * (kHeight / 10) * 25 * std::sin(0.4 * M_PI);
  // At position 0, card 0 is in front with scale 1, opacity 1 and depth 0.
  QTest::newRow("p=0 front card") << 2 << 0 << false << 0.0 << 0 << 0.0 << 1.0 << 1.0 << 0.0;
  // One card behind: offset 30, scale 0.9, opacity 0, depth -1.
  QTest::newRow("p=0 card behind") << 2 << 0 << false << 0.0 << 1 << 30.0 << 0.9 << 0.0 << -1.0;
  // The rows fit distance d from the position: scale 1 - 0.1d, opacity 1 - d (0 from d = 1 on),
  // depth -d. At 0.4 the front card is lifted by -swing and has scale 0.96 and opacity 0.6.
  QTest::newRow("p=0.4 front card lifted") << 2 << 0 << true << 0.4 << 0 << -swing << 0.96 << 0.6 << -0.4;
  // Card 1 is 0.6 away: offset 0.6 * 30 = 18, scale 0.94, opacity 0.4, depth -0.6.
  QTest::newRow("p=0.4 other card shows") << 2 << 0 << true << 0.4 << 1 << 18.0 << 0.94 << 0.4 << -0.6;
  // Flipping back from card 1 puts the position at 0.6, and the front card moves down by swing
  // instead of up.
  QTest::newRow("p=0.6 front card lowered") << 2 << 1 << true << 0.6 << 1 << swing << 0.96 << 0.6 << -0.4;
  QTest::newRow("p=0.6 other card") << 2 << 1 << true << 0.6 << 0 << -18.0 << 0.94 << 0.4 << -0.6;
  // Three cards at rest on the middle one: neighbours one tenth away each side.
  QTest::newRow("p=1 of 3, card above") << 3 << 1 << false << 1.0 << 0 << -30.0 << 0.9 << 0.0 << -1.0;
  QTest::newRow("p=1 of 3, card below") << 3 << 1 << false << 1.0 << 2 << 30.0 << 0.9 << 0.0 << -1.0;
  // Two away gives offset 60 and scale 0.8, and the card stays fully transparent.
  QTest::newRow("p=0 of 3, two away stays hidden")
      << 3 << 0 << false << 0.0 << 2 << 60.0 << 0.8 << 0.0 << -2.0;
}

void CardStackModelTest::geometry() {
  QFETCH(int, count);
  QFETCH(int, selected);
  QFETCH(bool, flipped);
  QFETCH(qreal, position);
  QFETCH(int, card);
  QFETCH(qreal, offsetY);
  QFETCH(qreal, scale);
  QFETCH(qreal, opacity);
  QFETCH(qreal, depth);
  CardStackModel m;
  placeAt(m, count, selected, flipped);
  // The position is checked first, so a wrong placing fails here rather than in the geometry.
  QVERIFY(std::abs(m.position() - position) < 1e-9);
  compareGeometry(m, card, {offsetY, scale, opacity, depth});
}

void CardStackModelTest::flipSwapsTheFrontCard_data() {
  QTest::addColumn<int>("from");
  QTest::addColumn<int>("to");
  QTest::newRow("first forwards") << 0 << 1;
  QTest::newRow("last backwards") << 1 << 0;
}

// The selection changes only when the animation ends, with one signal. The motion goes from Flip
// to SettleNext and the drag returns to 0. With two cards, a flip from the last card goes back to
// card 0.
void CardStackModelTest::flipSwapsTheFrontCard() {
  QFETCH(int, from);
  QFETCH(int, to);
  CardStackModel m;
  placeAt(m, 2, from, false);
  QSignalSpy selected(&m, &CardStackModel::selectedIndexChanged);
  m.flip();
  QVERIFY(m.isAnimating());
  QCOMPARE(m.motion(), CardStackModel::Flip);
  QCOMPARE(m.selectedIndex(), from);
  QTRY_VERIFY(!m.isAnimating());
  QCOMPARE(m.selectedIndex(), to);
  QCOMPARE(selected.count(), 1);
  QCOMPARE(m.dragProgress(), 0.0);
  QCOMPARE(m.motion(), CardStackModel::SettleNext);
  // At rest again on the new card.
  compareGeometry(m, to, {0, 1, 1, 0});
}

void CardStackModelTest::secondFlipWithinTheWindowIsIgnored() {
  CardStackModel m;
  placeAt(m, 2, 0, false);
  QSignalSpy selected(&m, &CardStackModel::selectedIndexChanged);
  QElapsedTimer clock;
  clock.start();
  m.flip();
  QTest::qWait(100);
  // The elapsed check allows 10 ms of timer slack. One signal and card 1 show that the second flip
  // changed nothing.
  m.flip();  // within the 0.2 s of the first
  QTRY_VERIFY(!m.isAnimating());
  QVERIFY2(clock.elapsed() >= 190, "the snap waits 0.2 s");
  QCOMPARE(m.selectedIndex(), 1);
  QCOMPARE(selected.count(), 1);
  // Once settled, the next flip goes back.
  m.flip();
  QTRY_VERIFY(!m.isAnimating());
  QCOMPARE(m.selectedIndex(), 0);
}

void CardStackModelTest::singleCardBounces() {
  CardStackModel m;
  placeAt(m, 1, 0, false);
  QSignalSpy selected(&m, &CardStackModel::selectedIndexChanged);
  // One card has nowhere to go, so the drag turns negative instead of reaching toward a neighbour.
  m.flip();
  QCOMPARE(m.dragProgress(), -0.4);
  // Below 0 the front card is not swung out: shifted by 0.4 tenths of the height.
  compareGeometry(m, 0, {0.4 * kHeight / 10, 0.96, 0.6, -0.4});
  QTRY_VERIFY(!m.isAnimating());
  QCOMPARE(m.selectedIndex(), 0);
  QCOMPARE(selected.count(), 0);
  QCOMPARE(m.dragProgress(), 0.0);
  compareGeometry(m, 0, {0, 1, 1, 0});
}

void CardStackModelTest::snapBelowThresholdSettlesBack() {
  // An unmeasured stack: every offset is 0 whatever the position.
  CardStackModel m;
  // setContainerHeight is never called.
  m.setCount(2);
  m.flip();
  QCOMPARE(m.geometry(0).offsetY, 0.0);
  QCOMPARE(m.geometry(1).offsetY, 0.0);
  QTRY_VERIFY(!m.isAnimating());
  // A snap with no drag keeps the card and uses the softer spring.
  m.snap();
  // The earlier flip settled on card 1, and snap() with no drag keeps it there.
  QCOMPARE(m.selectedIndex(), 1);
  QCOMPARE(m.motion(), CardStackModel::SettleBack);
  QVERIFY(m.springConstant() > 0 && m.springDamping() > 0);
}

void CardStackModelTest::outsideSelectionJumps() {
  CardStackModel m;
  placeAt(m, 2, 0, false);
  QSignalSpy moved(&m, &CardStackModel::moved);
  // A change from outside while at rest emits moved once and places the card without animating, so
  // its geometry is already at rest.
  m.setSelectedIndex(1);
  QCOMPARE(moved.count(), 1);
  QCOMPARE(m.motion(), CardStackModel::Instant);
  compareGeometry(m, 1, {0, 1, 1, 0});
}

// A core application without windows is enough for the model's timers and signals.
QTEST_GUILESS_MAIN(CardStackModelTest)
#include "tst_cardstackmodel.moc"
