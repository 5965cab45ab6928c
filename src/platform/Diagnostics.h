#pragma once

#include <QString>

// Diagnostic lines go to standard output as plain text, one per call, whole
// even when several threads print at once.
void printLine(const QString& line);

// A server may echo the request's key in its error body: the bearer value, and
// `key` wherever else it stands, is masked before such a text is printed.
QString maskKey(QString text, const QString& key = {});
