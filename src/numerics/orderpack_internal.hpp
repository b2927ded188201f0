// What the ranking, selection and sorting routines share: reusable work storage, one-based
// access to arrays, the three-entry ordering and the interpolated pivots of the partitioning
// methods.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <type_traits>
#include <vector>

namespace trelk::orderpack {

// Work storage. A call leases its buffers from a stack per element type and gives them back on
// return, so nested calls (the median calling itself, the multiplicities calling the inverse
// ranks) each have their own, and a buffer once grown is reused rather than allocated again.
template <typename E>
struct work_stack_t {
  std::vector<std::vector<E>> buffers;
  std::size_t depth = 0;
};

template <typename E>
inline work_stack_t<E>& work_stack() {
  static work_stack_t<E> stack;
  return stack;
}

// n entries of storage, indexed from 1 (entry 0 exists and is unused), for the life of the lease.
template <typename E>
struct work_lease {
  E* w;
  explicit work_lease(std::int64_t n) {
    work_stack_t<E>& s = work_stack<E>();
    if (s.buffers.size() == s.depth) s.buffers.emplace_back();
    std::vector<E>& b = s.buffers[s.depth];
    if (b.size() < static_cast<std::size_t>(n + 1)) b.resize(static_cast<std::size_t>(n + 1));
    ++s.depth;
    w = b.data();
  }
  ~work_lease() { --work_stack<E>().depth; }
  work_lease(const work_lease&) = delete;
  work_lease& operator=(const work_lease&) = delete;
  E& operator[](std::int64_t i) const { return w[i]; }
};

// The length of an array as the routines count it.
template <typename T>
std::int32_t length_of(std::span<T> a) {
  return static_cast<std::int32_t>(std::min<std::size_t>(a.size(), std::numeric_limits<std::int32_t>::max()));
}

// The fraction a / b of two counts, formed in single precision as every pivot weight is.
inline float weight(std::int64_t a, std::int64_t b) { return static_cast<float>(a) / static_cast<float>(b); }

// base + w (hi - lo) in the member's arithmetic: in double precision with the weight widened, in
// single precision, or for integers the exact difference times the weight truncated toward zero.
// Where the real form overflows or meets an infinite end it is formed again from ends clamped to
// the finite range in a wider type; should that not fall below hi, the estimate is base itself,
// which still parts base from anything above it.
template <typename T>
T pivot_estimate(T base, T lo, T hi, float w) {
  if constexpr (std::is_integral_v<T>) {
    const auto diff = static_cast<std::int64_t>(hi) - lo;
    const auto p = base + static_cast<std::int64_t>(static_cast<double>(diff) * static_cast<double>(w));
    return static_cast<T>(std::clamp<std::int64_t>(p, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
  } else {
    const T p = (hi - lo) * static_cast<T>(w) + base;
    if (std::isfinite(p)) return p;
    using wide = std::conditional_t<std::is_same_v<T, float>, double, long double>;
    auto finite = [](T v) -> wide {
      return std::clamp<T>(v, std::numeric_limits<T>::lowest(), std::numeric_limits<T>::max());
    };
    const wide q = (finite(hi) - finite(lo)) * static_cast<wide>(w) + finite(base);
    if (std::isnan(q)) return p;  // an end that is not a number: no estimate is better than another
    const T r = static_cast<T>(std::clamp<wide>(q, std::numeric_limits<T>::lowest(), std::numeric_limits<T>::max()));
    return r < hi ? r : base;
  }
}

// The pivot the fraction w of the way from lo towards hi, kept within [lo, hi]: a partition
// around it then leaves no value of the lower side above a value that stayed on the upper one.
template <typename T>
T toward(T lo, T hi, float w) {
  const T p = pivot_estimate(lo, lo, hi, w);
  if (lo <= hi) return std::clamp(p, lo, hi);
  return p;
}

// The three-entry ordering of positions a, b, c of a list by the values val(entry): afterwards
// val(list[a]) <= val(list[b]) <= val(list[c]). Positions may coincide.
template <typename E, typename Val>
void order_three(E* list, std::int64_t a, std::int64_t b, std::int64_t c, Val val) {
  if (val(list[b]) < val(list[a])) std::swap(list[a], list[b]);
  if (val(list[b]) > val(list[c])) {
    std::swap(list[b], list[c]);
    if (val(list[b]) < val(list[a])) std::swap(list[a], list[b]);
  }
}

// The position in list[from..to] of the first entry of smallest value (strict comparison).
template <typename E, typename Val>
std::int64_t first_smallest(const E* list, std::int64_t from, std::int64_t to, Val val) {
  std::int64_t k = from;
  for (std::int64_t i = from + 1; i <= to; ++i)
    if (val(list[i]) < val(list[k])) k = i;
  return k;
}

// Moves the first entry of smallest value of from[1..nfrom] to the end of to[1..nto]; the last
// entry of from takes its place.
template <typename E, typename Count, typename Val>
void move_smallest(E* from, Count& nfrom, E* to, Count& nto, Val val) {
  const std::int64_t k = first_smallest(from, 1, nfrom, val);
  to[++nto] = from[k];
  from[k] = from[nfrom--];
}

// The sizes of the low and high sets in the last two passes of a partitioning loop. Sizes that
// repeat those of the pass before the previous one mean that the loop makes no progress.
struct pass_history {
  std::int64_t low1 = 0, high1 = 0, low2 = 0, high2 = 0;
};

inline bool no_progress(const pass_history& h, std::int64_t low, std::int64_t high) {
  return low == h.low2 && high == h.high2;
}

inline void record_pass(pass_history& h, std::int64_t low, std::int64_t high) {
  h.low2 = h.low1;
  h.high2 = h.high1;
  h.low1 = low;
  h.high1 = high;
}

// Drops the entry of largest value from list[1..n] and returns the new count: the last entry is
// the first candidate, and every entry of greater value met from the front takes its place.
template <typename E, typename Val>
std::int64_t drop_largest(E* list, std::int64_t n, Val val) {
  E cand = list[n];
  for (std::int64_t i = 1; i < n; ++i)
    if (val(list[i]) > val(cand)) std::swap(list[i], cand);
  return n - 1;
}

// True when every entry of list[from..to] has the value of list[from].
template <typename E, typename Val>
bool all_equal(const E* list, std::int64_t from, std::int64_t to, Val val) {
  for (std::int64_t i = from + 1; i <= to; ++i)
    if (!(val(list[i]) == val(list[from]))) return false;
  return true;
}

// out(1..want) = the want smallest of the entries from(1..count) in ascending order, by
// insertion: an entry moves below every earlier entry of greater value, so equal values keep
// their order, and a later entry equal to out(want) is not taken. Each entry pushed out of
// out(want) is handed to displaced(i, entry), i the position of the entry that pushed it.
template <typename Out, typename From, typename Val, typename Displaced>
void keep_smallest(Out out, std::int64_t want, From from, std::int64_t count, Val val, Displaced displaced) {
  auto insert = [&](std::int64_t top, auto e) {
    std::int64_t j = top;
    for (; j >= 1 && val(out(j)) > val(e); --j) out(j + 1) = out(j);
    out(j + 1) = e;
  };
  for (std::int64_t k = 1; k <= want; ++k) insert(k - 1, from(k));
  for (std::int64_t i = want + 1; i <= count; ++i) {
    const auto e = from(i);
    if (!(val(e) < val(out(want)))) continue;
    displaced(i, out(want));
    insert(want - 1, e);
  }
}

// The t-th smallest of the entries from(1..t+k), held in the sorted work list w(1..t). The
// insertion of entry i looks no lower than b(i) = max(1, i - 1 - k): k - (i - t - 1) entries
// remain after it, too few to push anything below b(i) up to position t, so w below b(i) need
// not be kept in order. For the first t entries the window applies only when window_all.
template <typename E, typename From, typename Val>
E nth_by_insertion(E* w, std::int64_t t, std::int64_t k, From from, Val val, bool window_all) {
  auto insert = [&](std::int64_t top, std::int64_t i) {
    const E e = from(i);
    const std::int64_t b = window_all || i > t ? std::max<std::int64_t>(1, i - 1 - k) : 1;
    std::int64_t j = top;
    for (; j >= b && val(e) < val(w[j]); --j) w[j + 1] = w[j];
    w[j + 1] = e;
  };
  w[1] = from(1);
  for (std::int64_t i = 2; i <= t; ++i) insert(i - 1, i);
  for (std::int64_t i = t + 1; i <= t + k; ++i)
    if (val(from(i)) < val(w[t])) insert(t - 1, i);
  return w[t];
}

}  // namespace trelk::orderpack
