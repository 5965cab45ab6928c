// The loading border shows the gradient only in the inner half of a 6-point
// stroke along the edge with corners of radius 32, over whatever is under it,
// with each blob where the model puts it; it lets clicks through.
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QtTest>
#include <cmath>

#include "effects/BlobModel.h"

class LoadingBorderTest : public QObject {
  Q_OBJECT
 private slots:
  void init();
  void cleanup();
  void drawsOnlyInTheRing_data();
  void drawsOnlyInTheRing();
  void blobShowsWhereItIs_data();
  void blobShowsWhereItIs();
  void movesWhenABlobMoves();
  void fadesWithItsOpacity();
  void takesNoClicks();
  void stopsWhileHidden_data();
  void stopsWhileHidden();

 private:
  void showView();

  QTemporaryDir m_dir;
  std::unique_ptr<QQuickView> m_view;
  QQuickItem* m_border = nullptr;
};

namespace {
constexpr int kLeft = 10, kTop = 10, kWidth = 300, kHeight = 120;
constexpr double kCorner = 32, kHalfLine = 3;

// Signed distance from the border's rounded rectangle: negative inside.
double edgeDistance(double x, double y) {
  const double qx = std::abs(x - kWidth / 2.0) - (kWidth / 2.0 - kCorner);
  const double qy = std::abs(y - kHeight / 2.0) - (kHeight / 2.0 - kCorner);
  return std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - kCorner;
}

bool isBlack(const QColor& c) { return std::max({c.red(), c.green(), c.blue()}) <= 12; }

bool near(const QColor& c, const QColor& to) {
  return std::max({std::abs(c.red() - to.red()), std::abs(c.green() - to.green()),
                   std::abs(c.blue() - to.blue())}) <= 12;
}

// How much more of one channel than of the other two a pixel has.
int redness(const QColor& c) { return c.red() - std::max(c.green(), c.blue()); }
int blueness(const QColor& c) { return c.blue() - std::max(c.red(), c.green()); }

// Hands out the given draws in turn, then starts again.
BlobModel::RandomSource draws(QList<double> list) {
  return [list, n = 0]() mutable { return list.at(n++ % list.size()); };
}
}  // namespace

void LoadingBorderTest::init() {
  m_view = std::make_unique<QQuickView>();
  m_view->engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
  m_view->setColor(Qt::black);
  const QByteArray qml = R"(
import QtQuick
import ChatNivolt.Effects
Rectangle {
  objectName: "card"
  width: 320; height: 140; color: "black"
  property int clicks: 0
  MouseArea { anchors.fill: parent; onClicked: parent.clicks++ }
  LoadingBorder { objectName: "border"; x: 10; y: 10; width: 300; height: 120; speed: 0 }
})";
  QVERIFY(m_dir.isValid());
  QFile file(m_dir.filePath(QStringLiteral("scene.qml")));
  QVERIFY(file.open(QIODevice::WriteOnly) && file.write(qml) == qml.size());
  file.close();
  m_view->setSource(QUrl::fromLocalFile(file.fileName()));
  QVERIFY2(m_view->status() == QQuickView::Ready,
           qPrintable(m_view->errors().isEmpty() ? QString() : m_view->errors().first().toString()));
  QQuickItem* root = m_view->rootObject();
  m_border = root->findChild<QQuickItem*>(QStringLiteral("border"));
  QVERIFY(m_border);

  // One blob centred in the field and larger than it, so the whole edge has colour.
  auto* blobs = m_border->findChild<BlobModel*>();
  QVERIFY(blobs);
  blobs->setRandomSource(draws({0.5, 0.5, 1.0, 1.0}));
  m_border->setProperty("colors", QVariantList{QColor(Qt::red)});
  QCOMPARE(blobs->count(), 1);
}

void LoadingBorderTest::showView() {
  m_view->show();
  QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
}

void LoadingBorderTest::cleanup() { m_view.reset(); }

// On a dark card and a light one: the ring is tinted, and inside it and
// around it the card shows unchanged.
void LoadingBorderTest::drawsOnlyInTheRing_data() {
  QTest::addColumn<QColor>("card");
  QTest::newRow("dark") << QColor(Qt::black);
  QTest::newRow("light") << QColor(Qt::white);
}

void LoadingBorderTest::drawsOnlyInTheRing() {
  QFETCH(QColor, card);
  m_view->setColor(card);
  m_view->rootObject()->setProperty("color", card);
  showView();
  QImage image;
  QTRY_VERIFY_WITH_TIMEOUT(
      (image = m_view->grabWindow(), redness(image.pixelColor(kLeft + 1, kTop + kHeight / 2)) > 40), 5000);

  int ringPixels = 0, colouredRing = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const QColor c = image.pixelColor(kLeft + x, kTop + y);
      const double d = edgeDistance(x + 0.5, y + 0.5);
      const QString where = QStringLiteral("(%1, %2) %3").arg(x).arg(y).arg(c.name());
      if (d < -(2 * kHalfLine - 1)) QVERIFY2(near(c, card), qPrintable("colour inside the ring at " + where));
      if (d > 1) QVERIFY2(near(c, card), qPrintable("colour outside the rounded corner at " + where));
      if (d > -kHalfLine + 0.5 && d < -0.5) {
        ++ringPixels;
        if (redness(c) > 40) ++colouredRing;
      }
    }
  }
  QVERIFY2(colouredRing > ringPixels * 9 / 10,
           qPrintable(QStringLiteral("%1 of %2").arg(colouredRing).arg(ringPixels)));
  // Around the view the border draws nothing.
  QVERIFY(near(image.pixelColor(kLeft - 2, kTop + kHeight / 2), card));
  QVERIFY(near(image.pixelColor(kLeft + kWidth / 2, kTop + kHeight + 2), card));
}

// A red blob fills the field; a smaller blue one laid over it near one edge
// tints the ring there blue, and leaves the opposite side red.
void LoadingBorderTest::blobShowsWhereItIs_data() {
  QTest::addColumn<double>("centreX");
  QTest::addColumn<double>("centreY");
  QTest::addColumn<QPoint>("near");
  QTest::addColumn<QPoint>("far");
  const QPoint left(1, kHeight / 2), right(kWidth - 2, kHeight / 2), top(kWidth / 2, 1),
      bottom(kWidth / 2, kHeight - 2);
  QTest::newRow("left") << 0.0 << 0.5 << left << right;
  QTest::newRow("right") << 1.0 << 0.5 << right << left;
  QTest::newRow("top") << 0.5 << 0.0 << top << bottom;
  QTest::newRow("bottom") << 0.5 << 1.0 << bottom << top;
}

void LoadingBorderTest::blobShowsWhereItIs() {
  QFETCH(double, centreX);
  QFETCH(double, centreY);
  QFETCH(QPoint, near);
  QFETCH(QPoint, far);
  auto* blobs = m_border->findChild<BlobModel*>();
  // The blue blob: radius 0.15 of the width across, as many points down.
  blobs->setRandomSource(draws({centreX, centreY, 0.0, 0.5}));
  m_border->setProperty("colors", QVariantList{QColor(Qt::red), QColor(Qt::blue)});
  QCOMPARE(blobs->count(), 2);
  showView();

  QImage image;
  const auto at = [&](QPoint p) { return image.pixelColor(kLeft + p.x(), kTop + p.y()); };
  QTRY_VERIFY_WITH_TIMEOUT((image = m_view->grabWindow(), blueness(at(near)) > 40), 5000);
  QVERIFY2(redness(at(far)) > 40, qPrintable(at(far).name()));
}

// Running, the field moves on its own: the blue blob, first at the left edge,
// is sent on its timer (the first to fire, after two seconds at speed 0.4) to
// the top middle, and the left end of the ring turns red.
void LoadingBorderTest::movesWhenABlobMoves() {
  auto* blobs = m_border->findChild<BlobModel*>();
  // Blue's centre and radius, the timers' intervals (3 s, 2 s), then blue's move.
  blobs->setRandomSource(draws({0.0, 0.5, 0.0, 0.5, 1.0}));
  m_border->setProperty("colors", QVariantList{QColor(Qt::red), QColor(Qt::blue)});
  m_border->setProperty("speed", 0.4);
  showView();
  const QPoint left(kLeft + 1, kTop + kHeight / 2);
  QImage image;
  QTRY_VERIFY_WITH_TIMEOUT((image = m_view->grabWindow(), blueness(image.pixelColor(left)) > 40), 5000);
  QCOMPARE(blobs->timerIntervals(), (QList<int>{3000, 2000}));
  QTRY_VERIFY_WITH_TIMEOUT((image = m_view->grabWindow(), redness(image.pixelColor(left)) > 40), 10000);
  QCOMPARE(blobs->blob(1).center, QPointF(0.5, 0.0));
}

// The panel fades the border in and out through its opacity.
void LoadingBorderTest::fadesWithItsOpacity() {
  showView();
  const QPoint ring(kLeft + 1, kTop + kHeight / 2);
  QImage image;
  QTRY_VERIFY_WITH_TIMEOUT((image = m_view->grabWindow(), redness(image.pixelColor(ring)) > 40), 5000);
  const int full = image.pixelColor(ring).red();
  m_border->setOpacity(0.5);
  QTRY_VERIFY_WITH_TIMEOUT((image = m_view->grabWindow(), image.pixelColor(ring).red() < full * 3 / 4), 5000);
  QVERIFY2(image.pixelColor(ring).red() > full / 4, qPrintable(image.pixelColor(ring).name()));
}

void LoadingBorderTest::takesNoClicks() {
  showView();
  QObject* root = m_view->rootObject();
  QTest::mouseClick(m_view.get(), Qt::LeftButton, {}, QPoint(kLeft + 1, kTop + kHeight / 2));
  QTest::mouseClick(m_view.get(), Qt::LeftButton, {}, QPoint(kLeft + kWidth / 2, kTop + kHeight / 2));
  QTRY_COMPARE(root->property("clicks").toInt(), 2);
}

void LoadingBorderTest::stopsWhileHidden_data() {
  QTest::addColumn<QString>("how");
  QTest::newRow("running off") << QStringLiteral("running");
  QTest::newRow("border hidden") << QStringLiteral("visible");
  QTest::newRow("window hidden") << QStringLiteral("window");
}

void LoadingBorderTest::stopsWhileHidden() {
  QFETCH(QString, how);
  auto* blobs = m_border->findChild<BlobModel*>();
  showView();
  m_border->setProperty("speed", 0.4);
  QVERIFY(blobs->running());
  QCOMPARE(blobs->timerIntervals().size(), 1);

  const auto set = [&](bool on) {
    if (how == QLatin1String("window"))
      m_view->setVisible(on);
    else
      m_border->setProperty(how.toLatin1(), on);
  };
  set(false);
  QTRY_VERIFY(!blobs->running());
  QVERIFY(blobs->timerIntervals().isEmpty());
  set(true);
  QTRY_VERIFY(blobs->running());
  QCOMPARE(blobs->timerIntervals().size(), 1);
}

int main(int argc, char** argv) {
  QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
  QGuiApplication app(argc, argv);
  LoadingBorderTest test;
  return QTest::qExec(&test, argc, argv);
}
#include "tst_loadingborder.moc"
