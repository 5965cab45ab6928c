/*
 * Maps each text style to a fixed point size, and builds a font from the system's general font at
 * that size, bold only for the headline.
 */
#include "themes/TextStyles.h"

#include <QFontDatabase>

double TextStyles::pointSize(TextStyle style) {
  switch (style) {
    case TextStyle::largeTitle:
      return 26;
    case TextStyle::title:
      return 22;
    case TextStyle::title2:
      return 17;
    case TextStyle::title3:
      return 15;
    case TextStyle::headline:
      return 13;
    case TextStyle::subheadline:
      return 11;
    case TextStyle::body:
      return 13;
    case TextStyle::callout:
      return 12;
    case TextStyle::footnote:
      return 10;
    case TextStyle::caption:
      return 10;
    case TextStyle::caption2:
      return 10;
  }
  // Reached only for a value outside the enumeration, which gets the body size of 13.
  return 13;
}

QFont TextStyles::font(TextStyle style) {
  QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  f.setPointSizeF(pointSize(style));
  if (style == TextStyle::headline) f.setWeight(QFont::Bold);
  return f;
}
