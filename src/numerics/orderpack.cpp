#include "numerics/orderpack.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <type_traits>

#include "base/conventions.hpp"
#include "numerics/orderpack_internal.hpp"
#include "numerics/random.hpp"

namespace trelk {

namespace {

using orderpack::length_of;
using orderpack::work_lease;

template <typename T, typename U>
std::int32_t ranked_count(std::span<const T> values, std::span<U> rank) {
  return static_cast<std::int32_t>(std::min(values.size(), rank.size()));
}

// Nothing to sort below two values: rank(1) = 1 when there is one.
bool ranked_trivially(std::int32_t n, std::int32_t* r) {
  if (n == 1) r[0] = 1;
  return n < 2;
}

// The comparisons below are written exactly as they are made: a value that is not a number
// compares false, and the result for such input is whatever these tests give.

// Ranks in pairs: an ordered pair (strict or not) keeps its index order, any other is swapped.
template <typename T, bool strict>
void pair_pass(const T* v, std::int32_t* r, std::int32_t n) {
  for (std::int32_t i = 1; i < n; i += 2) {
    const bool in_order = strict ? v[i - 1] < v[i] : v[i - 1] <= v[i];
    r[i - 1] = in_order ? i : i + 1;
    r[i] = in_order ? i + 1 : i;
  }
  if (n % 2 == 1) r[n - 1] = n;
}

// Merges runs of two into runs of four in place, without the work storage. An entry of the
// second run moves ahead of one of the first only when its value is strictly smaller.
template <typename T>
void pairs_into_fours(const T* v, std::int32_t* r, std::int32_t n) {
  auto val = [v](std::int32_t idx) { return v[idx - 1]; };
  for (std::int32_t w = 0; w <= n - 1; w += 4) {
    if (w + 4 <= n) {
      const std::int32_t a1 = r[w], a2 = r[w + 1], b1 = r[w + 2], b2 = r[w + 3];
      if (val(a2) <= val(b1)) continue;
      if (val(a1) <= val(b1)) {
        r[w + 1] = b1;  // a1 b1, then a2 and b2 in order
      } else if (val(a1) <= val(b2)) {
        r[w] = b1;
        r[w + 1] = a1;  // b1 a1, then a2 and b2 in order
      } else {
        r[w] = b1;
        r[w + 1] = b2;
        r[w + 2] = a1;
        r[w + 3] = a2;
        continue;
      }
      const bool a2_first = val(a2) <= val(b2);
      r[w + 2] = a2_first ? a2 : b2;
      r[w + 3] = a2_first ? b2 : a2;
    } else {
      if (w + 2 >= n) break;
      const std::int32_t a1 = r[w], a2 = r[w + 1], b1 = r[w + 2];
      if (val(a2) <= val(b1)) break;
      if (val(a1) <= val(b1)) {
        r[w + 1] = b1;
        r[w + 2] = a2;
      } else {
        r[w] = b1;
        r[w + 1] = a1;
        r[w + 2] = a2;
      }
      break;
    }
  }
}

// One pass merging neighbouring runs of length len into runs of 2 len. Only the first run
// of a group is copied out; the write position always stays below the unread part of the
// second, and once the first is used up the rest of the second already stands in place.
template <typename T>
void merge_pass(const T* v, std::int32_t* r, std::int32_t n, std::int32_t len, std::int32_t* w) {
  const std::int64_t c = 2 * static_cast<std::int64_t>(len);
  for (std::int64_t s = 0;; s += c) {
    std::int64_t e = s + c;
    if (e >= n) {
      if (s + len >= n) break;
      e = n;
    }
    std::copy(r + s, r + s + len, w);
    std::int64_t ia = 0, ib = s + len, k = s;
    T va = v[w[0] - 1], vb = v[r[ib] - 1];
    for (;;) {
      if (va > vb) {
        r[k++] = r[ib++];
        if (ib >= e) {
          std::copy(w + ia, w + len, r + k);
          break;
        }
        vb = v[r[ib] - 1];
      } else {
        r[k++] = w[ia++];
        if (ia >= len) break;
        va = v[w[ia] - 1];
      }
    }
  }
}

template <typename T>
void mrgrnk(std::span<const T> values, std::span<std::int32_t> rank) {
  const std::int32_t n = ranked_count(values, rank);
  const T* v = values.data();
  std::int32_t* r = rank.data();
  if (ranked_trivially(n, r)) return;
  pair_pass<T, false>(v, r, n);
  if (n <= 2) return;
  pairs_into_fours(v, r, n);
  const work_lease<std::int32_t> w(n);
  for (std::int64_t len = 4; len < n; len *= 2) merge_pass(v, r, n, static_cast<std::int32_t>(len), w.w + 1);
}

template <typename T>
void mrgref(std::span<const T> values, std::span<std::int32_t> rank) {
  const std::int32_t n = ranked_count(values, rank);
  if (n < 1) return;
  const T* v = values.data();
  std::int32_t* r = rank.data();
  pair_pass<T, true>(v, r, n);
  // Merged entries go to the work storage at their own positions and are copied back.
  std::vector<std::int32_t> w(static_cast<std::size_t>(n));
  for (std::int64_t len = 2; len < n; len *= 2) {
    const std::int64_t c = 2 * len;
    for (std::int64_t s = 0;; s += c) {
      std::int64_t e = s + c;
      if (e >= n) {
        if (s + len >= n) break;
        e = n;
      }
      if (v[r[s + len - 1] - 1] <= v[r[s + len] - 1]) continue;  // the two runs are in order
      // One-based counts of the entries taken, as positions in the rank array.
      std::int64_t ia = s, ib = s + len, k = s;
      for (;;) {
        if (k == e) {
          std::copy(w.begin() + s, w.begin() + e, r + s);
          break;
        }
        if (ia == s + len) {
          std::copy(w.begin() + s, w.begin() + ib, r + s);
          break;
        }
        ++k;
        if (ib < e && v[r[ia] - 1] > v[r[ib] - 1]) {
          ++ib;
          w[k - 1] = r[ib - 1];
        } else {
          ++ia;
          w[k - 1] = r[ia - 1];
        }
      }
    }
  }
}

template <typename T>
T nearless(T x) {
  if constexpr (std::is_integral_v<T>) {
    return x == std::numeric_limits<T>::min() ? x : static_cast<T>(x - 1);
  } else {
    return std::nextafter(x, -std::numeric_limits<T>::infinity());
  }
}

// The merge sort of the distinct-value routines up to its last merge: the strict pair pass,
// runs of four only from five values on, general passes while 2 len < n. Returns len, the
// length of the first run A = r(1..len) of the merge left to do with B = r(len+1..n).
template <typename T>
std::int64_t rank_but_last_merge(const T* v, std::int32_t* r, std::int32_t n, std::int32_t* w) {
  pair_pass<T, true>(v, r, n);
  std::int64_t len = 2;
  if (n >= 5) {
    pairs_into_fours(v, r, n);
    len = 4;
  }
  for (; 2 * len < n; len *= 2) merge_pass(v, r, n, static_cast<std::int32_t>(len), w);
  return len;
}

// The last merge of r(1..len) with r(len+1..n), calling take(j, starts) for every index j in
// merged order; starts tells whether j opens a new distinct value. The threshold starts just
// below the smallest value present, and the first index taken opens a value even where nothing
// representable lies below it (the least integer, minus infinity). take may write r(1..k) while
// the k-th index is taken: the unread part of B lies above k.
template <typename T, typename Take>
void last_merge_distinct(const T* v, std::int32_t* r, std::int32_t n, std::int64_t len, std::int32_t* w, Take take) {
  std::copy(r, r + len, w);
  T smallest = v[w[0] - 1];
  if (len < n && v[r[len] - 1] < smallest) smallest = v[r[len] - 1];
  T t = nearless(smallest);
  std::int64_t ia = 0, ib = len;  // zero-based: next entry of the first run, of the second
  for (std::int64_t k = 0; k < n; ++k) {
    std::int32_t j;
    if (ia < len && ib < n) {
      if (v[w[ia] - 1] > v[r[ib] - 1])
        j = r[ib++];
      else
        j = w[ia++];
    } else if (ia < len) {
      j = w[ia++];
    } else {
      j = r[k];  // the first run is used up: the next unread entry of the second
    }
    const bool starts = k == 0 || v[j - 1] > t;
    if (starts) t = v[j - 1];
    take(j, starts);
  }
}

template <typename T>
void unirnk(std::span<const T> values, std::span<std::int32_t> rank, std::int32_t& nuni) {
  const std::int32_t n = ranked_count(values, rank);
  nuni = std::max(n, 0);
  const T* v = values.data();
  std::int32_t* r = rank.data();
  if (ranked_trivially(n, r)) return;
  const work_lease<std::int32_t> w(n);
  const std::int64_t len = rank_but_last_merge(v, r, n, w.w + 1);
  nuni = 0;
  last_merge_distinct(v, r, n, len, w.w + 1, [&](std::int32_t j, bool starts) {
    if (starts) r[nuni++] = j;
  });
}

// inv(i) = the number of distinct values among values(1..n) not above values(i), n = min of the
// two lengths: the ranking of distinct values with the ranks handed out during its last merge.
template <typename T>
void uniinv(std::span<const T> values, std::span<std::int32_t> inv) {
  const std::int32_t n = ranked_count(values, inv);
  if (n < 1) return;
  if (n == 1) {
    inv[0] = 1;
    return;
  }
  const T* v = values.data();
  const work_lease<std::int32_t> r(n), w(n);
  const std::int64_t len = rank_but_last_merge(v, r.w + 1, n, w.w + 1);
  std::int32_t count = 0;
  last_merge_distinct(v, r.w + 1, n, len, w.w + 1, [&](std::int32_t j, bool starts) {
    if (starts) ++count;
    inv[uz(j - 1)] = count;
  });
}

// mult(i) = how often values(i) occurs among all the values; mult(1..min(n_v, n_m)) written.
template <typename T>
void mulcnt(std::span<const T> values, std::span<std::int32_t> mult) {
  const std::int32_t n = length_of(values);
  if (n < 1) return;
  const work_lease<std::int32_t> inv(n), counts(n);
  uniinv(values, std::span<std::int32_t>(inv.w + 1, uz(n)));
  std::fill(counts.w + 1, counts.w + n + 1, 0);
  for (std::int32_t i = 1; i <= n; ++i) ++counts[inv[i]];
  const std::int32_t nm = std::min(n, length_of(mult));
  for (std::int32_t i = 1; i <= nm; ++i) mult[uz(i - 1)] = counts[inv[i]];
}

// Removes repeated values in place: values(1..nuni) become the distinct values in the order of
// their first occurrence; the entries behind keep what they held.
template <typename T>
void unista(std::span<T> values, std::int32_t& nuni) {
  const std::int32_t n = length_of(values);
  nuni = 0;
  if (n < 1) return;
  const work_lease<std::int32_t> inv(n), unseen(n);
  uniinv(std::span<const T>(values), std::span<std::int32_t>(inv.w + 1, uz(n)));
  std::fill(unseen.w + 1, unseen.w + n + 1, 1);
  for (std::int32_t i = 1; i <= n; ++i) {
    if (!unseen[inv[i]]) continue;
    unseen[inv[i]] = 0;
    values[uz(nuni++)] = values[uz(i - 1)];  // nuni < i: nothing is overwritten before it is read
  }
}

// Shuffles x with bounded displacement: position i gets the key (1 - q) i + q N u(i), u(i)
// uniform on [0, 1) drawn in position order, and x is reordered by the stable ranking of the
// keys. Positions further apart than q N / (1 - q) keep their order. Keys in single precision.
template <typename T>
void ctrper(std::span<T> x, float p) {
  const std::int32_t n = length_of(x);
  if (n < 1) return;
  const work_lease<float> key(n);
  const work_lease<std::int32_t> r(n);
  const work_lease<T> moved(n);
  RAND_SP_VECTOR(std::span<float>(key.w + 1, uz(n)));   // drawn before the closeness is looked at
  const float q = p > 0.0f ? std::min(p, 1.0f) : 0.0f;  // not a number acts as 0
  const auto nf = static_cast<float>(n);
  for (std::int32_t i = 1; i <= n; ++i) {
    const auto fi = static_cast<float>(i);
    key[i] = (nf * key[i] - fi) * q + fi;
  }
  R_MRGRNK(std::span<const float>(key.w + 1, uz(n)), std::span<std::int32_t>(r.w + 1, uz(n)));
  for (std::int32_t j = 1; j <= n; ++j) moved[j] = x[uz(r[j] - 1)];
  std::copy(moved.w + 1, moved.w + n + 1, x.begin());
}

}  // namespace

void D_MRGRNK(std::span<const double> values, std::span<std::int32_t> rank) { mrgrnk(values, rank); }
void R_MRGRNK(std::span<const float> values, std::span<std::int32_t> rank) { mrgrnk(values, rank); }
void I_MRGRNK(std::span<const std::int32_t> values, std::span<std::int32_t> rank) { mrgrnk(values, rank); }

void D_MRGREF(std::span<const double> values, std::span<std::int32_t> rank) { mrgref(values, rank); }
void R_MRGREF(std::span<const float> values, std::span<std::int32_t> rank) { mrgref(values, rank); }
void I_MRGREF(std::span<const std::int32_t> values, std::span<std::int32_t> rank) { mrgref(values, rank); }

void D_UNIRNK(std::span<const double> values, std::span<std::int32_t> rank, std::int32_t& nuni) {
  unirnk(values, rank, nuni);
}
void R_UNIRNK(std::span<const float> values, std::span<std::int32_t> rank, std::int32_t& nuni) {
  unirnk(values, rank, nuni);
}
void I_UNIRNK(std::span<const std::int32_t> values, std::span<std::int32_t> rank, std::int32_t& nuni) {
  unirnk(values, rank, nuni);
}

void D_UNIINV(std::span<const double> values, std::span<std::int32_t> inv) { uniinv(values, inv); }
void R_UNIINV(std::span<const float> values, std::span<std::int32_t> inv) { uniinv(values, inv); }
void I_UNIINV(std::span<const std::int32_t> values, std::span<std::int32_t> inv) { uniinv(values, inv); }

void D_MULCNT(std::span<const double> values, std::span<std::int32_t> mult) { mulcnt(values, mult); }
void R_MULCNT(std::span<const float> values, std::span<std::int32_t> mult) { mulcnt(values, mult); }
void I_MULCNT(std::span<const std::int32_t> values, std::span<std::int32_t> mult) { mulcnt(values, mult); }

void D_UNISTA(std::span<double> values, std::int32_t& nuni) { unista(values, nuni); }
void R_UNISTA(std::span<float> values, std::int32_t& nuni) { unista(values, nuni); }
void I_UNISTA(std::span<std::int32_t> values, std::int32_t& nuni) { unista(values, nuni); }

void D_CTRPER(std::span<double> x, float p) { ctrper(x, p); }
void R_CTRPER(std::span<float> x, float p) { ctrper(x, p); }
void I_CTRPER(std::span<std::int32_t> x, float p) { ctrper(x, p); }

double D_NEARLESS(double x) { return nearless(x); }
float R_NEARLESS(float x) { return nearless(x); }
std::int32_t I_NEARLESS(std::int32_t x) { return nearless(x); }

}  // namespace trelk
