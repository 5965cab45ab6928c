#pragma once

#include <QColor>
#include <QStringView>

// The desktop's standard named colours (blue, purple, indigo, pink, red, orange,
// yellow, green, mint, teal, cyan, gray, black, white), each with a shade for
// the light and one for the dark scheme. An unknown name gives an invalid colour.
namespace StandardColors {
QColor named(QStringView name, bool dark = false);
}
