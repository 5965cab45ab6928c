/*
 * Stores styled text as one string, a list of runs that each cover a span of it, and a per-string
 * table of distinct attribute sets that runs refer to by index, all in one data block shared by
 * copies until one of them writes. Edits (append, insert, truncate, modifyAttributes) cut runs at
 * the edited edges with splitAt, map attribute sets to table indices through intern or adopt, then
 * rejoin equal neighbours with mergeRuns, so runs stay sorted by location and cover the text
 * without gaps. Lookups find the run holding a position by binary search on run locations. writeTo
 * turns runs into character formats and the paragraph style found at each block start into that
 * block's format.
 */
#include "rendering/AttributedString.h"

#include <QHash>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <utility>
#include <vector>

// Weight is cast straight to QFont::Weight, so it must already be on that enum's scale, such as
// QFont::Normal.
QFont TextFont::toQFont() const {
  QFont f(family);
  f.setPointSizeF(pointSize);
  f.setWeight(QFont::Weight(weight));
  f.setItalic(italic);
  return f;
}

TextFont TextFont::withBold() const {
  TextFont f = *this;
  // std::max keeps a heavier weight: a font already at QFont::Black stays Black instead of
  // dropping to Bold.
  f.weight = std::max(weight, int(QFont::Bold));
  return f;
}

TextFont TextFont::withItalic() const {
  TextFont f = *this;
  f.italic = true;
  return f;
}

// Empty means equal to a default-built set: no optional field set, strikethrough 0 and no custom
// keys.
bool TextAttributes::isEmpty() const { return *this == TextAttributes{}; }

// Hashes only fields that operator== also compares, so equal sets always hash alike as QHash
// needs. An absent colour adds the constant 1 instead of being skipped, so a set with only a
// foreground X and one with only a background X feed (X, 1) and (1, X). Tab stops add only their
// locations, which keeps hashes consistent because equal stops have equal locations.
size_t qHash(const TextAttributes& a, size_t seed) {
  QtPrivate::QHashCombine combine;
  if (a.font) {
    seed = combine(seed, a.font->family);
    seed = combine(seed, a.font->pointSize);
    seed = combine(seed, a.font->weight);
    seed = combine(seed, a.font->italic);
  }
  for (const auto& colour : {a.foregroundColor, a.backgroundColor})
    seed = combine(seed, colour ? colour->rgba64().operator quint64() : quint64(1));
  if (a.paragraphStyle) {
    seed = combine(seed, a.paragraphStyle->lineHeightMultiple);
    seed = combine(seed, a.paragraphStyle->lineSpacing);
    seed = combine(seed, a.paragraphStyle->headIndent);
    for (const TextTab& t : a.paragraphStyle->tabStops) seed = combine(seed, t.location);
  }
  if (a.link) seed = combine(seed, *a.link);
  seed = combine(seed, a.strikethroughStyle);
  for (auto it = a.custom.cbegin(); it != a.custom.cend(); ++it) {
    seed = combine(seed, it.key());
    seed = combine(seed, it.value());
  }
  return seed;
}

const QString& listDepthAttributeKey() {
  // Built once on first call; every caller gets a reference to the same string.
  static const QString key = QStringLiteral("ListDepth");
  return key;
}

namespace {
// Empty strings are common; they all share one data block until written.
const QSharedDataPointer<AttributedStringData>& emptyData() {
  // Each default-built string copies this pointer and bumps a reference count instead of
  // allocating; the first write through d detaches it.
  static const QSharedDataPointer<AttributedStringData> empty(new AttributedStringData);
  return empty;
}
}  // namespace

AttributedString::AttributedString() : d(emptyData()) {}

AttributedString::AttributedString(const QString& text, const TextAttributes& attributes)
    : AttributedString() {
  append(text, attributes);
}

// Resolves each stored index against the table, so each returned run carries its own full
// attribute set.
QList<AttributedRun> AttributedString::runs() const {
  QList<AttributedRun> out;
  out.reserve(d->runs.size());
  for (const StoredRun& r : d->runs) out.append({r.location, r.length, d->table[r.attributes]});
  return out;
}

// Example: runs [0,5) and [5,12), from 3, to 7. upper_bound lands on [5,12), stepping back gives
// [0,5), and the loop yields [3,5) and [5,7). Clamping makes to at least from, so a reversed range
// yields nothing.
QList<AttributedRun> AttributedString::runs(int from, int to) const {
  from = std::clamp(from, 0, length());
  to = std::clamp(to, from, length());
  QList<AttributedRun> out;
  const auto& runs = d->runs;
  // First run starting after from; the one before it is the run that holds from.
  auto it = std::upper_bound(runs.cbegin(), runs.cend(), from,
                             [](int i, const StoredRun& r) { return i < r.location; });
  // If no run starts at or before from, the scan begins at the first run.
  if (it != runs.cbegin()) --it;
  for (; it != runs.cend() && it->location < to; ++it) {
    const int start = std::max(from, it->location);
    const int end = std::min(to, it->location + it->length);
    if (end > start) out.append({start, end - start, d->table[it->attributes]});
  }
  return out;
}

namespace {
// Whether entries of two attribute tables are alike, each pair compared
// once: long strings have many runs but few distinct attribute sets.
class TablePairs {
 public:
  // The memo keeps one byte per pair of table entries, -1 meaning not yet compared, so it holds
  // a.size() * b.size() bytes.
  TablePairs(const QList<TextAttributes>& a, const QList<TextAttributes>& b, bool looksOnly)
      : m_a(a), m_b(b), m_looksOnly(looksOnly), m_memo(size_t(a.size() * b.size()), -1) {}
  bool same(int i, int j) {
    // Row-major slot: pair (i, j) lives at i * b.size() + j.
    signed char& m = m_memo[size_t(i) * size_t(m_b.size()) + size_t(j)];
    // sameLooks leaves paragraph styles out; full equality compares them too.
    if (m < 0) m = m_looksOnly ? m_a[i].sameLooks(m_b[j]) : m_a[i] == m_b[j];
    return m;
  }

 private:
  const QList<TextAttributes>& m_a;
  const QList<TextAttributes>& m_b;
  const bool m_looksOnly;
  std::vector<signed char> m_memo;
};
}  // namespace

// Walks both run lists in step, jumping each time to the nearer run end. Example: this has [0,4)
// x, [4,10) y and other has [0,6) x, [6,10) y, from 0 and to 10: x matches x, at becomes 4 and
// only i advances; then y against x differs, so 4 is returned.
int AttributedString::sameLooksLength(const AttributedString& other, int from, int to) const {
  to = std::min({to, length(), other.length()});
  // An empty or reversed range returns from unchanged.
  if (from >= to) return from;
  const auto runAt = [from](const QList<StoredRun>& runs) {
    auto it = std::upper_bound(runs.cbegin(), runs.cend(), from,
                               [](int i, const StoredRun& r) { return i < r.location; });
    // Same search as attributesAt: the last run starting at or before from.
    return it == runs.cbegin() ? it : it - 1;
  };
  const auto& ra = d->runs;
  const auto& rb = other.d->runs;
  auto i = runAt(ra), j = runAt(rb);
  TablePairs pairs(d->table, other.d->table, true);
  int at = from;
  while (i != ra.cend() && j != rb.cend() && at < to) {
    if (!pairs.same(i->attributes, j->attributes)) return at;
    const int endA = i->location + i->length, endB = j->location + j->length;
    at = std::min(endA, endB);
    if (endA == at) ++i;
    if (endB == at) ++j;
  }
  // Clamped because the last run end reached may lie past to.
  return std::min(at, to);
}

// First the length of the shared text prefix by std::mismatch, then runs compared pairwise by
// position in the two lists, which can only shorten that length.
int AttributedString::commonPrefixLength(const AttributedString& other) const {
  // Same data block means the very same text and runs.
  if (d == other.d) return length();
  const QString& a = d->text;
  const QString& b = other.d->text;
  const qsizetype n = std::min(a.size(), b.size());
  const auto mismatch = std::mismatch(a.cbegin(), a.cbegin() + n, b.cbegin());
  int same = int(mismatch.first - a.cbegin());
  // Then the first run boundary or attribute change that differs.
  const auto& ra = d->runs;
  const auto& rb = other.d->runs;
  TablePairs pairs(d->table, other.d->table, false);
  for (qsizetype i = 0; i < ra.size() && i < rb.size(); ++i) {
    // Runs starting at or past the first text difference cannot shorten the result any further.
    if (ra[i].location >= same) break;
    // Attributes differ at the same run position, so the prefix ends where this run starts.
    if (!pairs.same(ra[i].attributes, rb[i].attributes)) return ra[i].location;
    // Same attributes but unequal lengths: the shorter run's end bounds the prefix. Example: runs
    // [0,3) and [0,5) with 8 matching characters give 3.
    if (ra[i].length != rb[i].length) {
      same = std::min(same, ra[i].location + std::min(ra[i].length, rb[i].length));
      break;
    }
  }
  return same;
}

TextAttributes AttributedString::attributesAt(int index) const {
  const auto& runs = d->runs;
  auto it = std::upper_bound(runs.cbegin(), runs.cend(), index,
                             [](int i, const StoredRun& r) { return i < r.location; });
  // Negative index: no run starts at or before it.
  if (it == runs.cbegin()) return {};
  --it;
  // Past the last run's end (index at or beyond length) gives empty attributes as well.
  return index < it->location + it->length ? d->table[it->attributes] : TextAttributes{};
}

int AttributedString::intern(const TextAttributes& attributes) {
  // Most strings hold a few attribute sets, found faster by comparing than
  // by hashing; some hold thousands (a long answer's tables and lists).
  constexpr qsizetype kSearched = 16;
  // Reading through a const reference keeps a lookup from detaching shared data; only a miss below
  // writes.
  const AttributedStringData& data = std::as_const(*d);
  if (data.table.size() <= kSearched) {
    for (qsizetype i = data.table.size() - 1; i >= 0; --i) {
      if (data.table[i] == attributes) return int(i);
    }
  } else if (const auto it = data.index.constFind(attributes); it != data.index.constEnd()) {
    return *it;
  }
  // The non-const dereference detaches here, copying the data if another string shares it.
  AttributedStringData& w = *d;
  w.table.append(attributes);
  const int at = int(w.table.size() - 1);
  // The hash index is built the first time the table passes kSearched entries, at the seventeenth,
  // from the whole table; after that each new entry is inserted alone.
  if (w.table.size() > kSearched) {
    if (w.index.isEmpty()) {
      for (qsizetype i = 0; i < w.table.size(); ++i) w.index.insert(w.table[i], int(i));
    } else {
      w.index.insert(attributes, at);
    }
  }
  return at;
}

// map[k] is this string's index for other's entry k; entries not already here are appended to our
// table.
QList<int> AttributedString::adopt(const AttributedString& other) {
  QList<int> map;
  map.reserve(other.d->table.size());
  for (const TextAttributes& a : other.d->table) map.append(intern(a));
  return map;
}

void AttributedString::append(const QString& text, const TextAttributes& attributes) {
  // Empty text adds no run, so no run is ever zero-length.
  if (text.isEmpty()) return;
  const int at = length();
  const int index = intern(attributes);
  d->text += text;
  // Extends the last run when its attributes match: appending "ab" and then "cd" in one style
  // leaves the single run [0,4).
  if (!d->runs.isEmpty() && d->runs.last().attributes == index) {
    d->runs.last().length += int(text.size());
  } else {
    d->runs.append({at, int(text.size()), index});
  }
}

void AttributedString::append(const AttributedString& other) {
  if (other.isEmpty()) return;
  // Copying just shares other's data block; no table merge is needed.
  if (isEmpty()) {
    *this = other;
    return;
  }
  const AttributedString source = other;  // stays valid if `other` is this string
  // Maps every source index to ours before any run is added, since later runs index through map.
  const QList<int> map = adopt(source);
  const int at = length();
  d->text += source.d->text;
  for (const StoredRun& r : source.d->runs) {
    const int index = map[r.attributes];
    // This string is non-empty here, so a last run exists. The join also needs the runs to touch,
    // which holds for the source's first run at offset 0.
    if (d->runs.last().attributes == index &&
        d->runs.last().location + d->runs.last().length == at + r.location) {
      d->runs.last().length += r.length;
    } else {
      d->runs.append({at + r.location, r.length, index});
    }
  }
}

// Example: inserting "XY" styled X at 3 into [0,5) A: splitAt gives [0,3) A and [3,5) A, the run
// at 3 shifts to [5,7), [3,5) X goes between, and mergeRuns over one run on each side rejoins them
// all if X equals A.
void AttributedString::insert(int index, const AttributedString& other) {
  index = std::clamp(index, 0, length());
  if (other.isEmpty()) return;
  // At the end append already joins runs, so the split-and-shift path is not needed.
  if (index == length()) {
    append(other);
    return;
  }
  // Copied first because other may be this string, which is about to change.
  const AttributedString source = other;
  splitAt(index);
  const QList<int> map = adopt(source);
  const int shift = source.length();
  auto& runs = d->runs;
  auto pos = std::lower_bound(runs.begin(), runs.end(), index,
                              [](const StoredRun& r, int i) { return r.location < i; });
  const qsizetype first = pos - runs.begin();
  for (qsizetype i = first; i < runs.size(); ++i) runs[i].location += shift;
  QList<StoredRun> inserted;
  inserted.reserve(source.d->runs.size());
  for (const StoredRun& r : source.d->runs)
    inserted.append({r.location + index, r.length, map[r.attributes]});
  // Opens a gap of default runs and then fills it, moving the tail once for the whole batch.
  runs.insert(first, inserted.size(), StoredRun{});
  std::copy(inserted.cbegin(), inserted.cend(), runs.begin() + first);
  // Text goes in after the runs; both use the same index, so the order between them does not
  // matter.
  d->text.insert(index, source.d->text);
  mergeRuns(first - 1, first + inserted.size() + 1);
}

void AttributedString::truncate(int len) {
  if (len >= length()) return;
  // Zero or negative length resets to the shared empty data, dropping the attribute table too.
  if (len <= 0) {
    *this = AttributedString();
    return;
  }
  // Cuts the run that spans len so the part before len survives the removal below.
  splitAt(len);
  d->text.truncate(len);
  auto& runs = d->runs;
  while (!runs.isEmpty() && runs.last().location >= len) runs.removeLast();
}

// change runs once per distinct attribute index inside the range, not once per run; its result is
// interned and reused through the changed map.
void AttributedString::modifyAttributes(int location, int len,
                                        const std::function<void(TextAttributes&)>& change) {
  location = std::clamp(location, 0, length());
  const int end = std::clamp(location + len, location, length());
  if (end == location) return;
  // Splitting at both edges makes every run inside the range lie wholly within it, so text outside
  // keeps its attributes.
  splitAt(location);
  splitAt(end);
  auto& runs = d->runs;
  const qsizetype first = std::lower_bound(runs.begin(), runs.end(), location,
                                           [](const StoredRun& r, int i) { return r.location < i; }) -
                          runs.begin();
  QHash<int, int> changed;  // old index → new index
  qsizetype i = first;
  for (; i < runs.size() && runs[i].location < end; ++i) {
    const int was = runs[i].attributes;
    auto it = changed.constFind(was);
    if (it == changed.constEnd()) {
      TextAttributes a = d->table[was];
      change(a);
      it = changed.insert(was, intern(a));
    }
    runs[i].attributes = *it;
  }
  // Includes one run on each side, since changed runs may now equal their outer neighbours.
  mergeRuns(first - 1, i + 1);
}

// Positions 0 and length are already run edges, so nothing happens there. Example: run [2,10)
// split at 5 becomes [2,5) and [5,10) with the same index.
void AttributedString::splitAt(int index) {
  if (index <= 0 || index >= length()) return;
  auto& runs = d->runs;
  auto it = std::upper_bound(runs.begin(), runs.end(), index,
                             [](int i, const StoredRun& r) { return i < r.location; });
  // Index is above 0 and the runs start at 0, so some run starts before it.
  --it;
  if (it->location == index) return;
  const StoredRun tail{index, it->location + it->length - index, it->attributes};
  it->length = index - it->location;
  runs.insert(it + 1, tail);
}

// Compacts in place: out is the last kept run, each later run either lengthens it or moves down to
// out + 1, and the tail of the range is erased. Runs A A B B C become A B C with their lengths
// summed.
void AttributedString::mergeRuns(qsizetype from, qsizetype to) {
  auto& runs = d->runs;
  from = std::max<qsizetype>(0, from);
  to = std::min(to, runs.size());
  if (to - from < 2) return;
  qsizetype out = from;
  for (qsizetype i = from + 1; i < to; ++i) {
    if (runs[i].attributes == runs[out].attributes) {
      runs[out].length += runs[i].length;
    } else {
      ++out;
      if (out != i) runs[out] = runs[i];
    }
  }
  runs.erase(runs.begin() + out + 1, runs.begin() + to);
}

bool AttributedString::operator==(const AttributedString& o) const {
  // Same data block means equal without comparing.
  if (d == o.d) return true;
  if (d->text != o.d->text || d->runs.size() != o.d->runs.size()) return false;
  for (qsizetype i = 0; i < d->runs.size(); ++i) {
    const StoredRun& a = d->runs[i];
    const StoredRun& b = o.d->runs[i];
    // Attributes are compared by value through each table, so two strings whose tables list sets
    // in a different order can still be equal.
    if (a.location != b.location || a.length != b.length ||
        d->table[a.attributes] != o.d->table[b.attributes]) {
      return false;
    }
  }
  return true;
}

// Only fields that are set are applied; paragraph style and custom keys have no character format
// and are left out.
QTextCharFormat textCharFormat(const TextAttributes& a) {
  QTextCharFormat f;
  if (a.font) {
    f.setFontFamilies({a.font->family});
    f.setFontPointSize(a.font->pointSize);
    f.setFontWeight(a.font->weight);
    f.setFontItalic(a.font->italic);
  }
  if (a.foregroundColor) f.setForeground(*a.foregroundColor);
  if (a.backgroundColor) f.setBackground(*a.backgroundColor);
  if (a.link) {
    f.setAnchor(true);
    f.setAnchorHref(a.link->toString());
  }
  // Any nonzero style becomes a plain strikeout.
  if (a.strikethroughStyle != 0) f.setFontStrikeOut(true);
  return f;
}

// No style gives a default format. lineHeightMultiple wins over lineSpacing when both are
// positive; a multiple of 1.45 becomes proportional height 145.
QTextBlockFormat textBlockFormat(const std::optional<ParagraphStyle>& style) {
  QTextBlockFormat f;
  if (!style) return f;
  if (style->lineHeightMultiple > 0) {
    f.setLineHeight(style->lineHeightMultiple * 100, QTextBlockFormat::ProportionalHeight);
  } else if (style->lineSpacing > 0) {
    f.setLineHeight(style->lineSpacing, QTextBlockFormat::LineDistanceHeight);
  }
  QList<QTextOption::Tab> tabs;
  for (const auto& t : style->tabStops) {
    const QTextOption::TabType type = t.alignment == TextTab::Alignment::right    ? QTextOption::RightTab
                                      : t.alignment == TextTab::Alignment::center ? QTextOption::CenterTab
                                                                                  : QTextOption::LeftTab;
    tabs.append(QTextOption::Tab(t.location, type));
  }
  // Set even when the list is empty, so a block without stops gets an empty tab list.
  f.setTabPositions(tabs);
  if (style->headIndent > 0) {
    // Wrapped lines start at the head indent; the first line starts at the margin.
    f.setLeftMargin(style->headIndent);
    f.setTextIndent(-style->headIndent);
  }
  return f;
}

// Two passes: first the text of each run with its character format, then each block's format taken
// from the attributes at the block's first character.
void AttributedString::writeTo(QTextDocument& doc) const {
  doc.clear();
  QTextCursor cursor(&doc);
  for (const StoredRun& r : d->runs) {
    cursor.insertText(d->text.mid(r.location, r.length), textCharFormat(d->table[r.attributes]));
  }
  // One character per paragraph separator, so block positions match our indices.
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
    QTextCursor c(b);
    // A block's paragraph style is that of its first character, so style set on later runs of a
    // paragraph does not reach the block.
    c.setBlockFormat(textBlockFormat(attributesAt(b.position()).paragraphStyle));
  }
}

std::unique_ptr<QTextDocument> AttributedString::toTextDocument() const {
  auto doc = std::make_unique<QTextDocument>();
  writeTo(*doc);
  return doc;
}

// Each line reads like [0,5) "Hello" followed by the set fields; newlines are shown as \n so each
// run stays on one output line.
QString AttributedString::debugDescription() const {
  QString out;
  for (const auto& r : runs()) {
    const auto& a = r.attributes;
    QString line =
        QStringLiteral("[%1,%2) \"%3\"")
            .arg(r.location)
            .arg(r.location + r.length)
            .arg(d->text.mid(r.location, r.length).replace(QLatin1Char('\n'), QStringLiteral("\\n")));
    if (a.font) {
      line += QStringLiteral(" font=%1/%2/w%3%4")
                  .arg(a.font->family)
                  .arg(a.font->pointSize)
                  .arg(a.font->weight)
                  .arg(a.font->italic ? QStringLiteral("/i") : QString());
    }
    if (a.foregroundColor) line += QStringLiteral(" fg=") + a.foregroundColor->name();
    if (a.backgroundColor) line += QStringLiteral(" bg=") + a.backgroundColor->name();
    if (a.paragraphStyle) {
      line += QStringLiteral(" para(lhm=%1 ls=%2 head=%3 tabs=")
                  .arg(a.paragraphStyle->lineHeightMultiple)
                  .arg(a.paragraphStyle->lineSpacing)
                  .arg(a.paragraphStyle->headIndent);
      for (const auto& t : a.paragraphStyle->tabStops) {
        line += (t.alignment == TextTab::Alignment::right    ? QStringLiteral("R")
                 : t.alignment == TextTab::Alignment::center ? QStringLiteral("C")
                                                             : QStringLiteral("L")) +
                QString::number(t.location) + QLatin1Char(' ');
      }
      line += QLatin1Char(')');
    }
    if (a.link) line += QStringLiteral(" link=") + a.link->toString();
    if (a.strikethroughStyle) line += QStringLiteral(" strike=%1").arg(a.strikethroughStyle);
    for (auto it = a.custom.cbegin(); it != a.custom.cend(); ++it)
      line += QStringLiteral(" %1=%2").arg(it.key()).arg(it.value());
    out += line + QLatin1Char('\n');
  }
  return out;
}
