#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

// The faces the themes name ("pixChicago", "ChicagoFLF", "Silom", "PixeloidSans")
// stand for free pixel fonts built into the program. load() registers them with
// the font database and maps each face name onto its loaded family, so that both
// QFont("Silom") and font("Silom", 25) give the intended face. family() and font()
// load them on first use, so a program that never shows a themed face never reads them.
namespace ThemeFonts {
// Loads once, after the application object exists; later calls return the first
// result. Returns false after one line per face that could not be loaded; such
// a face falls back to the desktop's font.
bool load();

// The face names the themes use, in table order.
QStringList faceNames();

// The loaded family that stands for a face name; the name itself when unknown.
QString family(const QString& faceName);

// A font of the face at a point size.
QFont font(const QString& faceName, double pointSize);
}  // namespace ThemeFonts
