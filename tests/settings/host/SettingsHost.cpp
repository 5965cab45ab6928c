#include "SettingsHost.h"

#include <QIcon>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickStyle>

void SettingsHost::prepareApplication() {
  QQuickStyle::setStyle(QStringLiteral("Fusion"));
  QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
}

SettingsHost::SettingsHost() {
  // The desktop's own icon theme first; the freedesktop names are also found
  // in a theme that is installed everywhere.
  QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
  m_engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
}

SettingsHost::~SettingsHost() { delete m_window; }

QQuickWindow* SettingsHost::open() {
  QQmlComponent component(&m_engine, QUrl(QStringLiteral("qrc:/settings-test/SettingsTestWindow.qml")));
  QObject* object = component.createWithInitialProperties({
      {QStringLiteral("session"), QVariant::fromValue<QObject*>(&session)},
      {QStringLiteral("themeEngine"), QVariant::fromValue<QObject*>(&themeEngine)},
      {QStringLiteral("conversationModel"), QVariant::fromValue<QObject*>(&conversation)},
      {QStringLiteral("modelManager"), QVariant::fromValue<QObject*>(&modelManager)},
      {QStringLiteral("modelDownloader"), QVariant::fromValue<QObject*>(&modelDownloader)},
      {QStringLiteral("audioModelManager"), QVariant::fromValue<QObject*>(&audioModelManager)},
  });
  if (!object) {
    for (const QQmlError& error : component.errors()) qWarning().noquote() << error.toString();
    return nullptr;
  }
  m_window = qobject_cast<QQuickWindow*>(object);
  return m_window;
}

namespace {
// Items made by repeaters and views have a parent item but no parent object.
QQuickItem* findItem(QQuickItem* item, const QString& name) {
  if (item->objectName() == name) return item;
  for (QQuickItem* child : item->childItems())
    if (QQuickItem* found = findItem(child, name)) return found;
  return nullptr;
}
}  // namespace

QObject* SettingsHost::find(const QString& name) const {
  if (!m_window) return nullptr;
  if (QQuickItem* item = findItem(m_window->contentItem(), name)) return item;
  return m_window->findChild<QObject*>(name);
}
