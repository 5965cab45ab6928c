/*
 * Binds one key of the defaults store to a QML property. setKey and setFallback store their input,
 * notify and re-read through reload; setValue writes through the store and re-reads. A queued
 * connection re-reads whenever the store reports a change to this same key. reload chooses the
 * typed reader from the fallback's type, so the fallback's QVariant type decides how the stored
 * value is read.
 */
#include "themes/SettingValue.h"

#include "platform/Defaults.h"

SettingValue::SettingValue(QObject* parent) : QObject(parent) {
  // Defaults may change on any thread; the value only changes on ours.
  connect(
      &Defaults::standard(), &Defaults::changed, this,
      [this](const QString& changedKey) {
        if (changedKey == m_key) reload();
      },
      Qt::QueuedConnection);
}

void SettingValue::setKey(const QString& key) {
  if (key == m_key) return;
  m_key = key;
  emit keyChanged();
  reload();
}

void SettingValue::setFallback(const QVariant& fallback) {
  if (fallback == m_fallback) return;
  m_fallback = fallback;
  emit fallbackChanged();
  reload();
}

void SettingValue::setValue(const QVariant& value) {
  // With no key nothing is written, and value keeps showing the fallback.
  if (m_key.isEmpty()) return;
  Defaults::standard().setValue(m_key, value);
  reload();
}

void SettingValue::reload() {
  QVariant next = m_fallback;
  if (!m_key.isEmpty()) {
    const Defaults& d = Defaults::standard();
    switch (m_fallback.typeId()) {
      case QMetaType::Bool:
        next = d.flag(m_key, m_fallback.toBool());
        break;
      case QMetaType::Int:
      case QMetaType::LongLong:
        next = QVariant::fromValue(d.integer(m_key, m_fallback.toLongLong()));
        break;
      case QMetaType::Double: {
        bool ok = false;
        const double v = d.value(m_key).toDouble(&ok);
        next = ok ? v : m_fallback.toDouble();
        break;
      }
      default:
        next = d.string(m_key, m_fallback.toString());
    }
  }
  // Only a value that is both equal and of the same type is skipped, so a change of type alone, as
  // after a fallback of another type, still emits.
  if (next == m_value && next.typeId() == m_value.typeId()) return;
  m_value = next;
  emit valueChanged();
}
