/*
 * Builds the program's QML scene windows on first request, keeps them by identifier and reapplies
 * the taskbar policy each time one is shown. openWindow checks the scene table, then reuses a live
 * window or calls create. create loads the scene's root file with the properties stored earlier by
 * setSceneProperties, centres the window, records it and installs this object as its event filter.
 * Properties must therefore be set before a scene first opens, because create reads them only
 * then. The filter's Show handling applies the policy, and setActivationPolicy pushes a changed
 * policy to every live window.
 */
#include "app/AppWindows.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QScreen>

#include "panel/WindowMaterial.h"
#include "platform/Diagnostics.h"
#include "platform/X11Desktop.h"

namespace {
// Joined with a root file from scenes(); an unknown identifier would give the bare folder, so
// openWindow rejects identifiers missing from the table first.
const QString kScenesPath = QStringLiteral("qrc:/qt/qml/ChatNivolt/App/qml/");

// The scenes the program declares: identifier and root file.
const QHash<QString, QString>& scenes() {
  static const QHash<QString, QString> table{
      {QStringLiteral("setting"), QStringLiteral("SettingsWindow.qml")},
      {QStringLiteral("about"), QStringLiteral("AboutWindow.qml")},
  };
  return table;
}

}  // namespace

ActivationPolicy activationPolicyFor(bool hideDock) {
  return hideDock ? ActivationPolicy::accessory : ActivationPolicy::regular;
}

AppWindows::AppWindows(QmlEngineSource engine, QObject* parent)
    : QObject(parent), m_engine(std::move(engine)) {}

AppWindows::~AppWindows() {
  // Entries are QPointers, so a window already destroyed yields null here, and deleting null does
  // nothing.
  for (const auto& window : std::as_const(m_windows)) delete window.data();
}

void AppWindows::setSceneProperties(const QString& identifier, const QVariantMap& properties) {
  m_properties[identifier] = properties;
}

QQuickWindow* AppWindows::window(const QString& identifier) const { return m_windows.value(identifier); }

QQuickWindow* AppWindows::create(const QString& identifier) {
  // Calling m_engine builds the shared engine the first time, so no engine exists until some
  // window or caller needs one.
  QQmlComponent component(&m_engine(), QUrl(kScenesPath + scenes().value(identifier)));
  // Qt 6.4 crashes when a component in error is given initial properties.
  QObject* object =
      component.isReady() ? component.createWithInitialProperties(m_properties.value(identifier)) : nullptr;
  // Null both when creation failed and when the root is not a QQuickWindow; in the second case the
  // object is deleted below.
  auto* window = qobject_cast<QQuickWindow*>(object);
  if (!window) {
    printLine(QStringLiteral("The ") + identifier + QStringLiteral(" window could not be made: ") +
              component.errorString());
    delete object;
    return nullptr;
  }
  window->setObjectName(identifier);
  if (QScreen* screen = window->screen()) {
    const QRect area = screen->availableGeometry();
    // For an available area of 1920x1040 at the origin, center() is (959,519), so a 600x400 window
    // goes to (659,319).
    window->setPosition(area.center() - QPoint(window->width() / 2, window->height() / 2));
  }
  // Replaces any earlier entry, such as a null pointer left after the window was deleted.
  m_windows.insert(identifier, window);
  // Closing drops the native window and a window manager drops the states of
  // a withdrawn one, so the policy goes on again before every map.
  window->installEventFilter(this);
  emit windowCreated(window);
  return window;
}

bool AppWindows::openWindow(const QString& identifier) {
  if (!scenes().contains(identifier)) return false;
  QQuickWindow* window = m_windows.value(identifier);
  // A QPointer that went null after its window was destroyed makes the scene be built again.
  if (!window) window = create(identifier);
  if (!window) return false;
  window->show();
  window->raise();
  window->requestActivate();
  return true;
}

void AppWindows::showAbout() { openWindow(QStringLiteral("about")); }

void AppWindows::setActivationPolicy(ActivationPolicy policy) {
  // An unchanged policy touches no window.
  if (m_policy == policy) return;
  m_policy = policy;
  for (const auto& window : std::as_const(m_windows))
    if (window) applyPolicy(window);
}

void AppWindows::applyPolicy(QWindow* window) const {
  X11Desktop::keepOffTaskbar(window, m_policy == ActivationPolicy::accessory);
}

bool AppWindows::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Show) {
    if (auto* window = qobject_cast<QWindow*>(watched)) {
      applyPolicy(window);
      if (window->objectName() == QLatin1String("about"))
        WindowMaterial::shared().setBlurBehind(X11Desktop::requestBlurBehind(window));
    }
  }
  // The base filter returns false, so the Show event still reaches the window.
  return QObject::eventFilter(watched, event);
}
