/*
 * Seeds writeError from the store's current write error, or empty when there is none, then follows
 * its queued writeFailed signal and emits only when the text differs.
 */
#include "themes/StoreStatus.h"

#include "platform/Defaults.h"

StoreStatus::StoreStatus(QObject* parent)
    : QObject(parent), m_writeError(Defaults::standard().writeError().value_or(QString())) {
  connect(
      &Defaults::standard(), &Defaults::writeFailed, this,
      [this](const QString& message) {
        if (message == m_writeError) return;
        m_writeError = message;
        emit writeErrorChanged();
      },
      Qt::QueuedConnection);
}
