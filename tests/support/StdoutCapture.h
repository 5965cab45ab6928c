#pragma once

#include <QString>
#include <QStringList>
#include <cstdio>

// Captures what the process writes to standard output (and, when asked, to
// standard error) while it lives. On destruction the captured text is written
// to the real standard output, so a failing test still shows it.
class StdoutCapture {
 public:
  explicit StdoutCapture(bool withStderr = false);
  ~StdoutCapture();
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  QString text();  // everything so far
  // The captured lines, without the final line feed's empty remainder.
  QStringList lines();
  // Puts the real streams back; text() still reads what was captured.
  void restore();

 private:
  std::FILE* m_file = nullptr;
  int m_savedOut = -1;
  int m_savedErr = -1;
};
