/*
 * Reads the colour table JSON from the Qt resources on the first lookup and returns colours by
 * name. Each named accessor keeps its QColor in a function-local static.
 */
#include "platform/NamedColors.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

static void initPlatformResources() { Q_INIT_RESOURCE(platform); }

namespace NamedColors {

namespace {
const QJsonObject& table() {
  static const QJsonObject t = [] {
    initPlatformResources();
    QFile f(QStringLiteral(":/chatnivolt/colors.json"));
    if (!f.open(QIODevice::ReadOnly)) qFatal("colour table missing from the resources");
    // Text that does not parse as a JSON object gives an empty object, so every lookup then stops
    // the program in named().
    return QJsonDocument::fromJson(f.readAll()).object();
  }();
  return t;
}
}  // namespace

QColor named(const QString& name) {
  const QJsonValue v = table().value(name);
  const QColor c(v.toString());
  // A missing entry, a non-string entry and text QColor cannot parse all stop the program at the
  // first use of that name.
  if (!v.isString() || !c.isValid()) qFatal("no colour named %s in the colour table", qPrintable(name));
  return c;
}

#define CN_NAMED_COLOR(fn, name)                         \
  const QColor& fn() {                                   \
    static const QColor c = named(QStringLiteral(name)); \
    return c;                                            \
  }
CN_NAMED_COLOR(fennickWhite, "fennick_white")
CN_NAMED_COLOR(gray300, "gray300")
CN_NAMED_COLOR(gray400, "gray400")
CN_NAMED_COLOR(gray500, "gray500")
CN_NAMED_COLOR(gray700, "gray700")
CN_NAMED_COLOR(gray900, "gray900")
#undef CN_NAMED_COLOR

}  // namespace NamedColors
