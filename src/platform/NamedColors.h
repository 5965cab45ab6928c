#pragma once

#include <QColor>
#include <QString>

// Colours of the renderer's palette, from the colour table in the resources.
// Each is loaded on first use and kept; a name missing from the table stops
// the program, since it can only be a packaging fault.
namespace NamedColors {
QColor named(const QString& name);
const QColor& fennickWhite();
const QColor& gray300();
const QColor& gray400();
const QColor& gray500();
const QColor& gray700();
const QColor& gray900();
}  // namespace NamedColors

// Point size of the spacer lines the Markdown renderer puts between blocks.
inline constexpr double defaultNewLineFontSize = 10.0;
