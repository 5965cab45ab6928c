// Entry of the shell's Qt Quick tests: our static modules and the Fusion style.
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtQuickTest>

class ShellQuickTestSetup : public QObject {
  Q_OBJECT
 public slots:
  void applicationAvailable() {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
  }
  void qmlEngineAvailable(QQmlEngine* engine) { engine->addImportPath(QStringLiteral("qrc:/qt/qml")); }
};

QUICK_TEST_MAIN_WITH_SETUP(chatnivolt_shell, ShellQuickTestSetup)

#include "QuickTestEntry.moc"
