// The median, the entry of rank m = floor((n + 1) / 2), without sorting. One method serves values
// (VALMED) and indices into values (MED, INDMED):
//   below 35 entries  the smallest to the front, then the m smallest kept by insertion
//   from 35 on        groups of seven sorted, the median of their middles (found by the same
//                     method) as pivot, counts against it, and a short sorted candidate list
#include <algorithm>

#include "base/conventions.hpp"
#include "numerics/orderpack.hpp"
#include "numerics/orderpack_internal.hpp"

namespace trelk {

namespace {

using namespace orderpack;

constexpr std::int32_t DIRECT_BELOW = 35;  // entries handled by the direct method
constexpr std::int32_t GROUP = 7;

// e = w(from) moves down from position top while out_of_order(w(j), e), bounded by floor.
template <typename E, typename Before>
void insert_down(E* w, std::int64_t top, E e, std::int64_t floor, Before out_of_order) {
  std::int64_t j = top;
  for (; j >= floor && out_of_order(w[j], e); --j) w[j + 1] = w[j];
  w[j + 1] = e;
}

// A smallest entry of w(lo..hi) to w(lo): a candidate walks down from hi, swapping with every
// entry of smaller value.
template <typename E, typename Val>
void smallest_to_front(E* w, std::int64_t lo, std::int64_t hi, Val val) {
  E cand;
  if (val(w[lo]) < val(w[hi])) {
    cand = w[lo];
  } else {
    cand = w[hi];
    w[hi] = w[lo];
  }
  for (std::int64_t j = hi - 1; j >= lo + 1; --j)
    if (val(w[j]) < val(cand)) std::swap(w[j], cand);
  w[lo] = cand;
}

// The entry of rank floor((n + 1) / 2) among entries (n >= 1), compared through val. Which of
// several entries of the median value is returned follows from the steps alone.
template <typename E, typename Val>
E median_entry(std::span<const E> entries, Val val) {
  const auto n = static_cast<std::int32_t>(entries.size());
  std::int32_t m = (n + 1) / 2;
  auto greater = [&](const E& a, const E& e) { return val(a) > val(e); };
  const std::int32_t t = n < DIRECT_BELOW ? n : GROUP * ((n + GROUP - 1) / GROUP);
  const work_lease<E> lease(t);
  E* w = lease.w;
  std::copy(entries.begin(), entries.end(), w + 1);

  if (n < DIRECT_BELOW) {
    smallest_to_front(w, 1, n, val);
    for (std::int32_t k = 3; k <= m; ++k) insert_down(w, k - 1, w[k], 1, greater);
    for (std::int32_t k = m + 1; k <= n; ++k)
      if (val(w[k]) < val(w[m])) insert_down(w, m - 1, w[k], 1, greater);
    return w[m];
  }

  // Sorted groups of seven, with the running extremes of the entries.
  const std::int32_t q = n / GROUP, r = n - GROUP * q;
  E rmax = w[1], rmin = w[1];
  for (std::int32_t b = 0; b < GROUP * q; b += GROUP) {
    smallest_to_front(w, b + 1, b + GROUP, val);
    for (std::int32_t k = b + 3; k <= b + GROUP; ++k) insert_down(w, k - 1, w[k], b + 1, greater);
    if (val(w[b + 1]) < val(rmin)) rmin = w[b + 1];
    if (val(w[b + GROUP]) > val(rmax)) rmax = w[b + GROUP];
  }
  if (r > 0) {
    // The last group is filled up with the largest and the smallest entry in turn; a low filler
    // adds one entry below the median and so raises its rank. Fillers drawn from the entries lie
    // within every value, infinities and the least integer included.
    for (std::int32_t k = GROUP * q + 1; k <= n; ++k) {
      if (val(w[k]) > val(rmax)) rmax = w[k];
      if (val(w[k]) < val(rmin)) rmin = w[k];
    }
    const bool all_equal_values = !(val(rmin) < val(rmax));
    bool high_next = true;
    for (std::int32_t k = n + 1; k <= t; ++k) {
      if (all_equal_values || high_next) {
        w[k] = rmax;
      } else {
        w[k] = rmin;
        ++m;
      }
      high_next = !high_next;
    }
    for (std::int32_t k = GROUP * q + 2; k <= t; ++k) insert_down(w, k - 1, w[k], GROUP * q + 1, greater);
  }

  // The pivot: the median of the group middles.
  const std::int32_t G = t / GROUP;
  E p;
  {
    const work_lease<E> middles(G);
    for (std::int32_t g = 0; g < G; ++g) middles[g + 1] = w[GROUP * g + 4];
    p = median_entry(std::span<const E>(middles.w + 1, uz(G)), val);
  }
  const auto P = val(p);

  // Each sorted group against P: w(b+1..below) under it, w(above..b+7) over it.
  const work_lease<std::int32_t> below_lease(G), above_lease(G);
  std::int32_t* below = below_lease.w;
  std::int32_t* above = above_lease.w;
  std::int64_t n_le = 0, n_eq = 0;
  for (std::int32_t g = 1; g <= G; ++g) {
    const std::int32_t b = GROUP * (g - 1);
    std::int32_t s;
    if (val(w[b + 4]) > P)
      s = val(w[b + 2]) > P ? b + 1 : val(w[b + 2]) < P ? b + 3 : b + 2;
    else if (val(w[b + 4]) < P)
      s = val(w[b + 6]) > P ? b + 5 : val(w[b + 6]) < P ? b + 7 : b + 6;
    else
      s = b + 4;
    const auto u = val(w[s]);
    if (u > P) {
      below[g] = s - 1;
      above[g] = s;
    } else if (u < P) {
      below[g] = s;
      above[g] = s + 1;
    } else {
      std::int32_t lo = s - 1, hi = s + 1;
      while (lo >= b + 1 && val(w[lo]) == P) --lo;
      while (hi <= b + GROUP && val(w[hi]) == P) ++hi;
      below[g] = lo;
      above[g] = hi;
    }
    n_le += above[g] - b - 1;
    n_eq += above[g] - below[g] - 1;
  }

  // The d-th nearest entry beyond P on one side, by a candidate list kept sorted in w(1..d): it
  // overwrites only entries already looked at.
  const bool on_low_side = n_le - n_eq >= m;
  if (!on_low_side && n_le >= m) return p;
  const std::int64_t d = on_low_side ? n_le - n_eq - m + 1 : m - n_le;
  // a stands behind e in the list: nearer to P first, ascending above it, descending below it.
  auto behind = [&](const E& a, const E& e) { return on_low_side ? val(a) < val(e) : val(a) > val(e); };
  std::int64_t count = 0;
  auto offer = [&](const E e) {
    if (count == 0 || !behind(w[count], e)) {
      if (count < d) w[++count] = e;
      return;
    }
    const std::int64_t top = count < d ? count : count - 1;
    if (count < d) ++count;
    insert_down(w, top, e, 1, behind);
  };
  for (std::int32_t g = 1; g <= G; ++g) {
    const std::int32_t b = GROUP * (g - 1);
    if (on_low_side) {
      if (count < d) {
        for (std::int32_t k = b + 1; k <= below[g]; ++k) offer(w[k]);
      } else {
        for (std::int32_t k = below[g]; k >= b + 1 && val(w[k]) > val(w[count]); --k) offer(w[k]);
      }
    } else {
      if (count < d) {
        for (std::int32_t k = above[g]; k <= b + GROUP; ++k) offer(w[k]);
      } else {
        for (std::int32_t k = above[g]; k <= b + GROUP && val(w[k]) < val(w[count]); ++k) offer(w[k]);
      }
    }
  }
  return w[d];
}

template <typename T>
T valmed(std::span<const T> x) {
  if (x.empty()) return T{0};
  return median_entry(x, [](T v) { return v; });
}

template <typename T>
void med(std::span<const T> x, std::span<const std::int32_t> list, std::int32_t& i) {
  i = list.empty() ? 0 : median_entry(list, [&](std::int32_t k) { return x[uz(k - 1)]; });
}

template <typename T>
void indmed(std::span<const T> x, std::int32_t& i) {
  const std::int32_t n = length_of(x);
  const work_lease<std::int32_t> list(n);
  for (std::int32_t k = 1; k <= n; ++k) list[k] = k;
  med(x, std::span<const std::int32_t>(list.w + 1, uz(n)), i);
}

}  // namespace

double D_VALMED(std::span<const double> x) { return valmed(x); }
float R_VALMED(std::span<const float> x) { return valmed(x); }
std::int32_t I_VALMED(std::span<const std::int32_t> x) { return valmed(x); }

void D_INDMED(std::span<const double> x, std::int32_t& i) { indmed(x, i); }
void R_INDMED(std::span<const float> x, std::int32_t& i) { indmed(x, i); }
void I_INDMED(std::span<const std::int32_t> x, std::int32_t& i) { indmed(x, i); }

void D_MED(std::span<const double> x, std::span<const std::int32_t> list, std::int32_t& i) { med(x, list, i); }
void R_MED(std::span<const float> x, std::span<const std::int32_t> list, std::int32_t& i) { med(x, list, i); }
void I_MED(std::span<const std::int32_t> x, std::span<const std::int32_t> list, std::int32_t& i) { med(x, list, i); }

}  // namespace trelk
