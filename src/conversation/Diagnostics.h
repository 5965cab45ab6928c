#pragma once

#include <QString>

// Diagnostic lines go to standard output as plain text, one per call, whole
// even when several threads print at once.
void printLine(const QString& line);
