// Sums of figures read from the files, which are unbounded: they stop at the type's end instead of
// wrapping.
#pragma once
#include <cstdint>
#include <limits>

namespace hx::points {

template <class T>
T saturating_add(T a, T b) {
  T out{};
  if (!__builtin_add_overflow(a, b, &out)) return out;
  return b > 0 ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
}

template <class T>
T saturating_mul(T a, T b) {
  T out{};
  if (!__builtin_mul_overflow(a, b, &out)) return out;
  return (a < 0) != (b < 0) ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
}

// |n|, the most negative value's as the largest positive one.
inline int64_t magnitude(int64_t n) {
  if (n == std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::max();
  return n < 0 ? -n : n;
}

}  // namespace hx::points
