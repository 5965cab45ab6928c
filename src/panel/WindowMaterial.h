#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>

class QWindow;

class QJSEngine;
class QQmlEngine;

// How see-through the translucent material of the panel's cards and the About
// window is where a compositor shows translucency. Where it also blurs what
// lies behind, the material lets more through; where nothing blurs, text
// behind would read sharply through it and fight the card's own, so it is
// nearly opaque.
class WindowMaterial : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(bool blurBehind READ blurBehind NOTIFY blurBehindChanged)
  Q_PROPERTY(qreal alpha READ alpha NOTIFY blurBehindChanged)
  Q_PROPERTY(qreal barAlpha READ barAlpha NOTIFY blurBehindChanged)

 public:
  static WindowMaterial& shared();
  static WindowMaterial* create(QQmlEngine*, QJSEngine*);

  bool blurBehind() const { return m_blurBehind; }
  // The compositor blurs behind the program's translucent windows.
  void setBlurBehind(bool blurBehind);
  // The regular material's opacity, and that of the darker bar. Unblurred, a
  // terminal's text behind a dark card showed through at 0.94 as a second
  // layer of text; at 0.97 it is a faint texture.
  qreal alpha() const { return m_blurBehind ? 0.82 : 0.97; }
  qreal barAlpha() const { return m_blurBehind ? 0.9 : 0.985; }
  // A press-and-drag on a window's material moves the window.
  Q_INVOKABLE bool startSystemMove(QWindow* window) const;

 signals:
  void blurBehindChanged();

 private:
  WindowMaterial() = default;
  bool m_blurBehind = false;
};
