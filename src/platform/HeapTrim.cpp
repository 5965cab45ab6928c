#include "platform/HeapTrim.h"

#include <malloc.h>

#include <QThreadPool>

HeapTrim::HeapTrim(std::chrono::milliseconds quiet, Trim trim, QObject* parent)
    : QObject(parent), m_trim(trim ? std::move(trim) : Trim([] {
        // Trimming a large heap takes up to a second: not on the GUI thread.
        QThreadPool::globalInstance()->start([] { ::malloc_trim(0); });
      })) {
  m_timer.setSingleShot(true);
  m_timer.setInterval(quiet);
  connect(&m_timer, &QTimer::timeout, this, [this] { m_trim(); });
}

void HeapTrim::settle() { m_timer.start(); }

void HeapTrim::busy() { m_timer.stop(); }
