/*
 * feed splits the bytes at each LF and hands every complete line to takeLine; a tail without an LF
 * waits in m_pending. takeLine gathers the data fields and emits the event at a blank line. An
 * event's data stays a view into the caller's bytes (m_view) until feed returns or the line
 * holding it goes. At that point keepData copies it into m_data. Every byte kept counts against
 * m_limit.
 */
#include "conversation/SseReader.h"

#include <cstring>
#include <utility>

void SseReader::feed(const QByteArray& bytes, const EventSink& onEvent) {
  if (m_overflowed) return;
  const char* p = bytes.constData();
  const char* end = p + bytes.size();
  // A line begun in an earlier chunk is completed with this chunk's bytes up to its first LF.
  if (!m_pending.isEmpty()) {
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
    if (!lf) {
      keepPending(p, end - p);
      return;
    }
    // False means the limit was passed: the reader has overflowed and stops reading.
    if (!keepPending(p, lf - p)) return;
    const QByteArray line = std::exchange(m_pending, {});
    takeLine(line.constData(), line.size(), onEvent);
    keepData();  // it may lie in the line, which goes now
    p = lf + 1;
  }
  // takeLine may overflow in the middle of a chunk; the remaining lines are then not read.
  while (p < end && !m_overflowed) {
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
    if (!lf) {
      keepPending(p, end - p);
      break;
    }
    takeLine(p, lf - p, onEvent);
    p = lf + 1;
  }
  // m_view may point into bytes, which the caller may free once feed returns.
  keepData();  // an event that goes on in the next chunk
}

QList<QByteArray> SseReader::feed(const QByteArray& bytes) {
  QList<QByteArray> events;
  feed(bytes, [&events](QByteArrayView data) { events << data.toByteArray(); });
  return events;
}

void SseReader::reset() {
  m_pending = QByteArray();
  m_view = {};
  m_data = QByteArray();
  m_hasData = false;
  m_owned = false;
  m_eventSize = 0;
  m_overflowed = false;
}

void SseReader::overflow() {
  reset();
  m_overflowed = true;
}

bool SseReader::keepPending(const char* bytes, qsizetype length) {
  // The data already gathered, the waiting line and the new bytes are counted together, so a line
  // sent in many small chunks meets the same bound.
  if (m_eventSize + m_pending.size() + length > m_limit) {
    overflow();
    return false;
  }
  m_pending.append(bytes, length);
  return true;
}

void SseReader::keepData() {
  if (!m_hasData || m_owned) return;
  m_data = m_view.toByteArray();
  m_owned = true;
}

void SseReader::takeLine(const char* line, qsizetype length, const EventSink& onEvent) {
  // The same bound as for a line that waits, whatever the chunks.
  if (m_eventSize + length > m_limit) return overflow();
  // CRLF line ends lose their CR here.
  if (length > 0 && line[length - 1] == '\r') --length;
  if (length == 0) {
    // An event whose only line is "data:" still counts and is delivered as an empty view.
    if (m_hasData) onEvent(m_owned ? QByteArrayView(m_data) : m_view);
    if (m_owned) m_data = QByteArray();
    m_hasData = false;
    m_owned = false;
    m_eventSize = 0;
    return;
  }
  // Comments (lines starting with ':') and fields such as "event" or "id" are dropped here.
  if (length < 4 || std::memcmp(line, "data", 4) != 0) return;
  if (length > 4 && line[4] != ':') return;  // another field that starts with "data"
  // "data" with no colon is a data field with an empty value.
  qsizetype start = length > 4 ? 5 : 4;
  if (start < length && line[start] == ' ') ++start;
  const QByteArrayView value(line + start, length - start);
  if (!m_hasData) {
    m_view = value;  // the usual one-line event: no copy
    m_hasData = true;
    // The +1 counts the LF that would join a next data line.
    m_eventSize = value.size() + 1;
    m_owned = false;
    return;
  }
  // A second data line: the first is copied out before the two are joined.
  keepData();
  m_data += '\n';
  m_data.append(value);
  m_eventSize += value.size() + 1;
}
