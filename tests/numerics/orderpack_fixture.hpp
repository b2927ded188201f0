// The arrays the ranking, selection and sorting tests run on, the three members of every family
// by value type, and the reference answers from the standard library.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/conventions.hpp"
#include "numerics/orderpack.hpp"

namespace trelk::orderpack_test {

using ranks = std::vector<std::int32_t>;

// The members of each family for one value type.
template <typename T>
struct members;
#define TRELK_ORDERPACK_MEMBERS(T, P)          \
  template <>                                  \
  struct members<T> {                          \
    static constexpr auto uniinv = P##_UNIINV; \
    static constexpr auto mulcnt = P##_MULCNT; \
    static constexpr auto unista = P##_UNISTA; \
    static constexpr auto ctrper = P##_CTRPER; \
    static constexpr auto mrgrnk = P##_MRGRNK; \
    static constexpr auto rnkpar = P##_RNKPAR; \
    static constexpr auto refpar = P##_REFPAR; \
    static constexpr auto rinpar = P##_RINPAR; \
    static constexpr auto inspar = P##_INSPAR; \
    static constexpr auto unipar = P##_UNIPAR; \
    static constexpr auto valnth = P##_VALNTH; \
    static constexpr auto indnth = P##_INDNTH; \
    static constexpr auto fndnth = P##_FNDNTH; \
    static constexpr auto refsor = P##_REFSOR; \
    static constexpr auto subsor = P##_SUBSOR; \
    static constexpr auto inssor = P##_INSSOR; \
    static constexpr auto valmed = P##_VALMED; \
    static constexpr auto indmed = P##_INDMED; \
    static constexpr auto med = P##_MED;       \
  };
TRELK_ORDERPACK_MEMBERS(double, D)
TRELK_ORDERPACK_MEMBERS(float, R)
TRELK_ORDERPACK_MEMBERS(std::int32_t, I)
#undef TRELK_ORDERPACK_MEMBERS

using value_types = ::testing::Types<double, float, std::int32_t>;

// The least, the greatest and some ordinary values of a type; for reals both zeros and the
// infinities.
template <typename T>
std::vector<T> extreme_pool() {
  if constexpr (std::is_integral_v<T>) {
    return {INT_MIN, INT_MAX, 0, -1, 1, INT_MIN + 1, INT_MAX - 1};
  } else {
    const T inf = std::numeric_limits<T>::infinity();
    return {-0.0f, 0.0f, inf, -inf, std::numeric_limits<T>::max(), std::numeric_limits<T>::lowest(), T(1.5)};
  }
}

enum class kind { few_distinct, all_equal, sorted, reversed, shuffled, extremes };
constexpr kind all_kinds[] = {kind::few_distinct, kind::all_equal, kind::sorted,
                              kind::reversed,     kind::shuffled,  kind::extremes};

inline const char* kind_name(kind k) {
  switch (k) {
    case kind::few_distinct: return "few distinct";
    case kind::all_equal: return "all equal";
    case kind::sorted: return "sorted";
    case kind::reversed: return "reversed";
    case kind::shuffled: return "shuffled";
    case kind::extremes: return "extremes";
  }
  return "";
}

// An array of n values of the given kind. Sorted, reversed and shuffled arrays hold distinct
// values (up to 2^24 of them, exact in single precision).
template <typename T>
std::vector<T> make_array(kind k, std::int32_t n, std::mt19937& gen) {
  std::vector<T> v(static_cast<std::size_t>(n));
  switch (k) {
    case kind::few_distinct: {
      std::uniform_int_distribution<int> pick(-2, 2);
      for (T& x : v) x = static_cast<T>(3 * pick(gen));
      break;
    }
    case kind::all_equal: std::fill(v.begin(), v.end(), T(7)); break;
    case kind::sorted:
    case kind::reversed:
    case kind::shuffled:
      for (std::int32_t i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = static_cast<T>(i - n / 3);
      if (k == kind::reversed) std::reverse(v.begin(), v.end());
      if (k == kind::shuffled) std::shuffle(v.begin(), v.end(), gen);
      break;
    case kind::extremes: {
      const std::vector<T> pool = extreme_pool<T>();
      std::uniform_int_distribution<std::size_t> pick(0, pool.size() - 1);
      for (T& x : v) x = pool[pick(gen)];
      break;
    }
  }
  return v;
}

// The lengths of the oracle tests: every length to 40, both sides of the direct-method limit of
// the median, counts just above multiples of seven, both sides of the quicksort piece, a long one.
inline std::vector<std::int32_t> oracle_lengths() {
  std::vector<std::int32_t> n;
  for (std::int32_t k = 0; k <= 40; ++k) n.push_back(k);
  for (std::int32_t q : {5, 6, 49})
    for (std::int32_t r = 1; r <= 6; ++r) n.push_back(7 * q + r);
  for (std::int32_t k : {60, 100000}) n.push_back(k);
  return n;
}
inline constexpr std::int32_t LONG_ARRAY = 100000;

// Every order 0..n+1 up to length 60; beyond, twenty spread over 1..min(n, cap) with both ends.
// A method whose cost grows with the order (a final insertion, or n times the order) gets a cap
// on the long array.
inline std::vector<std::int32_t> orders_for(std::int32_t n, std::int32_t cap = INT_MAX) {
  std::vector<std::int32_t> k;
  if (n <= 60) {
    for (std::int32_t j = 0; j <= n + 1; ++j) k.push_back(j);
    return k;
  }
  const std::int64_t top = std::min(n, cap);
  for (std::int32_t j = 0; j < 20; ++j) k.push_back(1 + static_cast<std::int32_t>(((top - 1) * j) / 19));
  return k;
}
inline constexpr std::int32_t INSERTION_CAP = 300;     // orders of a final insertion of nwant entries
inline constexpr std::int32_t N_TIMES_ORDER_CAP = 50;  // orders of an insertion over all n values

// The values in ascending order, the zeros of either sign counting as one value.
template <typename T>
std::vector<T> sorted_copy(const std::vector<T>& v) {
  std::vector<T> s = v;
  std::sort(s.begin(), s.end());
  return s;
}

// The distinct values in ascending order.
template <typename T>
std::vector<T> distinct_sorted(const std::vector<T>& v) {
  std::vector<T> s = sorted_copy(v);
  s.erase(std::unique(s.begin(), s.end()), s.end());
  return s;
}

// Same bytes: the array came back unchanged, signs of zeros included.
template <typename T>
bool same_bytes(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// The same values, bit for bit, in any order (also for values that are not numbers).
template <typename T>
bool is_permutation_of(const std::vector<T>& a, const std::vector<T>& b) {
  using bits = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>;
  auto pattern = [](const std::vector<T>& v) {
    std::vector<bits> p(v.size());
    if (!v.empty()) std::memcpy(p.data(), v.data(), v.size() * sizeof(T));
    std::sort(p.begin(), p.end());
    return p;
  };
  return pattern(a) == pattern(b);
}

// rank(1..count) are distinct indices into n values.
inline bool distinct_indices(const ranks& r, std::int32_t count, std::int32_t n) {
  std::vector<bool> seen(static_cast<std::size_t>(n) + 1, false);
  for (std::int32_t k = 0; k < count; ++k) {
    const std::int32_t i = r[static_cast<std::size_t>(k)];
    if (i < 1 || i > n || seen[static_cast<std::size_t>(i)]) return false;
    seen[static_cast<std::size_t>(i)] = true;
  }
  return true;
}

template <typename T>
std::string label(kind k, std::int32_t n, std::int32_t order = -1) {
  std::string s = std::string(kind_name(k)) + " n=" + std::to_string(n);
  if (order >= 0) s += " order=" + std::to_string(order);
  return s + " type=" + (std::is_same_v<T, double> ? "double" : std::is_same_v<T, float> ? "float" : "int32");
}

// Arrays holding values that are not numbers among ordinary ones, for the real types.
template <typename T>
std::vector<T> with_nans(std::int32_t n, std::mt19937& gen) {
  std::vector<T> v(static_cast<std::size_t>(n));
  std::uniform_int_distribution<int> pick(0, 5);
  for (T& x : v) {
    const int p = pick(gen);
    x = p == 0 ? std::numeric_limits<T>::quiet_NaN() : static_cast<T>(p);
  }
  return v;
}

}  // namespace trelk::orderpack_test
