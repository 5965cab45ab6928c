/*
 * Turns key events from a QML shortcut field into a hot-key combination for one name in a
 * HotKeyService. While one recorder records, the service is paused, and a file-level QPointer
 * tracks the single listening recorder, so starting another cancels the first. handleKey sorts
 * each press into cancel, clear, focus move, refusal or acceptance; an accepted combination is
 * stored in the service and ends recording. Service signals about the recorder's name are
 * forwarded as its own property notifications.
 */
#include "settings/HotKeyRecorderModel.h"

#include <QKeySequence>

#include "platform/HotKeyService.h"
#include "platform/HotKeyServiceKeys.h"

namespace {
// Only these four count toward a combination; keypad and other modifier flags are masked off.
constexpr Qt::KeyboardModifiers kCombinationModifiers =
    Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier | Qt::MetaModifier;

// Only one recorder listens at a time.
QPointer<HotKeyRecorderModel> g_listening;

bool isFunctionKey(int key) { return key >= Qt::Key_F1 && key <= Qt::Key_F35; }

// The modifier a modifier key stands for; platforms differ on whether its own
// press or release is already counted in the event's modifiers.
Qt::KeyboardModifiers modifierOf(int key) {
  switch (key) {
    case Qt::Key_Shift:
      return Qt::ShiftModifier;
    case Qt::Key_Control:
      return Qt::ControlModifier;
    case Qt::Key_Alt:
      return Qt::AltModifier;
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
      return Qt::MetaModifier;
    default:
      return Qt::NoModifier;
  }
}
}  // namespace

HotKeyRecorderModel::HotKeyRecorderModel(QObject* parent) : QObject(parent) {}

HotKeyRecorderModel::~HotKeyRecorderModel() { cancelRecording(); }

HotKeyService& HotKeyRecorderModel::service() const {
  // m_service is a QPointer, so a destroyed service falls back to the shared one.
  return m_service ? *m_service : HotKeyService::shared();
}

void HotKeyRecorderModel::setService(HotKeyService* service) {
  m_service = service;
  listenTo(this->service());
}

void HotKeyRecorderModel::listenTo(HotKeyService& s) {
  // Drops the connections to the previous service so its signals no longer reach this recorder.
  if (m_listenedTo) disconnect(m_listenedTo, nullptr, this, nullptr);
  m_listenedTo = &s;
  connect(&s, &HotKeyService::shortcutChanged, this, [this](const QString& name) {
    if (name == m_name) emit shortcutChanged();
  });
  connect(&s, &HotKeyService::problemChanged, this, [this](const QString& name) {
    if (name == m_name) emit problemTextChanged();
  });
  emit shortcutChanged();
  emit problemTextChanged();
}

void HotKeyRecorderModel::setName(const QString& name) {
  if (m_name == name) return;
  // A name set without setService first hooks up the shared service's signals.
  if (!m_listenedTo) listenTo(service());
  m_name = name;
  emit nameChanged();
  emit shortcutChanged();
  emit problemTextChanged();
}

QString HotKeyRecorderModel::shortcutText() const {
  const auto combination = service().shortcut(m_name);
  return combination ? HotKeyService::displayText(*combination) : QString();
}

bool HotKeyRecorderModel::hasShortcut() const { return service().shortcut(m_name).has_value(); }

QString HotKeyRecorderModel::problemText() const {
  // A refusal of the last key is shown in place of the service's own problem for the name.
  return m_refusal.isEmpty() ? service().problemText(m_name) : m_refusal;
}

void HotKeyRecorderModel::setRecording(bool recording) {
  if (m_recording == recording) return;
  m_recording = recording;
  if (recording) {
    // Cancelling the other recorder unpauses the service; the pause is set again below.
    if (g_listening && g_listening != this) g_listening->cancelRecording();
    g_listening = this;
  } else if (g_listening == this) {
    g_listening = nullptr;
  }
  service().setPaused(recording);
  // The held-modifier text is cleared both on entering and on leaving recording.
  setPendingText({});
  emit recordingChanged();
}

void HotKeyRecorderModel::setPendingText(const QString& text) {
  if (m_pendingText == text) return;
  m_pendingText = text;
  emit pendingTextChanged();
}

void HotKeyRecorderModel::setRefusal(const QString& text) {
  if (m_refusal == text) return;
  m_refusal = text;
  emit problemTextChanged();
}

void HotKeyRecorderModel::startRecording() {
  setRefusal({});
  setRecording(true);
}

// Why a key was refused matters only while recording: left standing, it reads
// as a fault of the shortcut that stays.
void HotKeyRecorderModel::cancelRecording() {
  setRefusal({});
  setRecording(false);
}

void HotKeyRecorderModel::clear() {
  setRefusal({});
  service().setShortcut(m_name, std::nullopt);
  setRecording(false);
}

void HotKeyRecorderModel::showHeldModifiers(Qt::KeyboardModifiers modifiers) {
  // "Ctrl+Shift+" while those two are held.
  setPendingText(modifiers ? QKeySequence(modifiers.toInt()).toString(QKeySequence::NativeText) : QString());
}

void HotKeyRecorderModel::handleKeyRelease(int key, int modifiers) {
  if (!m_recording || !HotKeyKeys::isModifierKey(key)) return;
  // The released key's own modifier is taken out because the event may still report it: with Ctrl
  // and Shift held, letting go of Shift shows "Ctrl+".
  showHeldModifiers(Qt::KeyboardModifiers(modifiers) & kCombinationModifiers & ~modifierOf(key));
}

bool HotKeyRecorderModel::handleKey(int key, int modifiers, quint32 nativeScanCode) {
  if (!m_recording) return false;
  const Qt::KeyboardModifiers mods = Qt::KeyboardModifiers(modifiers) & kCombinationModifiers;
  if (HotKeyKeys::isModifierKey(key)) {
    // The pressed modifier is added because the event may not yet report it.
    showHeldModifiers(mods | modifierOf(key));
    return true;
  }
  if (!mods && key == Qt::Key_Escape) {
    cancelRecording();
    return true;
  }
  if (!mods && (key == Qt::Key_Backspace || key == Qt::Key_Delete)) {
    clear();
    return true;
  }
  // Returning false leaves Tab to the field, so focus moves on.
  if (!mods && (key == Qt::Key_Tab || key == Qt::Key_Backtab)) return false;  // focus moves on

  // The backend's base key for this press is what gets checked and stored, not the key as
  // reported.
  const int baseKey = service().backend()->baseKey(key, nativeScanCode);
  // Shift alone does not count: Shift+A is refused, while Shift+F5 or a plain F5 pass.
  if (!(mods & ~Qt::ShiftModifier) && !isFunctionKey(baseKey)) {
    setRefusal(tr("Press the key together with Ctrl, Alt or Super."));
    return true;
  }
  // A keysym of 0 means the key has no native code the service can grab.
  if (HotKeyKeys::keysymForQtKey(baseKey) == 0) {
    setRefusal(tr("This key cannot be used in a shortcut."));
    return true;
  }
  const QKeyCombination combination(mods, Qt::Key(baseKey));
  // Another name holding the combination refuses it; this name's own use is excluded, so recording
  // the same combination again is accepted.
  if (!service().nameUsing(combination, m_name).isEmpty()) {
    setRefusal(tr("%1 is already used for another action.").arg(HotKeyService::displayText(combination)));
    return true;
  }
  setRefusal({});
  service().setShortcut(m_name, combination);
  setRecording(false);  // grabs come back, with the new combination
  return true;
}
