#include "numerics/orderpack.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "numerics/orderpack_fixture.hpp"
#include "numerics/random.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

namespace trelk {
namespace {

using ranks = std::vector<std::int32_t>;

// One-based indices sorted by value; ties broken by tie_key (smaller first).
template <typename T, typename Key>
ranks reference_rank(const std::vector<T>& v, Key tie_key) {
  ranks r(v.size());
  std::iota(r.begin(), r.end(), 1);
  std::stable_sort(r.begin(), r.end(), [&](std::int32_t a, std::int32_t b) {
    if (v[a - 1] < v[b - 1]) return true;
    if (v[b - 1] < v[a - 1]) return false;
    return tie_key(a) < tie_key(b);
  });
  return r;
}

// Index order, the stable one.
std::int64_t by_index(std::int32_t i) { return i; }
// Pair by pair, the second of a pair first: the tie order of the simpler sort.
std::int64_t by_pair_second_first(std::int32_t i) {
  return 4 * static_cast<std::int64_t>((i - 1) / 2) + (i % 2 == 0 ? 0 : 1);
}

// Random arrays with many ties, including the extreme values of each type.
std::vector<double> random_doubles(std::mt19937& gen, int n) {
  static const double pool[] = {-0.0,
                                0.0,
                                1.5,
                                -2.25,
                                1e300,
                                -1e-300,
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(),
                                7.0,
                                1.5 + 1e-15};
  std::uniform_int_distribution<int> pick(0, 9);
  std::vector<double> v(static_cast<std::size_t>(n));
  for (double& x : v) x = pool[pick(gen)];
  return v;
}

std::vector<float> random_floats(std::mt19937& gen, int n) {
  static const float pool[] = {
      -0.0f, 0.0f, 3.0f, -1.0f, std::numeric_limits<float>::max(), std::numeric_limits<float>::lowest(), 0.5f};
  std::uniform_int_distribution<int> pick(0, 6);
  std::vector<float> v(static_cast<std::size_t>(n));
  for (float& x : v) x = pool[pick(gen)];
  return v;
}

std::vector<std::int32_t> random_ints(std::mt19937& gen, int n) {
  std::uniform_int_distribution<int> pick(-3, 3);
  std::vector<std::int32_t> v(static_cast<std::size_t>(n));
  for (auto& x : v) {
    const int p = pick(gen);
    x = p == -3 ? INT_MIN : p == 3 ? INT_MAX : p;
  }
  return v;
}

template <typename T>
void check_against_reference(const std::vector<T>& v, void (*mrgrnk)(std::span<const T>, std::span<std::int32_t>),
                             void (*mrgref)(std::span<const T>, std::span<std::int32_t>),
                             void (*unirnk)(std::span<const T>, std::span<std::int32_t>, std::int32_t&)) {
  const std::size_t n = v.size();
  ranks r(n, -7);
  mrgrnk(v, r);
  ASSERT_EQ(r, reference_rank(v, by_index)) << "MRGRNK n=" << n;
  mrgref(v, r);
  ASSERT_EQ(r, reference_rank(v, by_pair_second_first)) << "MRGREF n=" << n;
  // Distinct values: one per group, the first of the group in the simpler sort's tie order.
  const ranks ref = reference_rank(v, by_pair_second_first);
  ranks expect;
  for (std::size_t k = 0; k < n; ++k)
    if (k == 0 || v[ref[k - 1] - 1] < v[ref[k] - 1]) expect.push_back(ref[k]);
  std::int32_t nuni = -1;
  unirnk(v, r, nuni);
  ASSERT_EQ(nuni, static_cast<std::int32_t>(expect.size())) << "UNIRNK n=" << n;
  ASSERT_EQ(ranks(r.begin(), r.begin() + nuni), expect) << "UNIRNK n=" << n;
}

TEST(Orderpack, RankingEqualsStableSortOnRandomArraysWithTies) {
  std::mt19937 gen(20240611);
  std::vector<int> sizes;
  for (int n = 0; n <= 40; ++n) sizes.push_back(n);
  for (int n : {63, 64, 65, 127, 128, 129, 1000, 4097}) sizes.push_back(n);
  for (int n : sizes)
    for (int rep = 0; rep < 6; ++rep) {
      check_against_reference<double>(random_doubles(gen, n), D_MRGRNK, D_MRGREF, D_UNIRNK);
      check_against_reference<float>(random_floats(gen, n), R_MRGRNK, R_MRGREF, R_UNIRNK);
      check_against_reference<std::int32_t>(random_ints(gen, n), I_MRGRNK, I_MRGREF, I_UNIRNK);
    }
  // Distinct values without ties at all, in random order.
  std::vector<double> d(777);
  std::iota(d.begin(), d.end(), -300.0);
  std::shuffle(d.begin(), d.end(), gen);
  check_against_reference<double>(d, D_MRGRNK, D_MRGREF, D_UNIRNK);
}

TEST(Orderpack, TableOfCases) {
  struct rank_case {
    std::vector<std::int32_t> values;
    ranks mrgrnk, mrgref;
  };
  const rank_case cases[] = {
      {{}, {}, {}},
      {{9}, {1}, {1}},
      {{5, 5}, {1, 2}, {2, 1}},
      {{3, 3, 3, 3, 3}, {1, 2, 3, 4, 5}, {2, 1, 4, 3, 5}},
      {{4, 3, 2, 1}, {4, 3, 2, 1}, {4, 3, 2, 1}},
      {{2, 1, 2, 1, 2}, {2, 4, 1, 3, 5}, {2, 4, 1, 3, 5}},
      {{3, 1, 2}, {2, 3, 1}, {2, 3, 1}},
  };
  for (const rank_case& c : cases) {
    ranks r(c.values.size(), 0);
    I_MRGRNK(c.values, r);
    EXPECT_EQ(r, c.mrgrnk) << "values " << c.values.size();
    I_MRGREF(c.values, r);
    EXPECT_EQ(r, c.mrgref) << "values " << c.values.size();
  }
  // The shorter of the two arrays sets n; rank entries beyond n keep what they held.
  const std::vector<double> six = {6, 5, 4, 3, 2, 1};
  ranks long_rank(10, -1);
  D_MRGRNK(six, long_rank);
  EXPECT_EQ(long_rank, (ranks{6, 5, 4, 3, 2, 1, -1, -1, -1, -1}));
  ranks short_rank(4, -1);
  D_MRGRNK(six, short_rank);
  EXPECT_EQ(short_rank, (ranks{4, 3, 2, 1}));
  ranks empty_rank;
  D_MRGRNK(six, empty_rank);
  // An unordered pair (one value not a number) is swapped by both pair passes.
  const std::vector<double> nan_pair = {std::nan(""), 1.0};
  ranks r2(2);
  D_MRGRNK(nan_pair, r2);
  EXPECT_EQ(r2, (ranks{2, 1}));
  D_MRGREF(nan_pair, r2);
  EXPECT_EQ(r2, (ranks{2, 1}));
}

TEST(Orderpack, DistinctValueCases) {
  struct uni_case {
    std::vector<std::int32_t> values;
    ranks kept;
  };
  const uni_case cases[] = {
      {{}, {}},
      {{4}, {1}},
      {{3, 3}, {2}},
      {{1, 2}, {1, 2}},
      {{7, 7, 7}, {2}},
      {{3, 1, 3, 2, 1}, {2, 4, 1}},
      {{5, 5, 5, 5, 5}, {2}},
      {{INT_MIN, 0, INT_MIN, INT_MAX}, {1, 2, 4}},
  };
  for (const uni_case& c : cases) {
    ranks r(c.values.size(), 0);
    std::int32_t nuni = -1;
    I_UNIRNK(c.values, r, nuni);
    ASSERT_EQ(nuni, static_cast<std::int32_t>(c.kept.size()));
    EXPECT_EQ(ranks(r.begin(), r.begin() + nuni), c.kept);
  }
  // Minus infinity is kept as the least value; the two zeros are one value.
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> d = {0.0, -inf, -0.0, 2.0, -inf};
  ranks r(d.size());
  std::int32_t nuni = 0;
  D_UNIRNK(d, r, nuni);
  ASSERT_EQ(nuni, 3);
  EXPECT_EQ(d[r[0] - 1], -inf);
  EXPECT_EQ(d[r[1] - 1], 0.0);
  EXPECT_EQ(d[r[2] - 1], 2.0);
  // A shorter rank array limits the ranking to its length.
  ranks r3(3);
  D_UNIRNK(std::vector<double>{5, 4, 3, 2, 1}, r3, nuni);
  EXPECT_EQ(nuni, 3);
  EXPECT_EQ(r3, (ranks{3, 2, 1}));
}

TEST(Orderpack, NearestValueBelow) {
  EXPECT_EQ(D_NEARLESS(1.0), 1.0 - std::ldexp(1.0, -53));
  EXPECT_EQ(R_NEARLESS(1.0f), 1.0f - std::ldexp(1.0f, -24));
  EXPECT_LT(D_NEARLESS(0.0), 0.0);
  EXPECT_EQ(D_NEARLESS(-std::numeric_limits<double>::infinity()), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(I_NEARLESS(5), 4);
  EXPECT_EQ(I_NEARLESS(INT_MIN), INT_MIN);  // nothing lies below the least integer
}

template <typename T>
class DistinctValues : public ::testing::Test {};
TYPED_TEST_SUITE(DistinctValues, orderpack_test::value_types);

TYPED_TEST(DistinctValues, InverseRanksCountsAndFirstOccurrences) {
  using T = TypeParam;
  using F = orderpack_test::members<T>;
  using namespace orderpack_test;
  std::mt19937 gen(4103);
  for (kind k : all_kinds)
    for (std::int32_t n : oracle_lengths()) {
      const std::vector<T> x = make_array<T>(k, n, gen);
      const std::vector<T> before = x;
      const std::vector<T> u = distinct_sorted(x);
      const std::string at = label<T>(k, n);
      // Inverse ranks: the place of each value among the distinct values, as std::unique counts.
      ranks inv(x.size() + 1, -7);
      F::uniinv(x, inv);
      for (std::size_t i = 0; i < x.size(); ++i) {
        const auto place = std::lower_bound(u.begin(), u.end(), x[i]) - u.begin() + 1;
        ASSERT_EQ(inv[i], place) << at << " i=" << i;
      }
      ASSERT_EQ(inv.back(), -7) << at;
      // Multiplicities against a map of counts.
      std::map<T, std::int32_t> count;
      for (T v : x) ++count[v];
      ranks mult(x.size(), -7);
      F::mulcnt(x, mult);
      for (std::size_t i = 0; i < x.size(); ++i) ASSERT_EQ(mult[i], count[x[i]]) << at << " i=" << i;
      ASSERT_TRUE(same_bytes(x, before)) << at;
      // Stable removal: the first occurrences in order, bit for bit, and the rest untouched.
      std::vector<T> first;
      std::set<T> seen;
      for (T v : x)
        if (seen.insert(v).second) first.push_back(v);
      std::vector<T> y = x;
      std::int32_t nuni = -1;
      F::unista(y, nuni);
      ASSERT_EQ(nuni, static_cast<std::int32_t>(u.size())) << at;
      ASSERT_TRUE(same_bytes(std::vector<T>(y.begin(), y.begin() + nuni), first)) << at;
      ASSERT_TRUE(same_bytes(std::vector<T>(y.begin() + nuni, y.end()), std::vector<T>(x.begin() + nuni, x.end())))
          << at;
    }
}

TEST(DistinctValues, WorkedExamples) {
  const std::vector<std::int32_t> a = {3, 1, 3, 2, 1};
  ranks inv(5), mult(5);
  I_UNIINV(a, inv);
  EXPECT_EQ(inv, (ranks{3, 1, 3, 2, 1}));
  I_MULCNT(a, mult);
  EXPECT_EQ(mult, (ranks{2, 2, 2, 1, 2}));
  std::vector<std::int32_t> b = a;
  std::int32_t nuni = -1;
  I_UNISTA(b, nuni);
  EXPECT_EQ(nuni, 3);
  EXPECT_EQ(b, (std::vector<std::int32_t>{3, 1, 2, 2, 1}));
  ranks two(2);
  I_UNIINV(std::vector<std::int32_t>{5, 5}, two);
  EXPECT_EQ(two, (ranks{1, 1}));
  ranks five(5);
  I_MULCNT(std::vector<std::int32_t>(5, 4), five);
  EXPECT_EQ(five, ranks(5, 5));
  // The least integer and minus infinity rank first; the two zeros are one value.
  ranks r3(3);
  I_UNIINV(std::vector<std::int32_t>{0, INT_MIN, INT_MAX}, r3);
  EXPECT_EQ(r3, (ranks{2, 1, 3}));
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> z = {0.0, -inf, -0.0, 2.0};
  ranks r4(4);
  D_UNIINV(z, r4);
  EXPECT_EQ(r4, (ranks{2, 1, 2, 3}));
  D_MULCNT(z, r4);
  EXPECT_EQ(r4, (ranks{2, 1, 2, 1}));
  std::vector<double> zs = {-0.0, 1.0, 0.0};
  D_UNISTA(zs, nuni);
  EXPECT_EQ(nuni, 2);
  EXPECT_TRUE(std::signbit(zs[0]));
  // A shorter inverse array limits the ranking; one value, and no values.
  ranks short_inv = {-7, -7, -7};
  I_UNIINV(std::vector<std::int32_t>{9, 8, 7, 6, 5}, short_inv);
  EXPECT_EQ(short_inv, (ranks{3, 2, 1}));
  ranks long_inv(4, -7);
  I_UNIINV(std::vector<std::int32_t>{6}, long_inv);
  EXPECT_EQ(long_inv, (ranks{1, -7, -7, -7}));
  I_UNIINV(std::vector<std::int32_t>{}, long_inv);
  EXPECT_EQ(long_inv, (ranks{1, -7, -7, -7}));
  std::vector<std::int32_t> none;
  I_UNISTA(none, nuni);
  EXPECT_EQ(nuni, 0);
}

// The closeness bounds the displacement: positions q N / (1 - q) or more apart keep their order.
TEST(BoundedShuffle, ClosenessBoundsTheDisplacement) {
  random_state = random_state_t{};
  const std::int32_t n = 1000;
  std::int32_t largest = 0;
  for (int call = 0; call < 100; ++call) {
    std::vector<std::int32_t> x(n);
    std::iota(x.begin(), x.end(), 1);
    I_CTRPER(x, 0.1f);
    for (std::int32_t j = 0; j < n; ++j) largest = std::max(largest, std::abs(x[uz(j)] - (j + 1)));
    std::vector<std::int32_t> sorted = x;
    std::sort(sorted.begin(), sorted.end());
    ASSERT_EQ(sorted[0], 1);
    ASSERT_TRUE(std::adjacent_find(sorted.begin(), sorted.end(), [](int a, int b) { return b != a + 1; }) ==
                sorted.end());
  }
  std::printf("largest displacement in 100 calls, closeness 0.1, 1000 values: %d\n", largest);
  EXPECT_LE(largest, 111);
  EXPECT_GE(largest, 30);  // the values do move
}

TEST(BoundedShuffle, StreamUseAndReproducibility) {
  random_state = random_state_t{};
  double seed_draw = 0;
  RAND_DP_SCALAR(seed_draw);  // seeds the stream
  // Closeness 0 or below (or not a number) leaves every array as it is, yet draws one number
  // per position.
  for (float p : {0.0f, -2.0f, std::numeric_limits<float>::quiet_NaN()}) {
    for (std::int32_t n : {1, 2, 7, 300}) {
      std::vector<double> x(uz(n));
      std::iota(x.begin(), x.end(), -3.0);
      const std::vector<double> x0 = x;
      auto expected = random_state.uniform_engine;
      expected.discard(uz(n));
      D_CTRPER(x, p);
      EXPECT_EQ(x, x0) << "p=" << p << " n=" << n;
      EXPECT_TRUE(random_state.uniform_engine == expected) << "p=" << p << " n=" << n;
    }
  }
  // No values, no draws.
  const auto state = random_state.uniform_engine;
  std::vector<float> empty;
  R_CTRPER(empty, 0.5f);
  EXPECT_TRUE(random_state.uniform_engine == state);
  // The same stream state gives the same permutation; closeness above 1 acts as 1; every result
  // is a permutation.
  for (float p : {0.3f, 1.0f, 7.0f}) {
    std::vector<float> a(500), b;
    std::iota(a.begin(), a.end(), 0.0f);
    b = a;
    const auto before = random_state.uniform_engine;
    R_CTRPER(a, p);
    random_state.uniform_engine = before;
    R_CTRPER(b, p == 7.0f ? 1.0f : p);
    EXPECT_EQ(a, b) << "p=" << p;
    std::vector<float> s = a;
    std::sort(s.begin(), s.end());
    for (std::size_t k = 0; k < s.size(); ++k) ASSERT_EQ(s[k], static_cast<float>(k)) << "p=" << p;
  }
}

// Values that are not numbers: any order or in-range index will do, but no routine may read or
// write outside its arrays, loop for ever, or lose a value it moves.
template <typename T>
class UnorderedValues : public ::testing::Test {};
using real_types = ::testing::Types<double, float>;
TYPED_TEST_SUITE(UnorderedValues, real_types);

TYPED_TEST(UnorderedValues, EveryRoutineStaysWithinItsArrays) {
  using T = TypeParam;
  using F = orderpack_test::members<T>;
  using namespace orderpack_test;
  std::mt19937 gen(4110);
  for (std::int32_t n : {1, 2, 3, 4, 5, 6, 17, 18, 34, 35, 36, 50, 300, 3000}) {
    for (int rep = 0; rep < 4; ++rep) {
      const std::vector<T> x = with_nans<T>(n, gen);
      const std::string at = "n=" + std::to_string(n);
      ranks r(uz(n) + 1, -7), inv(uz(n), -7);
      F::uniinv(x, inv);
      for (std::int32_t v : inv) ASSERT_TRUE(v >= 1 && v <= n) << at;
      F::mulcnt(x, inv);
      for (std::int32_t v : inv) ASSERT_TRUE(v >= 1 && v <= n) << at;
      for (std::int32_t nwant : {1, 2, 5, n / 2, n}) {
        if (nwant < 1 || nwant > n) continue;
        for (auto partial : {F::rnkpar, F::refpar, F::rinpar}) {
          partial(x, r, nwant);
          ASSERT_TRUE(distinct_indices(r, nwant, n)) << at;
        }
        std::int32_t got = nwant;
        F::unipar(x, r, got);
        ASSERT_TRUE(got >= 1 && got <= nwant && distinct_indices(r, got, n)) << at;
        const std::int32_t i = F::indnth(x, nwant);
        ASSERT_TRUE(i >= 1 && i <= n) << at;
        (void)F::valnth(x, nwant);
        (void)F::fndnth(x, nwant);
        std::vector<T> y = x;
        F::inspar(y, nwant);
        ASSERT_TRUE(is_permutation_of(y, x)) << at;
      }
      std::int32_t i = -1;
      F::indmed(x, i);
      ASSERT_TRUE(i >= 1 && i <= n) << at;
      (void)F::valmed(x);
      for (auto sort_in_place : {F::refsor, F::inssor}) {
        std::vector<T> y = x;
        sort_in_place(y);
        ASSERT_TRUE(is_permutation_of(y, x)) << at;
      }
      std::vector<T> y = x;
      std::int32_t nuni = -1;
      F::unista(y, nuni);
      ASSERT_TRUE(nuni >= 1 && nuni <= n) << at;
      F::ctrper(y, 0.5f);
    }
  }
}

}  // namespace
}  // namespace trelk
