#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>

// Shakes content sideways: an animated value going from n to n + 1 moves it
// through shakesPerUnit half-periods of a sine of `amount` points and back home.
class Shake : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(qreal amount READ amount WRITE setAmount NOTIFY changed)
  Q_PROPERTY(int shakesPerUnit READ shakesPerUnit WRITE setShakesPerUnit NOTIFY changed)
  Q_PROPERTY(qreal animatableData READ animatableData WRITE setAnimatableData NOTIFY changed)
  Q_PROPERTY(qreal offset READ offset NOTIFY changed)
 public:
  using QObject::QObject;

  static qreal offsetFor(qreal amount, int shakesPerUnit, qreal animatableData);

  qreal amount() const { return m_amount; }
  void setAmount(qreal v);
  int shakesPerUnit() const { return m_shakesPerUnit; }
  void setShakesPerUnit(int v);
  qreal animatableData() const { return m_animatableData; }
  void setAnimatableData(qreal v);
  qreal offset() const { return offsetFor(m_amount, m_shakesPerUnit, m_animatableData); }

 signals:
  void changed();

 private:
  qreal m_amount = 10;
  int m_shakesPerUnit = 3;
  qreal m_animatableData = 0;
};
