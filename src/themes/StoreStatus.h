#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>

// Whether the user's defaults store could be written, for the windows: the
// text of the first failed write, empty while every write went through.
class StoreStatus : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString writeError READ writeError NOTIFY writeErrorChanged)
 public:
  explicit StoreStatus(QObject* parent = nullptr);
  QString writeError() const { return m_writeError; }

 signals:
  void writeErrorChanged();

 private:
  QString m_writeError;
};
