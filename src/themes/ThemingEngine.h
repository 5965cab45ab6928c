#pragma once

// STAND-IN until the themes branch lands: a theme engine whose current theme
// has no Markdown fonts (the default theme). Take the themes branch's file
// over this one.

#include <QObject>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

class ThemingEngine : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(QVariantMap currentTheme READ currentTheme CONSTANT)
public:
  static ThemingEngine* create(QQmlEngine*, QJSEngine*);
  QVariantMap currentTheme() const { return {{QStringLiteral("markdownFonts"), QVariantList()}}; }
};
