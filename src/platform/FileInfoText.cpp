/*
 * Formats file dates and sizes as English text: a relative date picks the largest unit that fits,
 * file sizes use binary units, and folder totals walk every entry below the folder and use decimal
 * units.
 */
#include "platform/FileInfoText.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QUrl>

#include "platform/Diagnostics.h"

namespace FileInfoText {

QString relativeDate(const QDateTime& date, const QDateTime& now) {
  // Positive when date lies in the past; the sign later picks "ago" or "in".
  const qint64 seconds = date.secsTo(now);
  const qint64 magnitude = seconds < 0 ? -seconds : seconds;
  struct Unit {
    const char* name;
    qint64 seconds;
  };
  // Months count as 30 days and years as 365, so 45 days reads "1 month ago".
  static const Unit units[] = {{"year", 365 * 86400}, {"month", 30 * 86400}, {"week", 7 * 86400},
                               {"day", 86400},        {"hour", 3600},        {"minute", 60},
                               {"second", 1}};
  // A zero difference matches no unit, keeping count 0 and the plural: "0 seconds ago".
  qint64 count = 0;
  const char* name = "second";
  for (const Unit& u : units) {
    if (magnitude >= u.seconds) {
      count = magnitude / u.seconds;
      name = u.name;
      break;
    }
  }
  const QString amount =
      QStringLiteral("%1 %2%3").arg(count).arg(QLatin1String(name)).arg(count == 1 ? "" : "s");
  return seconds < 0 ? QStringLiteral("in ") + amount : amount + QStringLiteral(" ago");
}

std::optional<QString> creationDate(const QString& path) {
  const QFileInfo info(path);
  if (!info.exists()) return std::nullopt;
  const QDateTime created = info.birthTime();
  if (!created.isValid()) return std::nullopt;
  return relativeDate(created, QDateTime::currentDateTime());
}

QString fileSize(qint64 bytes) {
  const double mb = double(bytes) / 1048576.0;
  const double gb = mb / 1024.0;
  // One byte under 1024 MB still prints in MB, rounded to "1024.00 MB".
  return gb >= 1 ? QString::asprintf("%.2f GB", gb) : QString::asprintf("%.2f MB", mb);
}

QString fileSizeOf(const QString& path) {
  const QFileInfo info(path);
  if (!info.exists())
    return QStringLiteral("Error: The file “%1” couldn’t be opened because there is no such file.")
        .arg(info.fileName());
  return fileSize(info.size());
}

QString byteCount(qint64 bytes) {
  if (bytes == 0) return QStringLiteral("Zero MB");
  // Decimal units: 1,500,000,000 bytes gives "1.50 GB", while 999,999,999 gives "1000.0 MB".
  if (bytes >= 1000LL * 1000 * 1000) return QString::asprintf("%.2f GB", double(bytes) / 1e9);
  return QString::asprintf("%.1f MB", double(bytes) / 1e6);
}

QString folderSizeOf(const QString& path) {
  const QFileInfo folder(path);
  // A path that is not a readable folder prints a line and reads as "0 GB", unlike the "Zero MB"
  // an empty folder gets.
  if (!folder.isDir() || !folder.isReadable()) {
    printLine(QStringLiteral("Failed to create enumerator for ") + QUrl::fromLocalFile(path).toString());
    return QStringLiteral("0 GB");
  }
  qint64 total = 0;
  QDirIterator it(path, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    it.next();
    const QFileInfo entry = it.fileInfo();
    // Folders add no size of their own; hidden and system files are counted.
    if (!entry.isDir()) total += entry.size();
  }
  return byteCount(total);
}

}  // namespace FileInfoText
