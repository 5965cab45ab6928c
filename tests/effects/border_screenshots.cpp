// Not a test: saves the loading border and the gradient behind it, with fixed
// blobs, for a person to compare before and after a change to how they are
// drawn.
//   border_screenshots <out folder>
// Run it under scripts/with-desktop.
#include <QDir>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>

#include "effects/BlobModel.h"

// Returns 2 without an output folder and 1 on any write, exposure or save failure.
int main(int argc, char** argv) {
  // Must come before the application and any window are created for the choice to apply.
  QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
  QGuiApplication app(argc, argv);
  if (argc < 2) return 2;
  const QDir out(QString::fromLocal8Bit(argv[1]));
  // Holds a generated scene.qml that is rewritten for every case.
  QTemporaryDir dir;
  struct Case {
    const char* name;
    const char* item;
    int width, height;
    const char* card;
  };
  // The loading border appears at two sizes on dark and light cards, and the gradient at the same
  // two sizes on black.
  const Case cases[] = {{"border-input", "LoadingBorder", 448, 60, "black"},
                        {"border-tall", "LoadingBorder", 300, 160, "black"},
                        {"border-input-light", "LoadingBorder", 448, 60, "white"},
                        {"border-tall-light", "LoadingBorder", 300, 160, "white"},
                        {"field-input", "AnimatedMeshGradient", 448, 60, "black"},
                        {"field-tall", "AnimatedMeshGradient", 300, 160, "black"}};
  for (const Case& c : cases) {
    QQuickView view;
    view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
    view.setColor(QColor(QLatin1String(c.card)));
    // The effect sits 10 px inside a card that is 20 px larger, and speed 0 keeps its blobs from
    // moving.
    const QString qml = QStringLiteral(R"(
import QtQuick
import ChatNivolt.Effects
Rectangle {
  width: %2 + 20; height: %3 + 20; color: "%4"
  %1 { objectName: "effect"; x: 10; y: 10; width: %2; height: %3; speed: 0 }
})")
                            .arg(QLatin1String(c.item))
                            .arg(c.width)
                            .arg(c.height)
                            .arg(QLatin1String(c.card));
    QFile file(dir.filePath(QStringLiteral("scene.qml")));
    if (!file.open(QIODevice::WriteOnly)) return 1;
    file.write(qml.toUtf8());
    file.close();
    view.setSource(QUrl::fromLocalFile(file.fileName()));
    auto* effect = view.rootObject()->findChild<QQuickItem*>(QStringLiteral("effect"));
    // The blob model is looked up as a child of the effect item, and its random source is replaced
    // before the first frame.
    auto* blobs = effect->findChild<BlobModel*>();
    // The same blobs every run: centres, radii and opacities from a fixed walk.
    blobs->setRandomSource([n = 0]() mutable {
      static const double draws[] = {0.1, 0.8, 0.3, 0.6, 0.9, 0.2, 0.5, 0.7, 0.4, 0.05, 0.95};
      // Cycles through the eleven draws, so every run places the same blobs.
      return draws[n++ % 11];
    });
    effect->setProperty("colors", QVariantList{QColor("#ff5a5f"), QColor("#7b61ff"), QColor("#00b3a4"),
                                               QColor("#ffb400"), QColor("#3d8bfd")});
    view.show();
    if (!QTest::qWaitForWindowExposed(&view)) return 1;
    // Gives the scene time to draw before the grab.
    QTest::qWait(500);
    if (!view.grabWindow().save(out.filePath(QLatin1String(c.name) + QStringLiteral(".png")))) return 1;
  }
  return 0;
}
