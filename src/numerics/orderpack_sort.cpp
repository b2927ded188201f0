// Sorting in place, ascending.
//   REFSOR  median-of-three quicksort down to pieces of at most 17 values (SUBSOR), then one
//           insertion pass over the whole array
//   INSSOR  the smallest value to the front, then insertion
#include <algorithm>

#include "base/conventions.hpp"
#include "numerics/orderpack.hpp"
#include "numerics/orderpack_internal.hpp"

namespace trelk {

namespace {

using namespace orderpack;

// Splits x(a..b) around the median of x(a), x(m), x(b) until every piece holds at most 17
// values, each piece no larger than the next. Values equal to the pivot go left, and the pivot
// itself is not put in its place. The shorter side is split by a nested call and the longer one
// by the loop, so the depth stays below log2 of the length whatever the splits (all-equal
// values shed one position per split).
template <typename T>
void subsor(std::span<T> values, std::int32_t a, std::int32_t b) {
  auto x = [&](std::int32_t i) -> T& { return values[uz(i - 1)]; };
  while (b - a > 16) {
    const std::int32_t m = (a + b) / 2;
    order_three(values.data(), a - 1, m - 1, b - 1, [](T v) { return v; });  // x(a) <= x(m) <= x(b)
    const T p = x(m);
    std::int32_t i = a, j = b;
    for (;;) {
      do {
        ++i;
      } while (i < j && x(i) <= p);
      if (i >= j) break;
      while (x(j) > p) {
        --j;
        if (i >= j) break;
      }
      if (i >= j) break;
      std::swap(x(i), x(j));
    }
    // Values <= p stand in a..i-1, values >= p in i..b.
    if (i - a < b - i + 1) {
      subsor(values, a, i - 1);
      a = i;
    } else {
      subsor(values, i, b);
      b = i - 1;
    }
  }
}

template <typename T>
void refsor(std::span<T> values) {
  const std::int32_t n = length_of(values);
  subsor(values, 1, n);
  // Pieces hold the right values, so every value moves by less than 17 places.
  for (std::int32_t i = 2; i <= n; ++i) {
    const T v = values[uz(i - 1)];
    if (v >= values[uz(i - 2)]) continue;
    std::int32_t j = i - 1;
    for (; j >= 1 && !(v >= values[uz(j - 1)]); --j) values[uz(j)] = values[uz(j - 1)];
    values[uz(j)] = v;
  }
}

template <typename T>
void inssor(std::span<T> values) {
  const std::int32_t n = length_of(values);
  if (n < 1) return;
  auto x = [&](std::int32_t i) -> T& { return values[uz(i - 1)]; };
  // The smallest value to the front: it stops every later walk (bounded all the same, since a
  // value that is not a number stops nothing).
  T m;
  if (x(n) > x(1)) {
    m = x(1);
  } else {
    m = x(n);
    x(n) = x(1);
  }
  for (std::int32_t k = n - 1; k >= 2; --k)
    if (m > x(k)) std::swap(m, x(k));
  x(1) = m;
  for (std::int32_t i = 3; i <= n; ++i) {
    const T v = x(i);
    if (!(x(i - 1) > v)) continue;
    std::int32_t j = i - 1;
    for (; j >= 1 && v < x(j); --j) x(j + 1) = x(j);
    x(j + 1) = v;
  }
}

}  // namespace

void D_REFSOR(std::span<double> x) { refsor(x); }
void R_REFSOR(std::span<float> x) { refsor(x); }
void I_REFSOR(std::span<std::int32_t> x) { refsor(x); }

void D_SUBSOR(std::span<double> x, std::int32_t a, std::int32_t b) {
  subsor(x, std::max(a, 1), std::min(b, length_of(x)));
}
void R_SUBSOR(std::span<float> x, std::int32_t a, std::int32_t b) {
  subsor(x, std::max(a, 1), std::min(b, length_of(x)));
}
void I_SUBSOR(std::span<std::int32_t> x, std::int32_t a, std::int32_t b) {
  subsor(x, std::max(a, 1), std::min(b, length_of(x)));
}

void D_INSSOR(std::span<double> x) { inssor(x); }
void R_INSSOR(std::span<float> x) { inssor(x); }
void I_INSSOR(std::span<std::int32_t> x) { inssor(x); }

}  // namespace trelk
