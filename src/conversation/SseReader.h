#pragma once

#include <QByteArray>
#include <QList>

// Reads a server-sent-events stream fed in chunks of any size: bytes wait
// across chunks until their line ends, an event ends at a blank line (LF or
// CRLF), "data" fields count only at the start of a line (one optional blank
// after the colon; several are joined with a line feed), comments and other
// fields are ignored. An event cut off by the end of the stream is dropped.
class SseReader {
 public:
  // The data of every event that the given bytes complete, in order.
  QList<QByteArray> feed(const QByteArray& bytes);
  // Forgets everything buffered.
  void reset();

 private:
  void takeLine(const char* line, qsizetype length, QList<QByteArray>& events);

  QByteArray m_pending;  // an unfinished line
  QByteArray m_data;     // data of the event being read
  bool m_hasData = false;
};
