// Selection of the n-th smallest value without sorting.
//   VALNTH, INDNTH  one method on values or on indices: a low and a high set split around
//                   pivots placed by the wanted order, narrowed until the low set holds the
//                   answer; a pass history breaks cycles; a few surplus values end in a
//                   bounded insertion
//   FNDNTH          insertion into a sorted list of n values, its window shrinking to the end
#include <algorithm>

#include "base/conventions.hpp"
#include "numerics/orderpack.hpp"
#include "numerics/orderpack_internal.hpp"

namespace trelk {

namespace {

using namespace orderpack;

// The t-th smallest (1 <= t <= N) of the entries entry(1..N), compared through val: values of
// type T themselves, or indices into them. Ties go to the entry placed first by the steps.
template <typename T, typename E, typename Entry, typename Val>
E nth(std::int32_t N, std::int32_t t, Entry entry, Val val) {
  if (N == 1) return entry(1);
  const work_lease<E> low_lease(N), high_lease(N);
  E* L = low_lease.w;
  E* H = high_lease.w;

  // Samples 1, 2, 3 and N: L(1) the smallest, H(1) the second, H(2) and H(3) above, not
  // necessarily in order.
  const E e1 = entry(1), e2 = entry(2);
  if (val(e2) < val(e1)) {
    L[1] = e2;
    H[1] = e1;
  } else {
    L[1] = e1;
    H[1] = e2;
  }
  if (N == 2) return t == 1 ? L[1] : H[1];
  auto place = [&](const E e, std::int32_t top) {  // into L(1), H(1..top) below a larger H(1)
    for (std::int32_t k = top; k >= 1; --k) H[k + 1] = H[k];
    if (val(e) < val(L[1])) {
      H[1] = L[1];
      L[1] = e;
    } else {
      H[1] = e;
    }
  };
  const E e3 = entry(3);
  if (val(e3) < val(H[1]))
    place(e3, 1);
  else
    H[2] = e3;
  if (N == 3) return t == 1 ? L[1] : H[t - 1];
  const E en = entry(N);
  if (val(en) < val(H[1]))
    place(en, 2);
  else
    H[3] = en;
  if (N == 4) {
    if (t <= 2) return t == 1 ? L[1] : H[1];
    const bool third_smaller = val(H[3]) < val(H[2]);
    return (t == 3) == third_smaller ? H[3] : H[2];
  }

  // First pivot: the fraction 2t / (N + t) from the smallest sample towards the largest that
  // leaves it below H(1).
  const float w0 = weight(2 * static_cast<std::int64_t>(t), static_cast<std::int64_t>(N) + t);
  T P = toward(val(L[1]), val(H[3]), w0);
  if (P >= val(H[1])) {
    P = toward(val(L[1]), val(H[2]), w0);
    if (P >= val(H[1])) P = toward(val(L[1]), val(H[1]), w0);
  }
  std::int32_t jL = 1, jH = 3;
  // Splits from(first..last) around P; once L holds t values, values above P are dropped. The
  // sets may be the source: writes never pass the read position. Each entry is written to the
  // next place of both sets and counted in one, which spares a branch the values cannot predict.
  auto split = [&](auto from, std::int32_t first, std::int32_t last) {
    std::int32_t i = first;
    while (i <= last) {
      const E e = from(i++);
      const bool above = val(e) > P;
      H[jH + 1] = e;
      L[jL + 1] = e;
      jH += above;
      jL += !above;
      if (!above & (jL >= t)) break;
    }
    for (; i <= last; ++i) {
      const E e = from(i);
      L[jL + 1] = e;
      jL += !(val(e) > P);
    }
  };
  split(entry, 4, N - 1);

  pass_history history;
  for (;;) {
    if (jL == t) break;
    // No progress in two passes: move the smallest high value down, or drop the largest low.
    if (no_progress(history, jL, jH)) {
      if (t > jL)
        move_smallest(H, jH, L, jL, val);
      else
        jL = static_cast<std::int32_t>(drop_largest(L, jL, val));
    }
    record_pass(history, jL, jH);

    const std::int32_t d = t - jL;
    if (d >= 2) {
      // All of L lies below the answer.
      t -= jL;
      jL = 0;
      if (jH == 2) {
        const bool in_order = val(H[1]) <= val(H[2]);
        L[1] = in_order ? H[1] : H[2];
        L[2] = in_order ? H[2] : H[1];
        jL = 2;
        break;
      }
      if (jH == 3) {
        order_three(H, 1, 2, 3, val);
        std::copy(H + 1, H + t + 1, L + 1);
        jL = t;
        break;
      }
      const std::int32_t f = jH;
      order_three(H, 1, 2, f, val);
      L[1] = H[1];
      jL = 1;
      P = toward(val(H[1]), val(H[f]), 0.5f);
      jH = 0;
      std::int32_t i = 2;
      for (; i <= f; ++i) {
        if (val(H[i]) <= P) {
          L[++jL] = H[i];
          if (jL >= t) {
            ++i;
            break;
          }
        } else {
          H[++jH] = H[i];
        }
      }
      for (; i <= f; ++i)
        if (val(H[i]) <= P) L[++jL] = H[i];
      continue;
    }
    if (d == 1) return H[first_smallest(H, 1, jH, val)];
    if (d == 0) break;
    // Every low value equal: each later pass would only drop the last one, until five remain
    // beyond t.
    if (d <= -6 && all_equal(L, 1, jL, val)) jL = t + 5;
    if (jL - t <= 5)
      return nth_by_insertion(
          H, t, jL - t, [&](std::int64_t i) { return L[i]; }, val, true);
    // Too many low values: split L again around a lower pivot.
    const std::int32_t f = jL;
    order_three(L, 1, (jL + 1) / 2, f, val);
    P = toward(val(L[1]), val(L[f]), weight(t, static_cast<std::int64_t>(jL) + t));
    jL = 0;
    jH = 0;
    split([&](std::int32_t i) { return L[i]; }, 1, f);
  }
  // The largest of L(1..t), the first of equal ones.
  std::int32_t k = 1;
  for (std::int32_t i = 2; i <= t; ++i)
    if (val(L[i]) > val(L[k])) k = i;
  return L[k];
}

template <typename T>
T valnth(std::span<const T> x, std::int32_t n) {
  const std::int32_t N = length_of(x);
  if (N < 1) return T{0};
  return nth<T, T>(
      N, std::clamp(n, 1, N), [&](std::int32_t i) { return x[uz(i - 1)]; }, [](T v) { return v; });
}

template <typename T>
std::int32_t indnth(std::span<const T> x, std::int32_t n) {
  const std::int32_t N = length_of(x);
  if (n < 1 || n > N) return 0;
  return nth<T, std::int32_t>(
      N, n, [](std::int32_t i) { return i; }, [&](std::int32_t i) { return x[uz(i - 1)]; });
}

template <typename T>
T fndnth(std::span<const T> x, std::int32_t n_asked) {
  const std::int32_t N = length_of(x);
  if (N < 1) return T{0};
  const std::int32_t n = std::clamp(n_asked, 1, N);
  const work_lease<T> w(n);
  return nth_by_insertion(
      w.w, n, N - n, [&](std::int64_t i) { return x[uz(i - 1)]; }, [](T v) { return v; }, false);
}

}  // namespace

double D_VALNTH(std::span<const double> x, std::int32_t n) { return valnth(x, n); }
float R_VALNTH(std::span<const float> x, std::int32_t n) { return valnth(x, n); }
std::int32_t I_VALNTH(std::span<const std::int32_t> x, std::int32_t n) { return valnth(x, n); }

std::int32_t D_INDNTH(std::span<const double> x, std::int32_t n) { return indnth(x, n); }
std::int32_t R_INDNTH(std::span<const float> x, std::int32_t n) { return indnth(x, n); }
std::int32_t I_INDNTH(std::span<const std::int32_t> x, std::int32_t n) { return indnth(x, n); }

double D_FNDNTH(std::span<const double> x, std::int32_t n) { return fndnth(x, n); }
float R_FNDNTH(std::span<const float> x, std::int32_t n) { return fndnth(x, n); }
std::int32_t I_FNDNTH(std::span<const std::int32_t> x, std::int32_t n) { return fndnth(x, n); }

}  // namespace trelk
