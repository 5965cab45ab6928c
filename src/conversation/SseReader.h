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
//
// An event's data with the line being read (as received, "data:" and all)
// may not pass `limit` bytes, however the stream is cut: a server that never
// ends its line would otherwise fill the memory. Past it the reader lets go
// of what it holds and reads nothing more.
class SseReader {
 public:
  using EventSink = std::function<void(QByteArrayView data)>;

  // Far beyond any real event.
  static constexpr qsizetype defaultLimit = 4 * 1024 * 1024;

  explicit SseReader(qsizetype limit = defaultLimit) : m_limit(limit) {}

  // Hands the data of every event that the given bytes complete to `onEvent`,
  // in order. The view is valid during the call only; an event that lies
  // within one chunk is not copied at all.
  void feed(const QByteArray& bytes, const EventSink& onEvent);
  // The same, collected.
  QList<QByteArray> feed(const QByteArray& bytes);
  // Forgets everything buffered, and an overflow.
  void reset();

  // The stream passed the limit; nothing more is read.
  bool overflowed() const { return m_overflowed; }
  // Bytes held between feeds: the unfinished line and the event's data.
  qsizetype bufferedSize() const { return m_pending.size() + m_data.size(); }
  qsizetype limit() const { return m_limit; }

 private:
  void takeLine(const char* line, qsizetype length, const EventSink& onEvent);
  // Copies the data of the event being read out of the caller's bytes.
  void keepData();
  // Keeps the start of a line that ends in a later chunk; false past the limit.
  bool keepPending(const char* bytes, qsizetype length);
  void overflow();

  qsizetype m_limit;
  QByteArray m_pending;   // an unfinished line
  QByteArrayView m_view;  // the event's data while it lies in bytes being fed
  QByteArray m_data;      // the event's data once it had to be copied
  bool m_hasData = false;
  qsizetype m_eventSize = 0;  // the data, and the line feed that would join the next line to it
  bool m_owned = false;       // the data is in m_data, not m_view
  bool m_overflowed = false;
};
