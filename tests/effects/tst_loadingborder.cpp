// The loading border shows the gradient only in the inner half of a 6-point
// stroke along the edge with corners of radius 32, and lets clicks through.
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
  void drawsOnlyInTheRing();
  void takesNoClicks();
  void stopsWhileHidden_data();
  void stopsWhileHidden();

 private:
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
}  // namespace

void LoadingBorderTest::init() {
  m_view = std::make_unique<QQuickView>();
  m_view->engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
  m_view->setColor(Qt::black);
  const QByteArray qml = R"(
import QtQuick
import ChatNivolt.Effects
Rectangle {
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
  blobs->setRandomSource([n = 0]() mutable {
    static const double draws[] = {0.5, 0.5, 1.0, 1.0};
    return draws[n++ % 4];
  });
  m_border->setProperty("colors", QVariantList{QColor(Qt::red)});
  QCOMPARE(blobs->count(), 1);

  m_view->show();
  QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
}

void LoadingBorderTest::cleanup() { m_view.reset(); }

void LoadingBorderTest::drawsOnlyInTheRing() {
  QImage image;
  QTRY_VERIFY_WITH_TIMEOUT(
      (image = m_view->grabWindow(), image.pixelColor(kLeft + 1, kTop + kHeight / 2).red() > 40), 5000);

  int ringPixels = 0, colouredRing = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const QColor c = image.pixelColor(kLeft + x, kTop + y);
      const double d = edgeDistance(x + 0.5, y + 0.5);
      const QString where = QStringLiteral("(%1, %2) %3").arg(x).arg(y).arg(c.name());
      if (d < -(2 * kHalfLine - 1)) QVERIFY2(isBlack(c), qPrintable("colour inside the ring at " + where));
      if (d > 1) QVERIFY2(isBlack(c), qPrintable("colour outside the rounded corner at " + where));
      if (d > -kHalfLine + 0.5 && d < -0.5) {
        ++ringPixels;
        if (c.red() > 40 && c.green() < 40 && c.blue() < 40) ++colouredRing;
      }
    }
  }
  QVERIFY2(colouredRing > ringPixels * 9 / 10,
           qPrintable(QStringLiteral("%1 of %2").arg(colouredRing).arg(ringPixels)));
  // Around the view the border draws nothing.
  QVERIFY(isBlack(image.pixelColor(kLeft - 2, kTop + kHeight / 2)));
  QVERIFY(isBlack(image.pixelColor(kLeft + kWidth / 2, kTop + kHeight + 2)));
}

void LoadingBorderTest::takesNoClicks() {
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
