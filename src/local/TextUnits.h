#pragma once

#include <QByteArray>
#include <QString>

// Text measures the local engine needs: strict UTF-8 checks for the bytes of
// tokens, and user-perceived characters (grapheme clusters) for lengths.
namespace TextUnits {
bool isValidUtf8(const char* data, qsizetype size);
inline bool isValidUtf8(const QByteArray& bytes) { return isValidUtf8(bytes.constData(), bytes.size()); }
// The bytes up to their first zero byte.
QByteArray untilZero(const QByteArray& bytes);
qsizetype characterCount(const QString& text);
// The index just past the first `count` characters (the whole length when shorter).
qsizetype characterPrefixEnd(const QString& text, qsizetype count);
}  // namespace TextUnits
