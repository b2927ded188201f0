#include <gtest/gtest.h>

#include "numerics/orderpack_fixture.hpp"

namespace trelk {
namespace {

using namespace orderpack_test;

template <typename T>
class DistinctPartialRanking : public ::testing::Test {};
TYPED_TEST_SUITE(DistinctPartialRanking, value_types);

TYPED_TEST(DistinctPartialRanking, SmallestDistinctValuesEqualThoseOfUnique) {
  using T = TypeParam;
  std::mt19937 gen(4106);
  for (kind k : all_kinds)
    for (std::int32_t n : oracle_lengths()) {
      const std::vector<T> x = make_array<T>(k, n, gen);
      const std::vector<T> before = x;
      const std::vector<T> u = distinct_sorted(x);
      const auto nuni = static_cast<std::int32_t>(u.size());
      for (std::int32_t asked : orders_for(n, INSERTION_CAP)) {
        const std::string at = label<T>(k, n, asked);
        ranks r(x.size() + 2, -7);
        std::int32_t nwant = asked;
        members<T>::unipar(x, r, nwant);
        // nwant < 1 stays as it is; otherwise it becomes the number of distinct values ranked.
        const std::int32_t expect = asked < 1 ? asked : std::min(asked, nuni);
        ASSERT_EQ(nwant, expect) << at;
        const std::int32_t written = std::max(expect, 0);
        ASSERT_TRUE(distinct_indices(r, written, n)) << at;
        for (std::int32_t j = 0; j < written; ++j) ASSERT_EQ(x[uz(r[uz(j)] - 1)], u[uz(j)]) << at << " j=" << j;
        for (std::size_t j = uz(written); j < r.size(); ++j) ASSERT_EQ(r[j], -7) << at;
      }
      ASSERT_TRUE(same_bytes(x, before)) << label<T>(k, n);
    }
}

TEST(DistinctPartialRanking, WorkedExamples) {
  struct uni_case {
    std::vector<std::int32_t> values;
    std::int32_t nwant;
    ranks rank;
  };
  const uni_case cases[] = {
      {{4}, 3, {1}},
      {{6, 6, 6, 6, 6, 6}, 3, {1}},
      {{2, 1, 1, 3}, 3, {2, 1, 4}},
      {{1, 2, 3, 3}, 4, {1, 2, 3}},
      {{1, 2, 4, 3}, 4, {1, 2, 4, 3}},
      // The last index stands for the value 3: it is sampled before the scan.
      {{1, 1, 2, 2, 3, 3}, 5, {1, 3, 6}},
      {{3, 5, 4, 1, 1}, 2, {5, 1}},
      {{5, 6, 7, 3, 1, 1, 1, 1, 1, 1, 8}, 1, {5}},
  };
  for (const uni_case& c : cases) {
    ranks r(c.values.size(), -7);
    std::int32_t nwant = c.nwant;
    I_UNIPAR(c.values, r, nwant);
    ASSERT_EQ(nwant, static_cast<std::int32_t>(c.rank.size())) << "n=" << c.values.size();
    EXPECT_EQ(ranks(r.begin(), r.begin() + nwant), c.rank) << "n=" << c.values.size();
  }
  // Ten or more values drawn from two or three numbers, as many wanted: each ranked once.
  std::mt19937 gen(46);
  for (std::int32_t count : {2, 3})
    for (std::int32_t n = 10; n <= 40; ++n) {
      std::uniform_int_distribution<std::int32_t> pick(0, count - 1);
      std::vector<double> x(uz(n));
      for (double& v : x) v = 1.5 * pick(gen);
      const std::vector<double> u = distinct_sorted(x);
      ranks r(x.size());
      std::int32_t nwant = count;
      D_UNIPAR(x, r, nwant);
      ASSERT_EQ(nwant, static_cast<std::int32_t>(u.size())) << "n=" << n;
      for (std::size_t j = 0; j < u.size(); ++j) ASSERT_EQ(x[uz(r[j] - 1)], u[j]) << "n=" << n;
    }
}

TEST(DistinctPartialRanking, SurplusOfRepeatedValuesIsDroppedWithoutLosingOne) {
  // The low list ends with entries taken without the equality test. When the pass history
  // finds no progress it removes the repeats; removing the largest value instead moved a second
  // -1 into the distinct front of the list and ranked -1 twice, leaving out 0.
  const std::vector<std::int32_t> x = {INT_MIN, 0, INT_MAX - 1, 1, -1, -1, 0, -1, -1, INT_MAX, -1};
  ranks r(x.size(), -7);
  std::int32_t nwant = 3;
  I_UNIPAR(x, r, nwant);
  ASSERT_EQ(nwant, 3);
  EXPECT_EQ(x[uz(r[0] - 1)], INT_MIN);
  EXPECT_EQ(x[uz(r[1] - 1)], -1);
  EXPECT_EQ(x[uz(r[2] - 1)], 0);
}

TEST(DistinctPartialRanking, WantedCountsOutsideTheArray) {
  // nwant <= 0 is left as it is and writes nothing, also on long arrays; an empty array or an
  // empty rank array write nothing and return 0.
  const std::vector<double> x = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7};
  ranks r(x.size(), -7);
  for (std::int32_t asked : {0, -4}) {
    std::int32_t nwant = asked;
    D_UNIPAR(x, r, nwant);
    EXPECT_EQ(nwant, asked);
  }
  std::int32_t nwant = 5;
  D_UNIPAR(std::vector<double>{}, r, nwant);
  EXPECT_EQ(nwant, 0);
  EXPECT_EQ(r, ranks(x.size(), -7));
  nwant = 5;
  ranks none;
  D_UNIPAR(x, none, nwant);
  EXPECT_EQ(nwant, 0);
  // A rank array shorter than nwant limits the count.
  ranks three(3, -7);
  nwant = 6;
  D_UNIPAR(x, three, nwant);
  EXPECT_EQ(nwant, 3);
  EXPECT_EQ(x[uz(three[0] - 1)], 1.0);
  EXPECT_EQ(x[uz(three[1] - 1)], 2.0);
  EXPECT_EQ(x[uz(three[2] - 1)], 3.0);
}

}  // namespace
}  // namespace trelk
