#pragma once

#include <QFont>

#include "themes/RawValues.h"

// The desktop's text styles. Each has one fixed point size; the family is the
// desktop's default one.
enum class TextStyle {
  largeTitle,
  title,
  title2,
  title3,
  headline,
  subheadline,
  body,
  callout,
  footnote,
  caption,
  caption2,
};

template <>
struct RawValues<TextStyle> {
  static constexpr std::array<std::pair<TextStyle, const char*>, 11> table{{
      {TextStyle::largeTitle, "largeTitle"},
      {TextStyle::title, "title"},
      {TextStyle::title2, "title2"},
      {TextStyle::title3, "title3"},
      {TextStyle::headline, "headline"},
      {TextStyle::subheadline, "subheadline"},
      {TextStyle::body, "body"},
      {TextStyle::callout, "callout"},
      {TextStyle::footnote, "footnote"},
      {TextStyle::caption, "caption"},
      {TextStyle::caption2, "caption2"},
  }};
};

namespace TextStyles {
double pointSize(TextStyle style);
// The desktop's default family at the style's size; the headline is bold.
QFont font(TextStyle style);
}  // namespace TextStyles
