#include "SettingsHost.h"

#include <QIcon>
#include <QQuickItem>
#include <QQuickStyle>

void SettingsHost::prepareApplication() {
  QQuickStyle::setStyle(QStringLiteral("Fusion"));
  QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
}

SettingsHost::SettingsHost() : m_app(std::make_unique<ChatNivoltApp>()) {
  // The desktop's own icon theme first; the freedesktop names are also found
  // in a theme that is installed everywhere.
  QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
}

SettingsHost::~SettingsHost() = default;

QQuickWindow* SettingsHost::open() {
  m_app->openSettings();
  return window();
}

QQuickWindow* SettingsHost::window() const { return m_app->windows().window(QStringLiteral("setting")); }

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
  QQuickWindow* w = window();
  if (!w) return nullptr;
  if (QQuickItem* item = findItem(w->contentItem(), name)) return item;
  return w->findChild<QObject*>(name);
}
