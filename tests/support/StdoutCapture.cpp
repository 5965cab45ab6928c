/*
 * Redirects standard output, and optionally standard error, into an anonymous temporary file by
 * swapping file descriptors, and keeps duplicates of the originals so they can be put back. text()
 * reads the file at absolute offsets, so reading never moves the write position. The destructor
 * restores the streams and echoes what was caught.
 */
#include "StdoutCapture.h"

#include <unistd.h>

#include <QByteArray>

StdoutCapture::StdoutCapture(bool withStderr) : m_file(std::tmpfile()) {
  // Flushing before dup2 sends text buffered earlier to the real stream rather than into the
  // capture file.
  std::fflush(stdout);
  std::fflush(stderr);
  m_savedOut = dup(STDOUT_FILENO);
  dup2(fileno(m_file), STDOUT_FILENO);
  if (withStderr) {
    m_savedErr = dup(STDERR_FILENO);
    dup2(fileno(m_file), STDERR_FILENO);
  }
}

StdoutCapture::~StdoutCapture() {
  restore();
  const QByteArray captured = text().toUtf8();
  std::fwrite(captured.constData(), 1, size_t(captured.size()), stdout);
  std::fflush(stdout);
  std::fclose(m_file);
}

void StdoutCapture::restore() {
  std::fflush(stdout);
  std::fflush(stderr);
  if (m_savedOut >= 0) {
    dup2(m_savedOut, STDOUT_FILENO);
    close(m_savedOut);
    m_savedOut = -1;
  }
  if (m_savedErr >= 0) {
    dup2(m_savedErr, STDERR_FILENO);
    close(m_savedErr);
    m_savedErr = -1;
  }
}

QString StdoutCapture::text() {
  std::fflush(stdout);
  std::fflush(stderr);
  const int fd = fileno(m_file);
  const off_t size = lseek(fd, 0, SEEK_END);
  QByteArray bytes(qsizetype(size > 0 ? size : 0), '\0');
  if (size > 0 && pread(fd, bytes.data(), size_t(size), 0) != size) bytes.clear();
  return QString::fromUtf8(bytes);
}

QStringList StdoutCapture::lines() {
  QStringList all = text().split(QLatin1Char('\n'));
  if (!all.isEmpty() && all.last().isEmpty()) all.removeLast();
  return all;
}
