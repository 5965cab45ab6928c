/*
 * Keeps one process-wide material object that QML receives as its singleton, tracks whether the
 * compositor blurs, and passes window moves to the desktop layer.
 */
#include "panel/WindowMaterial.h"

#include <QJSEngine>
#include <QQmlEngine>

#include "platform/X11Desktop.h"

WindowMaterial& WindowMaterial::shared() {
  static WindowMaterial* material = new WindowMaterial;
  return *material;
}

WindowMaterial* WindowMaterial::create(QQmlEngine*, QJSEngine*) {
  WindowMaterial* material = &shared();
  // CppOwnership keeps the QML engine from deleting the shared instance.
  QJSEngine::setObjectOwnership(material, QJSEngine::CppOwnership);
  return material;
}

void WindowMaterial::setBlurBehind(bool blurBehind) {
  if (blurBehind == m_blurBehind) return;
  m_blurBehind = blurBehind;
  emit blurBehindChanged();
}

bool WindowMaterial::startSystemMove(QWindow* window) const { return X11Desktop::startSystemMove(window); }
