/*
 * Finds a standard colour name in a fixed table by exact, case-sensitive match and returns its
 * light or dark shade.
 */
#include "themes/StandardColors.h"

#include <QLatin1String>

namespace {
struct Shade {
  const char* name;
  QRgb light;
  QRgb dark;
};

// The dark shades are a little brighter so they keep their contrast on dark grounds.
constexpr Shade kShades[] = {
    {"blue", 0xff007aff, 0xff0a84ff},   {"purple", 0xffaf52de, 0xffbf5af2},
    {"indigo", 0xff5856d6, 0xff5e5ce6}, {"pink", 0xffff2d55, 0xffff375f},
    {"red", 0xffff3b30, 0xffff453a},    {"orange", 0xffff9500, 0xffff9f0a},
    {"yellow", 0xffffcc00, 0xffffd60a}, {"green", 0xff34c759, 0xff30d158},
    {"mint", 0xff00c7be, 0xff66d4cf},   {"teal", 0xff30b0c7, 0xff40c8e0},
    {"cyan", 0xff32ade6, 0xff64d2ff},   {"gray", 0xff8e8e93, 0xff8e8e93},
    {"black", 0xff000000, 0xff000000},  {"white", 0xffffffff, 0xffffffff},
};
}  // namespace

QColor StandardColors::named(QStringView name, bool dark) {
  for (const Shade& s : kShades)
    if (name == QLatin1String(s.name)) return QColor::fromRgba(dark ? s.dark : s.light);
  // Any name outside the table, including a case variant such as "Blue", gives a
  // default-constructed, invalid QColor.
  return {};
}
