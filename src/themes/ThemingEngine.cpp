// STAND-IN until the themes branch lands; take that branch's file over this one.
#include "themes/ThemingEngine.h"

#include <QJSEngine>

ThemingEngine* ThemingEngine::create(QQmlEngine*, QJSEngine*) {
  static ThemingEngine* const instance = new ThemingEngine;
  QJSEngine::setObjectOwnership(instance, QJSEngine::CppOwnership);
  return instance;
}
