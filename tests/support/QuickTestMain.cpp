// Shared entry of the Qt Quick tests: our static QML modules live under qrc:/qt/qml.
#include <QQmlEngine>
#include <QQuickWindow>
#include <QtQuickTest>

class QuickTestSetup : public QObject {
  Q_OBJECT
 public slots:
  void applicationAvailable() { QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL); }
  void qmlEngineAvailable(QQmlEngine* engine) { engine->addImportPath(QStringLiteral("qrc:/qt/qml")); }
};

QUICK_TEST_MAIN_WITH_SETUP(chatnivolt_quick, QuickTestSetup)

#include "QuickTestMain.moc"
