#pragma once

// STAND-IN until the themes branch lands: the subset of AppearanceValues that
// the response view uses. Take the themes branch's file over this one.

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

class AppearanceValues : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(bool desktopDark READ desktopDark NOTIFY desktopDarkChanged)
public:
  static AppearanceValues* shared();
  static AppearanceValues* create(QQmlEngine*, QJSEngine*);

  bool desktopDark() const;
  Q_INVOKABLE static QColor accentColor(const QString& rawValue, bool dark);
  Q_INVOKABLE bool isDark(const QString& appearanceRaw) const;

signals:
  void desktopDarkChanged();
};
