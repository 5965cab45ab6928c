#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <functional>

// Reads a server-sent-events stream fed in chunks of any size: bytes wait
// across chunks until their line ends, an event ends at a blank line (LF or
// CRLF), "data" fields count only at the start of a line (one optional blank
// after the colon; several are joined with a line feed), comments and other
// fields are ignored. An event cut off by the end of the stream is dropped.
class SseReader {
 public:
  using EventSink = std::function<void(QByteArrayView data)>;

  // Hands the data of every event that the given bytes complete to `onEvent`,
  // in order. The view is valid during the call only; an event that lies
  // within one chunk is not copied at all.
  void feed(const QByteArray& bytes, const EventSink& onEvent);
  // The same, collected.
  QList<QByteArray> feed(const QByteArray& bytes);
  // Forgets everything buffered.
  void reset();

 private:
  void takeLine(const char* line, qsizetype length, const EventSink& onEvent);
  // Copies the data of the event being read out of the caller's bytes.
  void keepData();

  QByteArray m_pending;   // an unfinished line
  QByteArrayView m_view;  // the event's data while it lies in bytes being fed
  QByteArray m_data;      // the event's data once it had to be copied
  bool m_hasData = false;
  bool m_owned = false;  // the data is in m_data, not m_view
};
