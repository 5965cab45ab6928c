/*
 * Serializes printed lines under one lock and masks keys in text before it is printed.
 */
#include "platform/Diagnostics.h"

#include <QMutex>
#include <QRegularExpression>
#include <cstdio>

void printLine(const QString& line) {
  static QMutex mutex;
  const QByteArray bytes = line.toUtf8() + '\n';
  QMutexLocker lock(&mutex);
  std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
  std::fflush(stdout);
}

QString maskKey(QString text, const QString& key) {
  // Group 1 keeps "Bearer" and its spacing; the token, up to whitespace, a quote, comma,
  // semicolon, } or ], becomes ***.
  static const QRegularExpression bearer(QStringLiteral(R"((Bearer\s+)[^\s"',;}\]]+)"),
                                         QRegularExpression::CaseInsensitiveOption);
  text.replace(bearer, QStringLiteral("\\1***"));
  // Shorter keys, the empty default included, are never masked.
  if (key.size() >= 8) text.replace(key, QStringLiteral("***"));
  return text;
}
