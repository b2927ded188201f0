#include <gtest/gtest.h>

#include "numerics/orderpack_fixture.hpp"

namespace trelk {
namespace {

using namespace orderpack_test;

template <typename T>
class Median : public ::testing::Test {};
TYPED_TEST_SUITE(Median, value_types);

// The lower middle value of the sorted array, entry floor((n + 1) / 2).
template <typename T>
T median_of_sorted(const std::vector<T>& v) {
  return sorted_copy(v)[(v.size() + 1) / 2 - 1];
}

TYPED_TEST(Median, MedianEqualsTheMiddleOfASort) {
  using T = TypeParam;
  using F = members<T>;
  std::mt19937 gen(4109);
  std::vector<std::int32_t> lengths = oracle_lengths();
  for (std::int32_t n : {245, 2401, 2402, 16807 + 3}) lengths.push_back(n);  // nested calls of the grouped method
  for (kind k : all_kinds)
    for (std::int32_t n : lengths) {
      if (n == 0) continue;
      const std::vector<T> x = make_array<T>(k, n, gen);
      const std::vector<T> before = x;
      const T m = median_of_sorted(x);
      const std::string at = label<T>(k, n);
      ASSERT_EQ(F::valmed(x), m) << at;
      std::int32_t i = -1;
      F::indmed(x, i);
      ASSERT_TRUE(i >= 1 && i <= n) << at;
      ASSERT_EQ(x[uz(i - 1)], m) << at;
      // A list that names some values twice and others not at all, in scrambled order.
      ranks list(uz(n / 2 + 1));
      std::uniform_int_distribution<std::int32_t> pick(1, n);
      for (std::int32_t& e : list) e = pick(gen);
      const ranks list_before = list;
      std::vector<T> pointed;
      for (std::int32_t e : list) pointed.push_back(x[uz(e - 1)]);
      std::int32_t j = -1;
      F::med(x, list, j);
      ASSERT_NE(std::find(list.begin(), list.end(), j), list.end()) << at;
      ASSERT_EQ(x[uz(j - 1)], median_of_sorted(pointed)) << at;
      ASSERT_EQ(list, list_before) << at;
      ASSERT_TRUE(same_bytes(x, before)) << at;
    }
}

TEST(Median, WorkedExamples) {
  struct med_case {
    std::vector<std::int32_t> values;
    std::int32_t index;  // 0: not pinned
    std::int32_t value;
  };
  std::vector<std::int32_t> up36(36), down35(35);
  for (std::int32_t k = 0; k < 36; ++k) up36[uz(k)] = k + 1;
  for (std::int32_t k = 0; k < 35; ++k) down35[uz(k)] = 35 - k;
  const med_case cases[] = {
      {{6}, 1, 6},
      {{5, 5}, 2, 5},
      {{2, 1}, 2, 1},
      {{1, 2}, 1, 1},
      {{5, 5, 5}, 2, 5},
      {{3, 1, 2}, 3, 2},
      {{2, 2, 1, 1}, 3, 1},
      {{4, 3, 2, 1}, 3, 2},
      {{1, 1, 1, 1}, 2, 1},
      {up36, 0, 18},
      {{9, 1, 5, 5, 3}, 3, 5},
      {std::vector<std::int32_t>(35, 8), 18, 8},
      {std::vector<std::int32_t>(40, 8), 18, 8},
      {std::vector<std::int32_t>(49, 8), 25, 8},
      {down35, 18, 18},
      {std::vector<std::int32_t>(down35.begin() + 1, down35.end()), 0, 17},
  };
  for (const med_case& c : cases) {
    const auto n = c.values.size();
    EXPECT_EQ(I_VALMED(c.values), c.value) << "n=" << n;
    std::int32_t i = -1;
    I_INDMED(c.values, i);
    if (c.index > 0) {
      EXPECT_EQ(i, c.index) << "n=" << n;
    }
    EXPECT_EQ(c.values[uz(i - 1)], c.value) << "n=" << n;
  }
}

TEST(Median, GroupsOpenedAndClosedByTheSmallestValue) {
  // The smallest value first and last in every group of seven; the rest above it.
  std::mt19937 gen(7);
  for (std::int32_t n : {35, 49, 70, 343, 2401}) {
    std::vector<double> x(uz(n));
    std::uniform_real_distribution<double> u(1.0, 2.0);
    for (std::int32_t k = 0; k < n; ++k) x[uz(k)] = k % 7 == 0 || k % 7 == 6 ? -3.0 : u(gen);
    const double m = median_of_sorted(x);
    EXPECT_EQ(D_VALMED(x), m) << "n=" << n;
    std::int32_t i = -1;
    D_INDMED(x, i);
    EXPECT_EQ(x[uz(i - 1)], m) << "n=" << n;
  }
}

TEST(Median, ValuesBeyondTheFiniteRangeAndEmptyArrays) {
  // The last group is filled up from the values themselves, so infinities and the least integer
  // count like any value (fillers at the largest finite values would come out as the median).
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> d(36, inf);
  for (std::size_t k = 0; k < 18; ++k) d[k] = -inf;
  EXPECT_EQ(D_VALMED(d), -inf);
  d[17] = 4.0;
  EXPECT_EQ(D_VALMED(d), 4.0);
  std::vector<std::int32_t> v(36, INT_MIN);
  for (std::size_t k = 0; k < 18; ++k) v[k] = k < 9 ? INT_MAX : 3;
  EXPECT_EQ(I_VALMED(v), INT_MIN);
  std::vector<float> f(37, 1.0f);
  for (std::size_t k = 0; k < 19; ++k) f[k] = -std::numeric_limits<float>::infinity();
  EXPECT_EQ(R_VALMED(f), -std::numeric_limits<float>::infinity());
  // Nothing to take the median of.
  EXPECT_EQ(D_VALMED(std::vector<double>{}), 0.0);
  std::int32_t i = -1;
  I_INDMED(std::vector<std::int32_t>{}, i);
  EXPECT_EQ(i, 0);
  i = -1;
  I_MED(std::vector<std::int32_t>{1, 2}, ranks{}, i);
  EXPECT_EQ(i, 0);
}

}  // namespace
}  // namespace trelk
