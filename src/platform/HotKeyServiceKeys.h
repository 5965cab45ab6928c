#pragma once

#include <QKeyCombination>
#include <QString>

// Translation between Qt's key codes and X keysyms, for grabbing combinations
// and naming them to the desktop portal.
namespace HotKeyKeys {

// The keysym a Qt key grabs (letters as their lower-case keysym), 0 for none.
quint32 keysymForQtKey(int qtKey);
// The Qt key of a keysym (letters upper-case, as Qt reports them), 0 for none.
int qtKeyForKeysym(quint32 keysym);
// True for keys that never make a combination on their own (Shift, Ctrl, ...).
bool isModifierKey(int qtKey);
// The core X modifier bits of Qt's modifiers (Meta is the Super key, Mod4).
quint16 x11Modifiers(Qt::KeyboardModifiers modifiers);
// The portal's trigger text for a shortcut: "CTRL+SHIFT+Return".
QString portalTrigger(QKeyCombination combination);

}  // namespace HotKeyKeys
