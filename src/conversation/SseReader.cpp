#include "conversation/SseReader.h"

#include <cstring>
#include <utility>

QList<QByteArray> SseReader::feed(const QByteArray& bytes) {
  QList<QByteArray> events;
  const char* p = bytes.constData();
  const char* end = p + bytes.size();
  if (!m_pending.isEmpty()) {
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
    if (!lf) {
      m_pending.append(p, end - p);
      return events;
    }
    m_pending.append(p, lf - p);
    takeLine(m_pending.constData(), m_pending.size(), events);
    m_pending.clear();
    p = lf + 1;
  }
  while (p < end) {
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
    if (!lf) {
      m_pending.append(p, end - p);
      break;
    }
    takeLine(p, lf - p, events);
    p = lf + 1;
  }
  return events;
}

void SseReader::reset() {
  m_pending.clear();
  m_data.clear();
  m_hasData = false;
}

void SseReader::takeLine(const char* line, qsizetype length, QList<QByteArray>& events) {
  if (length > 0 && line[length - 1] == '\r') --length;
  if (length == 0) {
    if (m_hasData) events << std::exchange(m_data, QByteArray());
    m_hasData = false;
    return;
  }
  if (length < 4 || std::memcmp(line, "data", 4) != 0) return;
  if (length > 4 && line[4] != ':') return;  // another field that starts with "data"
  qsizetype start = length > 4 ? 5 : 4;
  if (start < length && line[start] == ' ') ++start;
  if (!m_hasData) {
    m_data = QByteArray(line + start, length - start);  // the usual one-line event: one allocation
    m_hasData = true;
    return;
  }
  m_data += '\n';
  m_data.append(line + start, length - start);
}
