/*
 * Keeps a text field's caret lit or blinking. restart lights the caret and arms the timer for an
 * even number of toggles, so the blink always ends lit. toggle counts those down, and setLit and
 * setActive emit shownChanged only when active && lit actually flips.
 */
#include "panel/CaretBlink.h"

#include <QGuiApplication>
#include <QStyleHints>

CaretBlink::CaretBlink(QObject* parent) : QObject(parent) {
  connect(&m_timer, &QTimer::timeout, this, &CaretBlink::toggle);
  connect(QGuiApplication::styleHints(), &QStyleHints::cursorFlashTimeChanged, this, &CaretBlink::restart);
}

void CaretBlink::setActive(bool active) {
  if (active == m_active) return;
  // Read before m_active changes, so that going inactive while lit reports the caret hidden.
  const bool wasShown = shown();
  m_active = active;
  emit activeChanged();
  restart();
  if (shown() != wasShown) emit shownChanged();
}

void CaretBlink::setBlinkFor(int ms) {
  if (ms == m_blinkFor) return;
  m_blinkFor = ms;
  emit blinkForChanged();
  restart();
}

void CaretBlink::restart() {
  m_timer.stop();
  setLit(true);
  // A flash time of 0 asks for a caret that does not blink.
  const int half = QGuiApplication::styleHints()->cursorFlashTime() / 2;
  if (!m_active || half <= 0) return;
  // Whole blinks, so that the last toggle lights the caret.
  m_togglesLeft = 2 * (m_blinkFor / (2 * half));
  if (m_togglesLeft > 0) m_timer.start(half);
}

void CaretBlink::toggle() {
  setLit(!m_lit);
  // The last toggle leaves the caret lit, because the count is even.
  if (--m_togglesLeft <= 0) m_timer.stop();
}

void CaretBlink::setLit(bool lit) {
  if (lit == m_lit) return;
  const bool wasShown = shown();
  m_lit = lit;
  if (shown() != wasShown) emit shownChanged();
}
