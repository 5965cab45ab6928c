/*
 * Classifies files by extension, ignoring case, or by the MIME type Qt's database finds for them.
 */
#include "platform/FileTypes.h"

#include <QFileInfo>
#include <QMimeDatabase>

namespace FileTypes {

bool isGguf(const QString& fileName) {
  return QFileInfo(fileName).suffix().compare(ggufExtension(), Qt::CaseInsensitive) == 0;
}

bool isText(const QString& fileName) {
  static const QMimeDatabase db;
  // inherits also accepts types derived from text/plain, not only text/plain itself.
  return db.mimeTypeForFile(fileName).inherits(QStringLiteral("text/plain"));
}

bool isImage(const QString& fileName) {
  static const QMimeDatabase db;
  return db.mimeTypeForFile(fileName).name().startsWith(QLatin1String("image/"));
}

}  // namespace FileTypes
