#include "conversation/SseReader.h"

#include <cstring>

void SseReader::feed(const QByteArray& bytes, const EventSink& onEvent) {
  const char* p = bytes.constData();
  const char* end = p + bytes.size();
  if (!m_pending.isEmpty()) {
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
    if (!lf) {
      m_pending.append(p, end - p);
      return;
    }
    m_pending.append(p, lf - p);
    takeLine(m_pending.constData(), m_pending.size(), onEvent);
    keepData();  // it may lie in m_pending, which is reused
    m_pending.clear();
    p = lf + 1;
  }
  while (p < end) {
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
    if (!lf) {
      m_pending.append(p, end - p);
      break;
    }
    takeLine(p, lf - p, onEvent);
    p = lf + 1;
  }
  keepData();  // an event that goes on in the next chunk
}

QList<QByteArray> SseReader::feed(const QByteArray& bytes) {
  QList<QByteArray> events;
  feed(bytes, [&events](QByteArrayView data) { events << data.toByteArray(); });
  return events;
}

void SseReader::reset() {
  m_pending.clear();
  m_view = {};
  m_data.clear();
  m_hasData = false;
  m_owned = false;
}

void SseReader::keepData() {
  if (!m_hasData || m_owned) return;
  m_data = m_view.toByteArray();
  m_owned = true;
}

void SseReader::takeLine(const char* line, qsizetype length, const EventSink& onEvent) {
  if (length > 0 && line[length - 1] == '\r') --length;
  if (length == 0) {
    if (m_hasData) onEvent(m_owned ? QByteArrayView(m_data) : m_view);
    m_hasData = false;
    m_owned = false;
    return;
  }
  if (length < 4 || std::memcmp(line, "data", 4) != 0) return;
  if (length > 4 && line[4] != ':') return;  // another field that starts with "data"
  qsizetype start = length > 4 ? 5 : 4;
  if (start < length && line[start] == ' ') ++start;
  const QByteArrayView value(line + start, length - start);
  if (!m_hasData) {
    m_view = value;  // the usual one-line event: no copy
    m_hasData = true;
    m_owned = false;
    return;
  }
  keepData();
  m_data += '\n';
  m_data.append(value);
}
