#include "themes/ThemeFonts.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QHash>
#include <QMutex>
#include <QStringList>

#include "platform/Diagnostics.h"

namespace {
struct Face {
  const char* name;
  // Resource files of the standing-in family, regular first.
  const char* files[2];
};

// Free pixel fonts (SIL Open Font License) stand in for the faces the themes
// name; the files come from their packages at build time (see CMakeLists.txt).
// Each face gets a family of its own, so a plain QFont of the name finds it.
constexpr Face kFaces[] = {
    // Chicago's heavy pixel strokes: the semibold cut, a family of its own.
    {"pixChicago", {":/chatnivolt/fonts/pixelify-sans-600.woff", nullptr}},
    {"ChicagoFLF",
     {":/chatnivolt/fonts/pixelify-sans-400.woff", ":/chatnivolt/fonts/pixelify-sans-700.woff"}},
    {"Silom", {":/chatnivolt/fonts/press-start-2p-400.woff", nullptr}},
    {"PixeloidSans", {":/chatnivolt/fonts/tiny5-400.woff", nullptr}},
};

QMutex gMutex;
QHash<QString, QString>& aliases() {
  static QHash<QString, QString> table;
  return table;
}
}  // namespace

static bool loadFaces() {
  bool ok = true;
  QHash<QString, int> loaded;  // file -> font id; two faces may share a file
  for (const Face& face : kFaces) {
    QString family;
    for (const char* file : face.files) {
      if (!file) continue;
      const QString path = QString::fromLatin1(file);
      if (!loaded.contains(path)) loaded.insert(path, QFontDatabase::addApplicationFont(path));
      const int id = loaded.value(path);
      const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
      if (families.isEmpty()) {
        printLine(QStringLiteral("Theme font %1 could not be loaded from %2")
                      .arg(QString::fromUtf8(face.name), QString::fromUtf8(file)));
        ok = false;
        continue;
      }
      if (family.isEmpty()) family = families.first();
    }
    if (family.isEmpty()) continue;
    const QString name = QString::fromLatin1(face.name);
    aliases().insert(name, family);
    QFont::insertSubstitution(name, family);
  }
  return ok;
}

bool ThemeFonts::load() {
  QMutexLocker lock(&gMutex);
  static const bool ok = loadFaces();
  return ok;
}

QStringList ThemeFonts::faceNames() {
  QStringList names;
  for (const Face& face : kFaces) names << QString::fromLatin1(face.name);
  return names;
}

QString ThemeFonts::family(const QString& faceName) {
  // The font database needs the application object.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) load();
  QMutexLocker lock(&gMutex);
  return aliases().value(faceName, faceName);
}

QFont ThemeFonts::font(const QString& faceName, double pointSize) {
  QFont f(family(faceName));
  f.setPointSizeF(pointSize);
  return f;
}
