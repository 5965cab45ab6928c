// Qt Quick must draw shader effects (the panel's gradient border) under Xvfb
// with Mesa's software OpenGL; the software scene graph cannot.
#include <QGuiApplication>
#include <QQuickView>
#include <QSGRendererInterface>
#include <QTemporaryDir>
#include <QtTest>

class QuickGradientTest : public QObject {
  Q_OBJECT
 private slots:
  void radialGradientIsDrawn();
};

void QuickGradientTest::radialGradientIsDrawn() {
  QQuickView view;
  // The root Item is stretched to the window, so after the resize below the gradient covers
  // exactly the 120 by 120 pixels that are sampled.
  view.setResizeMode(QQuickView::SizeRootObjectToView);
  view.setColor(Qt::black);
  const QByteArray qml = R"(
import QtQuick
import Qt5Compat.GraphicalEffects
Item {
  width: 120; height: 120
  RadialGradient {
    anchors.fill: parent
    gradient: Gradient {
      GradientStop { position: 0.0; color: "#ff0000" }
      GradientStop { position: 0.5; color: "#0000ff" }
    }
  }
})";
  QTemporaryDir dir;
  QFile file(dir.filePath(QStringLiteral("probe.qml")));
  QVERIFY(file.open(QIODevice::WriteOnly) && file.write(qml) == qml.size());
  file.close();
  view.setSource(QUrl::fromLocalFile(file.fileName()));
  QVERIFY2(view.status() == QQuickView::Ready,
           qPrintable(view.errors().isEmpty() ? QString() : view.errors().first().toString()));
  view.resize(120, 120);
  view.show();
  QVERIFY(QTest::qWaitForWindowExposed(&view));
  // Confirms the scene graph really runs on OpenGL as requested in main; a fallback to the
  // software backend would fail here rather than further down at the pixel checks.
  QCOMPARE(view.rendererInterface()->graphicsApi(), QSGRendererInterface::OpenGL);

  QImage image;
  // The first grabs can be null or blank before a frame is drawn, so grabbing repeats until the
  // centre turns red or five seconds pass.
  QTRY_VERIFY_WITH_TIMEOUT(
      (image = view.grabWindow(), !image.isNull() && image.pixelColor(60, 60).red() > 200), 5000);
  const QColor centre = image.pixelColor(60, 60);
  // The corner at (2, 2) lies past the last stop, where the gradient keeps the blue of that stop.
  const QColor corner = image.pixelColor(2, 2);
  QVERIFY2(centre.red() > 200 && centre.blue() < 60, qPrintable(centre.name()));
  QVERIFY2(corner.blue() > 200 && corner.red() < 60, qPrintable(corner.name()));
  // Half-way out the colour is a blend of the two stops.
  const QColor between = image.pixelColor(60 + 15, 60);
  QVERIFY2(between.red() > 40 && between.blue() > 40, qPrintable(between.name()));
}

int main(int argc, char** argv) {
  // The API is chosen before the application and any window exist, so every QQuickView made in the
  // test uses OpenGL.
  QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
  QGuiApplication app(argc, argv);
  QuickGradientTest test;
  return QTest::qExec(&test, argc, argv);
}
#include "tst_quickgradient.moc"
