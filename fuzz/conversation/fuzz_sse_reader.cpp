// The server-sent-events reader must give the same events however the stream
// is cut into chunks; the first bytes of the input choose the cuts.
#include <cstdint>
#include <cstdlib>

#include "conversation/PostStream.h"
#include "conversation/SseReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t cuts = data[0] % 16;
  if (size < 1 + cuts) return 0;
  const QByteArray stream(reinterpret_cast<const char*>(data + 1 + cuts), qsizetype(size - 1 - cuts));

  SseReader whole;
  const QList<QByteArray> expected = whole.feed(stream);

  SseReader pieces;
  QList<QByteArray> got;
  qsizetype at = 0;
  for (size_t i = 0; i < cuts; ++i) {
    const qsizetype len = stream.isEmpty() ? 0 : data[1 + i] % (stream.size() - at + 1);
    got += pieces.feed(stream.mid(at, len));
    at += len;
  }
  got += pieces.feed(stream.mid(at));
  if (got != expected) std::abort();

  for (const QByteArray& event : expected) (void)PostStream::decodeEvent(event);
  return 0;
}
