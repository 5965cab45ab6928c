#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QTimer>

// A text field's caret, blinking as desktops blink one: at the platform's
// rate while the user is at the field, for `blinkFor` milliseconds from each
// focus, keystroke or caret move (ten seconds, as GNOME does), then lit for
// good. A caret that blinked for ever kept a window that sat idle drawing two
// frames a second.
class CaretBlink : public QObject {
  Q_OBJECT
  QML_ELEMENT
  // The field shows a caret: it has the keyboard in the active window.
  Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
  // The caret is lit now.
  Q_PROPERTY(bool shown READ shown NOTIFY shownChanged)
  Q_PROPERTY(int blinkFor READ blinkFor WRITE setBlinkFor NOTIFY blinkForChanged)

 public:
  static constexpr int kBlinkFor = 10000;

  explicit CaretBlink(QObject* parent = nullptr);

  bool active() const { return m_active; }
  void setActive(bool active);
  bool shown() const { return m_active && m_lit; }
  int blinkFor() const { return m_blinkFor; }
  void setBlinkFor(int ms);
  bool blinking() const { return m_timer.isActive(); }

  // The user typed or moved the caret: it lights and blinks again.
  Q_INVOKABLE void restart();

 signals:
  void activeChanged();
  void shownChanged();
  void blinkForChanged();

 private:
  void toggle();
  void setLit(bool lit);

  QTimer m_timer;
  bool m_active = false;
  bool m_lit = true;
  int m_blinkFor = kBlinkFor;
  int m_togglesLeft = 0;
};
