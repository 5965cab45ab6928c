// The blobs of the animated gradient: colours, random draws, timers.
#include <QSignalSpy>
#include <QtTest>
#include <array>
#include <deque>

#include "effects/BlobModel.h"

namespace {
// Hands out scripted uniform draws, then 0.5; counts what was drawn.
struct Script {
  std::deque<double> next;
  int drawn = 0;
  BlobModel::RandomSource source() {
    return [this] {
      ++drawn;
      if (next.empty()) return 0.5;
      const double v = next.front();
      next.pop_front();
      return v;
    };
  }
};

QVariantList colours(const QStringList& names) {
  QVariantList list;
  for (const QString& n : names) list.append(QColor(n));
  return list;
}

bool near(double a, double b) { return std::abs(a - b) < 1e-9; }
}  // namespace

class BlobModelTest : public QObject {
  Q_OBJECT
 private slots:
  void colourChanges_data();
  void colourChanges();
  void newRadius_data();
  void newRadius();
  void moveDrawsCentreRadiusOpacity();
  void intervalsFollowTheSpeed();
  void speedZeroStopsEveryTimer();
  void hiddenFieldDoesNotTick();
  void springSlowsWithTheSpeed();
  void shownBlobFollowsTheSpring();
  void shownBlobsUpdateAtMostEveryFrameInterval();
  void hiddenBlobsHoldStill();
};

void BlobModelTest::colourChanges_data() {
  QTest::addColumn<QStringList>("before");
  QTest::addColumn<QStringList>("after");
  QTest::addColumn<bool>("restarts");
  QTest::newRow("3 -> 3 recoloured") << QStringList{"red", "green", "blue"}
                                     << QStringList{"cyan", "magenta", "yellow"} << true;
  QTest::newRow("3 -> same 3") << QStringList{"red", "green", "blue"} << QStringList{"red", "green", "blue"}
                               << false;
  QTest::newRow("4 -> 2") << QStringList{"red", "green", "blue", "white"} << QStringList{"black", "gray"}
                          << true;
  QTest::newRow("2 -> 4") << QStringList{"red", "green"} << QStringList{"cyan", "magenta", "yellow", "black"}
                          << true;
  QTest::newRow("3 -> none") << QStringList{"red", "green", "blue"} << QStringList{} << true;
}

void BlobModelTest::colourChanges() {
  QFETCH(QStringList, before);
  QFETCH(QStringList, after);
  QFETCH(bool, restarts);
  Script script;
  BlobModel m;
  m.setRandomSource(script.source());
  m.setSize({500, 300});
  m.setSpeed(0.4);
  m.setRunning(true);
  m.setColors(colours(before));
  QCOMPARE(m.count(), before.size());
  // A new blob draws its centre (x, y) and radius (x, stretch); each timer one interval.
  QCOMPARE(script.drawn, before.size() * 5);

  std::vector<BlobModel::Blob> old;
  for (int i = 0; i < m.count(); ++i) old.push_back(m.blob(i));
  // Draws for the added blobs: centre (0.1, 0.2), radius x 0.15 and stretch 0.25.
  for (qsizetype i = before.size(); i < after.size(); ++i)
    script.next.insert(script.next.end(), {0.1, 0.2, 0.0, 0.0});
  script.drawn = 0;
  QSignalSpy removed(&m, &QAbstractItemModel::rowsRemoved);
  QSignalSpy inserted(&m, &QAbstractItemModel::rowsInserted);
  m.setColors(colours(after));

  QCOMPARE(m.count(), after.size());
  for (int i = 0; i < m.count(); ++i) {
    QCOMPARE(m.blob(i).color, QColor(after[i]));
    if (i < before.size()) {
      // Kept blobs are recoloured where they are.
      QCOMPARE(m.blob(i).center, old[size_t(i)].center);
      QCOMPARE(m.blob(i).radius, old[size_t(i)].radius);
    } else {
      QCOMPARE(m.blob(i).center, QPointF(0.1, 0.2));
      QVERIFY(near(m.blob(i).radius.x(), 0.15));
      QVERIFY(near(m.blob(i).radius.y(), 0.15 * 0.25 * 500 / 300));
      QCOMPARE(m.blob(i).opacity, 1.0);
    }
  }
  QCOMPARE(removed.count(), before.size() > after.size() ? 1 : 0);
  QCOMPARE(inserted.count(), after.size() > before.size() ? 1 : 0);
  const qsizetype added = std::max<qsizetype>(0, after.size() - before.size());
  // Any change starts every timer again with fresh intervals; no change draws nothing.
  QCOMPARE(script.drawn, restarts ? added * 4 + after.size() : 0);
  QCOMPARE(m.timerIntervals().size(), after.size());
}

void BlobModelTest::newRadius_data() {
  QTest::addColumn<QSizeF>("size");
  QTest::addColumn<double>("drawX");
  QTest::addColumn<double>("drawStretch");
  QTest::addColumn<double>("rx");
  QTest::addColumn<double>("ry");
  QTest::newRow("wide, smallest") << QSizeF(500, 300) << 0.0 << 0.0 << 0.15 << 0.15 * 0.25 * 5 / 3;
  QTest::newRow("wide, largest") << QSizeF(500, 300) << 1.0 << 1.0 << 0.75 << 0.75 * 1.75 * 5 / 3;
  QTest::newRow("tall is not squeezed") << QSizeF(300, 500) << 0.5 << 0.5 << 0.45 << 0.45;
  QTest::newRow("unsized") << QSizeF(0, 0) << 1.0 << 0.0 << 0.75 << 0.75 * 0.25;
  QTest::newRow("no height") << QSizeF(400, 0) << 0.5 << 1.0 << 0.45 << 0.45 * 1.75;
}

void BlobModelTest::newRadius() {
  QFETCH(QSizeF, size);
  QFETCH(double, drawX);
  QFETCH(double, drawStretch);
  QFETCH(double, rx);
  QFETCH(double, ry);
  Script script;
  BlobModel m;
  m.setRandomSource(script.source());
  m.setSize(size);
  script.next = {drawX, drawStretch};
  const QPointF r = m.newRadius();
  QVERIFY2(near(r.x(), rx) && near(r.y(), ry), qPrintable(QStringLiteral("%1, %2").arg(r.x()).arg(r.y())));
}

void BlobModelTest::moveDrawsCentreRadiusOpacity() {
  Script script;
  BlobModel m;
  m.setRandomSource(script.source());
  m.setSize({300, 300});
  m.setColors(colours({"red", "blue"}));
  QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);
  // Nothing moves at speed 0.
  m.move(1);
  QCOMPARE(changed.count(), 0);

  m.setSpeed(0.4);
  script.next = {0.9, 0.1, 1.0, 0.0, 0.0};
  m.move(1);
  const auto& b = m.blob(1);
  QCOMPARE(b.center, QPointF(0.9, 0.1));
  QVERIFY(near(b.radius.x(), 0.75) && near(b.radius.y(), 0.75 * 0.25));
  QCOMPARE(b.opacity, 0.5);
  QCOMPARE(changed.count(), 1);
  QCOMPARE(changed.first().at(0).toModelIndex().row(), 1);
  QCOMPARE(m.data(m.index(1), BlobModel::OpacityRole).toDouble(), 0.5);
}

void BlobModelTest::intervalsFollowTheSpeed() {
  Script script;
  BlobModel m;
  m.setRandomSource(script.source());
  m.setColors(colours({"red", "green", "blue"}));
  m.setRunning(true);
  // One draw per blob in [0.8 / speed, 1.2 / speed] seconds: 2 to 3 s at 0.4.
  script.next = {0.0, 0.5, 1.0};
  m.setSpeed(0.4);
  QCOMPARE(m.timerIntervals(), (QList<int>{2000, 2500, 3000}));
  script.next = {0.0, 0.5, 1.0};
  m.setSpeed(2);
  QCOMPARE(m.timerIntervals(), (QList<int>{400, 500, 600}));
}

void BlobModelTest::speedZeroStopsEveryTimer() {
  Script script;
  BlobModel m;
  m.setRandomSource(script.source());
  m.setColors(colours({"red", "green", "blue"}));
  m.setRunning(true);
  m.setSpeed(20);  // ticks every 40 to 60 ms
  QSignalSpy moved(&m, &BlobModel::blobMoved);
  QTRY_VERIFY(moved.count() >= 3);

  m.setSpeed(0);
  QVERIFY(m.timerIntervals().isEmpty());
  const auto rest = m.blob(0);
  moved.clear();
  QTest::qWait(250);
  QCOMPARE(moved.count(), 0);
  QCOMPARE(m.blob(0).center, rest.center);

  // Back on: new timers with new intervals.
  script.next = {0.25, 0.25, 0.25};
  m.setSpeed(0.4);
  QCOMPARE(m.timerIntervals(), (QList<int>{2250, 2250, 2250}));
}

void BlobModelTest::hiddenFieldDoesNotTick() {
  BlobModel m;
  m.setColors(colours({"red", "green"}));
  m.setSpeed(20);
  QSignalSpy moved(&m, &BlobModel::blobMoved);
  // Not running yet: no timers at all.
  QVERIFY(m.timerIntervals().isEmpty());
  QTest::qWait(250);
  QCOMPARE(moved.count(), 0);

  m.setRunning(true);
  QTRY_VERIFY(moved.count() >= 2);
  m.setRunning(false);
  QVERIFY(m.timerIntervals().isEmpty());
  moved.clear();
  QTest::qWait(250);
  QCOMPARE(moved.count(), 0);
}

void BlobModelTest::springSlowsWithTheSpeed() {
  BlobModel m;
  QCOMPARE(m.springConstant(), 0.0);
  m.setSpeed(0.4);
  const qreal slow = m.springConstant();
  m.setSpeed(2);
  QVERIFY(slow > 0 && m.springConstant() > slow);
  QVERIFY(m.springDamping() > 0 && m.springDamping() < 1);
}

// The drawn blob moves like the physical spring the speed names (mass 10 / speed,
// stiffness 100, damping 50: damping fraction 1/2 at speed 0.4, so a first
// overshoot of exp(-pi / sqrt(3)) = 16.3 % of the way) and comes to rest
// exactly on its target.
void BlobModelTest::shownBlobFollowsTheSpring() {
  Script script;
  BlobModel m;
  m.setRandomSource(script.source());
  m.setSize({300, 300});
  script.next = {0.2, 0.2, 0.0, 0.0};
  m.setColors(colours({"red"}));
  const std::array<double, 5> start = m.shown(0);
  QCOMPARE(start[0], 0.2);  // a new blob is drawn where it is headed
  m.setSpeed(0.4);
  script.next = {0.8, 0.2, 0.0, 0.0, 1.0};
  m.move(0);
  QCOMPARE(m.shown(0), start);  // nothing drawn moves before a frame
  QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);

  double peak = 0;
  int steps = 0;
  for (; steps < 2000 && m.shown(0)[0] != 0.8; ++steps) {
    m.step(1);
    peak = std::max(peak, m.shown(0)[0]);
  }
  const double overshoot = (peak - 0.8) / 0.6;
  QVERIFY2(std::abs(overshoot - 0.163) < 0.01, qPrintable(QString::number(overshoot)));
  // At rest on the target, within 8 s (the envelope exp(-t) times 0.6 falls under the epsilon at 7 s).
  QCOMPARE(m.shown(0)[0], 0.8);
  QCOMPARE(m.shown(0)[4], 1.0);
  QVERIFY2(steps * 16 < 8000, qPrintable(QString::number(steps)));
  QVERIFY(changed.count() > 0);
  QVERIFY(changed.last().at(2).value<QList<int>>().contains(BlobModel::ShownCenterXRole));
  QCOMPARE(m.data(m.index(0), BlobModel::ShownCenterXRole).toDouble(), 0.8);
  changed.clear();
  m.step(10);
  QCOMPARE(changed.count(), 0);
}

// A running animation would have the window draw as often as it can; the
// drawn blobs change at most once every kFrameMs, and stop asking at rest.
void BlobModelTest::shownBlobsUpdateAtMostEveryFrameInterval() {
  Script script;
  BlobModel m;
  m.setRandomSource(script.source());
  m.setColors(colours({"red", "blue"}));
  m.setSpeed(0.4);
  m.setRunning(true);
  QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);
  QElapsedTimer clock;
  clock.start();
  script.next = {0.9, 0.9, 1.0, 1.0, 0.0};
  m.move(0);
  QVERIFY(m.moving());
  changed.clear();
  QTRY_VERIFY(changed.count() >= 5);
  // One change per frame for the one moving blob.
  QVERIFY2(changed.count() <= clock.elapsed() / BlobModel::kFrameMs + 1,
           qPrintable(QStringLiteral("%1 in %2 ms").arg(changed.count()).arg(clock.elapsed())));
  // At rest, the frames stop.
  m.step(1000);
  QTRY_VERIFY(!m.moving());
  QCOMPARE(m.shown(0)[0], 0.9);
}

void BlobModelTest::hiddenBlobsHoldStill() {
  Script script;
  BlobModel m;
  m.setRandomSource(script.source());
  m.setColors(colours({"red"}));
  m.setSpeed(0.4);
  m.setRunning(true);
  script.next = {0.9, 0.9, 1.0, 1.0, 0.0};
  m.move(0);
  QVERIFY(m.moving());
  m.setRunning(false);
  QVERIFY(!m.moving());
  // Shown again, it goes on from where it stood.
  m.setRunning(true);
  QVERIFY(m.moving());
}

QTEST_GUILESS_MAIN(BlobModelTest)
#include "tst_blobmodel.moc"
