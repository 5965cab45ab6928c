// Qt Quick tests of a themed panel: "selectedTheme" names the 404 theme before
// the shared theme engine is made.
#include <QQmlEngine>
#include <QQuickWindow>
#include <QtQuickTest>

#include "platform/Defaults.h"

class ThemedSetup : public QObject {
  Q_OBJECT
 public slots:
  void applicationAvailable() {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    Defaults::standard().setString(QStringLiteral("selectedTheme"), QStringLiteral("404"));
  }
  void qmlEngineAvailable(QQmlEngine* engine) { engine->addImportPath(QStringLiteral("qrc:/qt/qml")); }
};

QUICK_TEST_MAIN_WITH_SETUP(chatnivolt_themed, ThemedSetup)

#include "ThemedQuickTestMain.moc"
