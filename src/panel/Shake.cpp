/*
 * Computes a sideways sine offset from three properties; each setter emits changed only when the
 * value really changes.
 */
#include "panel/Shake.h"

#include <QtMath>

qreal Shake::offsetFor(qreal amount, int shakesPerUnit, qreal animatableData) {
  // With 3 shakes at 0.5 this is sin(1.5π) = -1, a full left swing; every whole number gives 0.
  return amount * qSin(shakesPerUnit * animatableData * M_PI);
}

void Shake::setAmount(qreal v) {
  if (qFuzzyCompare(v, m_amount)) return;
  m_amount = v;
  emit changed();
}

void Shake::setShakesPerUnit(int v) {
  if (v == m_shakesPerUnit) return;
  m_shakesPerUnit = v;
  emit changed();
}

void Shake::setAnimatableData(qreal v) {
  if (v == m_animatableData) return;
  m_animatableData = v;
  emit changed();
}
