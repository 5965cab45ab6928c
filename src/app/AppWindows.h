#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QVariantMap>
#include <functional>

class QQmlEngine;

// The QML engine, built by the first caller: the tray icon shows before it.
using QmlEngineSource = std::function<QQmlEngine&()>;

// How the program shows up in the taskbar: regular windows are listed there,
// accessory windows stay off it.
enum class ActivationPolicy { regular, accessory };
ActivationPolicy activationPolicyFor(bool hideDock);

// The program's two window scenes, "setting" and "about", each made once on
// first use and raised when asked for again. The activation policy applies to
// both; the chat panel stays off the taskbar whatever it is.
class AppWindows : public QObject {
  Q_OBJECT
 public:
  explicit AppWindows(QmlEngineSource engine, QObject* parent = nullptr);
  ~AppWindows() override;

  // What each scene's root is built with (its required properties).
  void setSceneProperties(const QString& identifier, const QVariantMap& properties);

  // An open window with this identifier, or null.
  QQuickWindow* window(const QString& identifier) const;
  // Opens a scene's window and brings it forward; an identifier that no scene
  // declares opens nothing and answers false.
  bool openWindow(const QString& identifier);
  // The About command: an About window that exists comes forward, else one opens.
  void showAbout();

  ActivationPolicy activationPolicy() const { return m_policy; }
  void setActivationPolicy(ActivationPolicy policy);
  // Applies the policy to a window (before or after it shows).
  void applyPolicy(QWindow* window) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 signals:
  void windowCreated(QQuickWindow* window);

 private:
  QQuickWindow* create(const QString& identifier);

  QmlEngineSource m_engine;
  QHash<QString, QVariantMap> m_properties;
  QHash<QString, QPointer<QQuickWindow>> m_windows;
  ActivationPolicy m_policy = ActivationPolicy::regular;
};
