// The event-stream reader over a 10 MB stream cut into random chunks,
// against the floor: a plain scan of the same chunks for line breaks.
#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QRandomGenerator>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "conversation/SseReader.h"

namespace {
// Seed 7 gives the same bytes on every run. Every fifth event, the first included, ends its lines
// with CRLF. Every 50th adds a keep-alive comment line. The stream closes with a [DONE] event.
QByteArray recordedStream(qsizetype size) {
  QRandomGenerator rng(7);
  const char* words[] = {"the", " answer", " is", " façade", " 😀", "\\n", " data:", " ```cpp", " x", " 42"};
  QByteArray s;
  // The last event may run past `size`, so the extra room avoids a reallocation near the end.
  s.reserve(size + 256);
  int n = 0;
  while (s.size() < size) {
    const QByteArray end = (n++ % 5 == 0) ? "\r\n" : "\n";
    if (n % 50 == 0) s += ": keep-alive" + end + end;
    s += "data: {\"id\":\"chatcmpl-1\",\"object\":\"chat.completion.chunk\",\"created\":1734170000,"
         "\"model\":\"tiny\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"";
    s += words[rng.bounded(10)];
    s += "\"},\"finish_reason\":null}]}" + end + end;
  }
  return s + "data: [DONE]\n\n";
}

// Chunk lengths run from 1 to 4096 bytes with seed 11, and mid shortens the last chunk at the end
// of the stream. Edges fall anywhere, even between \r and \n or inside a multibyte character.
QList<QByteArray> cut(const QByteArray& stream) {
  QRandomGenerator rng(11);
  QList<QByteArray> chunks;
  for (qsizetype at = 0; at < stream.size();) {
    const qsizetype len = 1 + rng.bounded(4096);
    chunks << stream.mid(at, len);
    at += len;
  }
  return chunks;
}

// The fastest of the rounds counts, as it is the one least slowed by other load.
template <typename F>
double bestSeconds(int rounds, F&& run) {
  double best = 1e9;
  for (int i = 0; i < rounds; ++i) {
    QElapsedTimer t;
    t.start();
    run();
    best = std::min(best, double(t.nsecsElapsed()) / 1e9);
  }
  return best;
}
}  // namespace

int main() {
  const QByteArray stream = recordedStream(10 * 1024 * 1024);
  const QList<QByteArray> chunks = cut(stream);
  const double mb = double(stream.size()) / (1024 * 1024);

  qsizetype events = 0;
  // A new reader each round, so no partial line buffered in one round carries into the next.
  const double reader = bestSeconds(7, [&] {
    SseReader r;
    events = 0;
    for (const QByteArray& c : chunks) r.feed(c, [&events](QByteArrayView) { ++events; });
  });
  qsizetype lines = 0;
  // The floor only counts '\n' bytes: no line assembly across chunk edges and no event parsing.
  const double floor = bestSeconds(7, [&] {
    lines = 0;
    for (const QByteArray& c : chunks) {
      const char* p = c.constData();
      const char* end = p + c.size();
      while ((p = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p))))) {
        ++lines;
        ++p;
      }
    }
  });
  std::printf("stream: %.1f MB in %lld chunks, %lld events, %lld lines\n", mb, (long long)chunks.size(),
              (long long)events, (long long)lines);
  std::printf("SseReader:        %8.1f MB/s\n", mb / reader);
  std::printf("line scan floor:  %8.1f MB/s\n", mb / floor);
  // A value above 1 tells how many times longer the reader takes than the plain scan.
  std::printf("ratio reader/floor time: %.2f\n", reader / floor);
  // Exits with 1 when the reader delivered no event at all.
  return events > 0 ? 0 : 1;
}
