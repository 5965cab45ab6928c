#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>
#include <array>
#include <optional>
#include <utility>

// Enumerations stored as text: each specialises RawValues<E> with a `table` of
// (case, raw text) pairs in declaration order. Matching is exact and
// case-sensitive; any other text gives no case.
template <typename E>
struct RawValues;

template <typename E>
QString rawValue(E value) {
  for (const auto& [c, raw] : RawValues<E>::table)
    if (c == value) return QString::fromLatin1(raw);
  return {};
}

template <typename E>
std::optional<E> fromRawValue(QStringView text) {
  for (const auto& [c, raw] : RawValues<E>::table)
    if (text == QLatin1String(raw)) return c;
  return std::nullopt;
}

// A stored text that names no case reads as the given default.
template <typename E>
E fromRawValue(QStringView text, E fallback) {
  return fromRawValue<E>(text).value_or(fallback);
}

template <typename E>
QStringList allRawValues() {
  QStringList out;
  for (const auto& entry : RawValues<E>::table) out << QString::fromLatin1(entry.second);
  return out;
}
