/*
 * A process-wide flag that, once set, stops renders and interrupts every highlighting engine.
 */
#include "rendering/RenderStop.h"

#include <atomic>

#include "rendering/SyntaxHighlighter.h"

namespace {
std::atomic<bool> g_stopping{false};
}

void RenderStop::stopAll() {
  // Set first, so an engine built afterwards sees it and starts interrupted.
  g_stopping.store(true);
  SyntaxHighlighter::interruptAll();
}
bool RenderStop::stopping() { return g_stopping.load(std::memory_order_relaxed); }
