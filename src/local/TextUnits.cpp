/*
 * Checks bytes as strict UTF-8, cuts bytes at their first zero, and counts or cuts a string by
 * grapheme clusters. The two grapheme functions walk QTextBoundaryFinder boundaries from the
 * start, so both take time linear in the text.
 */
#include "local/TextUnits.h"

#include <QTextBoundaryFinder>

namespace TextUnits {

bool isValidUtf8(const char* data, qsizetype size) {
  const auto* s = reinterpret_cast<const unsigned char*>(data);
  qsizetype i = 0;
  while (i < size) {
    const unsigned char c = s[i];
    int extra;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // The last continuation byte sits at i + extra, so it must be below size; a sequence cut off
    // by the end of the data fails.
    if (i + extra >= size) return false;
    for (int k = 1; k <= extra; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // A code point must be at least the smallest that needs its length: 0xC0 0x80 decodes to 0 (<
    // 0x80) and fails as overlong. 0xC3 0xA9 gives (0x03 << 6) | 0x29 = 0xE9 and passes.
    // Surrogates and values above 0x10FFFF fail too.
    static const uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
    if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

QByteArray untilZero(const QByteArray& bytes) {
  const qsizetype zero = bytes.indexOf('\0');
  return zero < 0 ? bytes : bytes.left(zero);
}

qsizetype characterCount(const QString& text) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype count = 0;
  while (finder.toNextBoundary() > 0) ++count;
  return count;
}

qsizetype characterPrefixEnd(const QString& text, qsizetype count) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype end = 0;
  for (qsizetype i = 0; i < count; ++i) {
    const qsizetype next = finder.toNextBoundary();
    // The text ran out before `count` characters.
    if (next < 0) return text.size();
    end = next;
  }
  return end;
}

}  // namespace TextUnits
