#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QVariant>

// One key of the user's defaults store, bound into QML: reads the stored value or
// the declared fallback, writes through, and follows changes made elsewhere.
class SettingValue : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString key READ key WRITE setKey NOTIFY keyChanged)
  Q_PROPERTY(QVariant fallback READ fallback WRITE setFallback NOTIFY fallbackChanged)
  Q_PROPERTY(QVariant value READ value WRITE setValue NOTIFY valueChanged)
 public:
  explicit SettingValue(QObject* parent = nullptr);

  QString key() const { return m_key; }
  void setKey(const QString& key);
  QVariant fallback() const { return m_fallback; }
  void setFallback(const QVariant& fallback);
  QVariant value() const { return m_value; }
  void setValue(const QVariant& value);

 signals:
  void keyChanged();
  void fallbackChanged();
  void valueChanged();

 private:
  void reload();
  QString m_key;
  QVariant m_fallback;
  QVariant m_value;
};
