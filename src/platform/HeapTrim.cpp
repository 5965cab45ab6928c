#include "platform/HeapTrim.h"

#include <malloc.h>

#include <QThreadPool>
#include <atomic>

namespace {
// 0: no trim; 1: one runs; 2: one runs and another is asked for after it.
std::atomic_int g_trims{0};

void trimProcessHeap() {
  int seen = g_trims.load();
  do {
    if (seen == 2) return;  // the one asked for after the running trim covers this too
  } while (!g_trims.compare_exchange_weak(seen, seen + 1));
  if (seen == 1) return;
  // Trimming a large heap takes up to a second: not on the GUI thread.
  QThreadPool::globalInstance()->start([] {
    do {
      ::malloc_trim(0);
    } while (g_trims.fetch_sub(1) > 1);
  });
}
}  // namespace

HeapTrim::HeapTrim(std::chrono::milliseconds quiet, Trim trim, QObject* parent)
    : QObject(parent), m_trim(trim ? std::move(trim) : Trim(trimProcessHeap)) {
  m_timer.setSingleShot(true);
  m_timer.setInterval(quiet);
  connect(&m_timer, &QTimer::timeout, this, [this] { m_trim(); });
}

void HeapTrim::settle() { m_timer.start(); }

void HeapTrim::busy() { m_timer.stop(); }
