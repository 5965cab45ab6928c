#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

// Texts for the model table: when a file was created, how large it is.
namespace FileInfoText {
// "3 minutes ago", "in 2 days": the largest whole unit, English.
QString relativeDate(const QDateTime& date, const QDateTime& now);
// The relative creation date of a file; none when the file system keeps none.
std::optional<QString> creationDate(const QString& path);
// Bytes in units of 1024: "1.50 GB", "0.50 MB".
QString fileSize(qint64 bytes);
// The size of a file ("Error: ..." when it cannot be read).
QString fileSizeOf(const QString& path);
// Decimal MB or GB, as a file manager shows them: "12.3 MB", "1.23 GB".
QString byteCount(qint64 bytes);
// The total size of the files below a folder.
QString folderSizeOf(const QString& path);
}  // namespace FileInfoText
