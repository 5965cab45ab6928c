/*
 * Converts between Qt key codes and X keysyms, and between Qt modifiers and core X modifier bits.
 * Keys without characters come from a fixed table plus the consecutive F-key range. Character keys
 * go through xkbcommon's Unicode conversions, lowered toward keysyms and raised toward Qt codes.
 * portalTrigger combines both into the portal's plus-separated trigger text.
 */
#include "platform/HotKeyServiceKeys.h"

#include <xkbcommon/xkbcommon.h>

#include <QStringList>

namespace HotKeyKeys {
namespace {

// Keys without a character: Qt's code and the keysym from X11's keysymdef.
struct NamedKey {
  int qtKey;
  quint32 keysym;
};
constexpr NamedKey kNamedKeys[] = {
    {Qt::Key_Escape, 0xff1b},    {Qt::Key_Tab, 0xff09},    {Qt::Key_Backtab, 0xfe20},
    {Qt::Key_Backspace, 0xff08}, {Qt::Key_Return, 0xff0d}, {Qt::Key_Enter, 0xff8d},
    {Qt::Key_Insert, 0xff63},    {Qt::Key_Delete, 0xffff}, {Qt::Key_Pause, 0xff13},
    {Qt::Key_Print, 0xff61},     {Qt::Key_Home, 0xff50},   {Qt::Key_End, 0xff57},
    {Qt::Key_Left, 0xff51},      {Qt::Key_Up, 0xff52},     {Qt::Key_Right, 0xff53},
    {Qt::Key_Down, 0xff54},      {Qt::Key_PageUp, 0xff55}, {Qt::Key_PageDown, 0xff56},
    {Qt::Key_Menu, 0xff67},      {Qt::Key_Space, 0x0020},
};
constexpr int kFunctionKeys = 35;  // F1..F35 are consecutive in both tables
constexpr quint32 kKeysymF1 = 0xffbe;

constexpr int kModifierKeys[] = {Qt::Key_Shift,   Qt::Key_Control,  Qt::Key_Meta,    Qt::Key_Alt,
                                 Qt::Key_AltGr,   Qt::Key_CapsLock, Qt::Key_NumLock, Qt::Key_ScrollLock,
                                 Qt::Key_Super_L, Qt::Key_Super_R,  Qt::Key_Hyper_L, Qt::Key_Hyper_R};
}  // namespace

// Checks the table first, then the F-keys, then characters. Example: Qt::Key_F3 is Key_F1 + 2,
// giving kKeysymF1 + 2. Qt's "A" is converted by xkbcommon and then lowered, so the grab uses the
// lower-case letter's keysym.
quint32 keysymForQtKey(int qtKey) {
  for (const NamedKey& k : kNamedKeys)
    if (k.qtKey == qtKey) return k.keysym;
  if (qtKey >= Qt::Key_F1 && qtKey < Qt::Key_F1 + kFunctionKeys)
    return kKeysymF1 + quint32(qtKey - Qt::Key_F1);
  // Qt gives a character key its upper-case code point.
  if (qtKey > 0x20 && qtKey <= 0x10ffff && !(qtKey >= 0xd800 && qtKey <= 0xdfff)) {
    const quint32 keysym = xkb_utf32_to_keysym(quint32(qtKey));
    return keysym == XKB_KEY_NoSymbol ? 0 : xkb_keysym_to_lower(keysym);
  }
  return 0;
}

// The reverse of keysymForQtKey. The keysym is raised to upper case before conversion, so letters
// come back as Qt reports them. A keysym with no character, or one at or below space, gives 0.
int qtKeyForKeysym(quint32 keysym) {
  for (const NamedKey& k : kNamedKeys)
    if (k.keysym == keysym) return k.qtKey;
  if (keysym >= kKeysymF1 && keysym < kKeysymF1 + kFunctionKeys) return Qt::Key_F1 + int(keysym - kKeysymF1);
  const quint32 ucs = xkb_keysym_to_utf32(xkb_keysym_to_upper(keysym));
  return ucs > 0x20 ? int(ucs) : 0;
}

bool isModifierKey(int qtKey) {
  for (int k : kModifierKeys)
    if (k == qtKey) return true;
  return false;
}

quint16 x11Modifiers(Qt::KeyboardModifiers modifiers) {
  quint16 mask = 0;
  if (modifiers & Qt::ShiftModifier) mask |= 1 << 0;    // Shift
  if (modifiers & Qt::ControlModifier) mask |= 1 << 2;  // Control
  if (modifiers & Qt::AltModifier) mask |= 1 << 3;      // Mod1
  if (modifiers & Qt::MetaModifier) mask |= 1 << 6;     // Mod4
  return mask;
}

// Modifiers always come in CTRL, ALT, SHIFT, LOGO order, followed by the key's keysym name. A key
// without a keysym or name gives empty text, never a trigger of modifiers alone.
QString portalTrigger(QKeyCombination combination) {
  QStringList parts;
  const Qt::KeyboardModifiers mods = combination.keyboardModifiers();
  if (mods & Qt::ControlModifier) parts << QStringLiteral("CTRL");
  if (mods & Qt::AltModifier) parts << QStringLiteral("ALT");
  if (mods & Qt::ShiftModifier) parts << QStringLiteral("SHIFT");
  if (mods & Qt::MetaModifier) parts << QStringLiteral("LOGO");
  // xkb_keysym_get_name fills this buffer and returns a positive length, or a non-positive value
  // when it has no name.
  char name[64] = {};
  const quint32 keysym = keysymForQtKey(combination.key());
  if (keysym == 0 || xkb_keysym_get_name(keysym, name, sizeof name) <= 0) return {};
  parts << QString::fromLatin1(name);
  return parts.join(QLatin1Char('+'));
}

}  // namespace HotKeyKeys
