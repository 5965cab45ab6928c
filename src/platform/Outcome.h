/*
 * Holds either a value (index 0) or an error (index 1); value() and error() throw
 * std::bad_variant_access when called on the other case.
 */
#pragma once

#include <utility>
#include <variant>

// One value or the error that stopped it.
template <typename T, typename E>
class Outcome {
 public:
  Outcome(T value) : m_v(std::in_place_index<0>, std::move(value)) {}
  Outcome(E error) : m_v(std::in_place_index<1>, std::move(error)) {}
  bool hasValue() const { return m_v.index() == 0; }
  const T& value() const { return std::get<0>(m_v); }
  T& value() { return std::get<0>(m_v); }
  const E& error() const { return std::get<1>(m_v); }

 private:
  std::variant<T, E> m_v;
};
