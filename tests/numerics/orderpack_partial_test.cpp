#include <gtest/gtest.h>

#include "numerics/orderpack_fixture.hpp"

namespace trelk {
namespace {

using namespace orderpack_test;

template <typename T>
class PartialRanking : public ::testing::Test {};
TYPED_TEST_SUITE(PartialRanking, value_types);

// Equal values shed one position per quicksort step: on the long array those steps run on
// distinct values only.
bool quicksort_steps_too_costly(std::int32_t n, kind k) {
  return n == LONG_ARRAY && (k == kind::few_distinct || k == kind::all_equal || k == kind::extremes);
}

TYPED_TEST(PartialRanking, SmallestValuesEqualThoseOfASort) {
  using T = TypeParam;
  using F = members<T>;
  std::mt19937 gen(4105);
  for (kind k : all_kinds)
    for (std::int32_t n : oracle_lengths()) {
      const std::vector<T> x = make_array<T>(k, n, gen);
      const std::vector<T> before = x;
      const std::vector<T> s = sorted_copy(x);
      ranks stable(x.size());
      F::mrgrnk(x, stable);
      auto check = [&](auto partial, std::int32_t nwant) {
        const std::int32_t want = std::clamp(nwant, 0, n);
        const std::string at = label<T>(k, n, nwant);
        ranks r(x.size() + 2, -7);
        partial(x, r, nwant);
        ASSERT_TRUE(distinct_indices(r, want, n)) << at;
        for (std::int32_t j = 0; j < want; ++j) ASSERT_EQ(x[uz(r[uz(j)] - 1)], s[uz(j)]) << at << " j=" << j;
        for (std::size_t j = uz(want); j < r.size(); ++j) ASSERT_EQ(r[j], -7) << at;
        // Insertion takes equal values in index order: the front of the stable ranking.
        if (partial == F::rinpar) {
          ASSERT_TRUE(std::equal(r.begin(), r.begin() + want, stable.begin())) << at;
        }
      };
      for (std::int32_t nwant : orders_for(n, INSERTION_CAP)) {
        check(F::rnkpar, nwant);
        if (!quicksort_steps_too_costly(n, k)) check(F::refpar, nwant);
      }
      for (std::int32_t nwant : orders_for(n, N_TIMES_ORDER_CAP)) {
        check(F::rinpar, nwant);
        std::vector<T> y = x;
        F::inspar(y, nwant);
        for (std::int32_t j = 0; j < std::clamp(nwant, 0, n); ++j)
          ASSERT_EQ(y[uz(j)], s[uz(j)]) << label<T>(k, n, nwant);
        ASSERT_TRUE(is_permutation_of(y, x)) << label<T>(k, n, nwant);
      }
      ASSERT_TRUE(same_bytes(x, before)) << label<T>(k, n);
    }
}

TEST(PartialRanking, WorkedExamples) {
  // Ties pin the indices each method takes; an empty list leaves a method's choice open.
  struct rank_case {
    std::vector<std::int32_t> values;
    std::int32_t nwant;
    ranks rnkpar, refpar, rinpar;
  };
  const std::vector<std::int32_t> ten(10, 4);
  const rank_case cases[] = {
      {{9}, 1, {1}, {1}, {1}},
      {{2, 1}, 2, {2, 1}, {2, 1}, {2, 1}},
      {{1, 1}, 2, {1, 2}, {}, {1, 2}},
      {{3, 1, 2}, 3, {2, 3, 1}, {2, 3, 1}, {2, 3, 1}},
      {{1, 2, 4, 3}, 4, {1, 2, 4, 3}, {1, 2, 4, 3}, {1, 2, 4, 3}},
      {{1, 2, 3, 3}, 4, {1, 2, 3, 4}, {}, {1, 2, 3, 4}},
      {{0, 4, 1, 2}, 3, {1, 3, 4}, {1, 3, 4}, {1, 3, 4}},
      // Samples 2, 3 and 10 stand in high; 4 and 5 are scanned first; the surplus is trimmed.
      {ten, 3, {1, 4, 5}, {3, 2, 1}, {1, 2, 3}},
      {{5, 1, 5, 3}, 3, {}, {}, {2, 4, 1}},
  };
  for (const rank_case& c : cases) {
    const auto n = c.values.size();
    const ranks* expected[] = {&c.rnkpar, &c.refpar, &c.rinpar};
    const char* names[] = {"RNKPAR", "REFPAR", "RINPAR"};
    const auto methods = {I_RNKPAR, I_REFPAR, I_RINPAR};
    int m = 0;
    for (auto partial : methods) {
      const ranks& want = *expected[m];
      const char* name = names[m++];
      if (want.empty()) continue;
      ranks r(n);
      partial(c.values, r, c.nwant);
      EXPECT_EQ(ranks(r.begin(), r.begin() + c.nwant), want) << name << " n=" << n;
    }
  }
  // The complete ranking when every value is wanted.
  const std::vector<double> d = {0.5, -1.0, 3.0, 0.25, 2.0, -7.0, 9.0, 0.0};
  ranks all(d.size()), stable(d.size());
  D_MRGRNK(d, stable);
  D_RNKPAR(d, all, 8);
  EXPECT_EQ(all, stable);
  // Sorting in place of the smallest values.
  std::vector<std::int32_t> v = {5, 1, 5, 3};
  I_INSPAR(v, 2);
  EXPECT_EQ(v, (std::vector<std::int32_t>{1, 3, 5, 5}));
  std::vector<float> one = {2.5f};
  R_INSPAR(one, 1);
  EXPECT_EQ(one[0], 2.5f);
}

TEST(PartialRanking, WantedCountsOutsideTheArray) {
  // nwant <= 0 writes nothing, nwant beyond the values (or the rank array) acts as their number,
  // and an empty array writes nothing.
  const std::vector<double> x = {4, 2, 9, 1, 7, 3, 8};
  for (auto partial : {D_RNKPAR, D_REFPAR, D_RINPAR}) {
    ranks r(9, -7);
    partial(x, r, 0);
    partial(x, r, -3);
    partial(std::vector<double>{}, r, 5);
    EXPECT_EQ(r, ranks(9, -7));
    partial(x, r, 50);
    EXPECT_EQ(r, (ranks{4, 2, 6, 1, 5, 7, 3, -7, -7}));
    ranks short_rank(3, -7);
    partial(x, short_rank, 6);
    EXPECT_EQ(short_rank, (ranks{4, 2, 6}));
  }
  std::vector<double> y = x;
  D_INSPAR(y, 0);
  EXPECT_EQ(y, x);
  D_INSPAR(y, 99);
  EXPECT_EQ(y, sorted_copy(x));
  std::vector<double> empty;
  D_INSPAR(empty, 3);
  EXPECT_TRUE(empty.empty());
}

}  // namespace
}  // namespace trelk
