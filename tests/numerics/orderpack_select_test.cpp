#include <gtest/gtest.h>

#include "numerics/orderpack_fixture.hpp"

namespace trelk {
namespace {

using namespace orderpack_test;

template <typename T>
class Selection : public ::testing::Test {};
TYPED_TEST_SUITE(Selection, value_types);

TYPED_TEST(Selection, NthValueEqualsThatOfASort) {
  using T = TypeParam;
  using F = members<T>;
  std::mt19937 gen(4107);
  for (kind k : all_kinds)
    for (std::int32_t n : oracle_lengths()) {
      const std::vector<T> x = make_array<T>(k, n, gen);
      const std::vector<T> before = x;
      const std::vector<T> s = sorted_copy(x);
      // The value routines clamp the order to 1..n; the index routine answers 0 outside it.
      auto nth_sorted = [&](std::int32_t order) { return n == 0 ? T(0) : s[uz(std::clamp(order, 1, n) - 1)]; };
      for (std::int32_t order : orders_for(n)) {
        const std::string at = label<T>(k, n, order);
        ASSERT_EQ(F::valnth(x, order), nth_sorted(order)) << at;
        const std::int32_t i = F::indnth(x, order);
        if (order < 1 || order > n) {
          ASSERT_EQ(i, 0) << at;
        } else {
          ASSERT_TRUE(i >= 1 && i <= n) << at;
          ASSERT_EQ(x[uz(i - 1)], s[uz(order - 1)]) << at;
        }
      }
      for (std::int32_t order : orders_for(n, N_TIMES_ORDER_CAP))
        ASSERT_EQ(F::fndnth(x, order), nth_sorted(order)) << label<T>(k, n, order);
      ASSERT_TRUE(same_bytes(x, before)) << label<T>(k, n);
    }
}

TEST(Selection, WorkedExamples) {
  const std::vector<std::int32_t> a = {5, 1, 4, 2, 3};
  EXPECT_EQ(I_VALNTH(a, 2), 2);
  EXPECT_EQ(I_VALNTH(a, 0), 1);
  EXPECT_EQ(I_VALNTH(a, 9), 5);
  // The last sample, 3, stands after 5 among the high samples.
  const std::vector<double> b = {1, 2, 5, 3};
  EXPECT_EQ(D_VALNTH(b, 3), 3.0);
  EXPECT_EQ(D_VALNTH(b, 4), 5.0);
  EXPECT_EQ(D_INDNTH(b, 3), 4);
  EXPECT_EQ(D_INDNTH(b, 4), 3);
  EXPECT_EQ(D_INDNTH(b, 5), 0);
  const std::vector<float> c = {7, 7};
  EXPECT_EQ(R_INDNTH(c, 1), 1);
  EXPECT_EQ(R_INDNTH(c, 2), 2);
  const std::vector<std::int32_t> one = {42};
  EXPECT_EQ(I_INDNTH(one, 1), 1);
  for (std::int32_t order : {0, 2, -1}) EXPECT_EQ(I_INDNTH(one, order), 0);
  for (std::int32_t order : {-5, 1, 7}) EXPECT_EQ(I_VALNTH(one, order), 42);
  const std::vector<std::int32_t> d = {3, 1, 2};
  EXPECT_EQ(I_FNDNTH(d, 2), 2);
  EXPECT_EQ(I_FNDNTH(d, 3), 3);
  const std::vector<std::int32_t> e = {4, 4, 1, 4};
  EXPECT_EQ(I_FNDNTH(e, 2), 4);
  // Integers whose spread is smaller than their number: the pivot offsets truncate to 0.
  std::vector<std::int32_t> narrow(500);
  for (std::size_t i = 0; i < narrow.size(); ++i) narrow[i] = static_cast<std::int32_t>((i * 7) % 3);
  const auto s = sorted_copy(narrow);
  for (std::int32_t order = 1; order <= 500; order += 37) {
    EXPECT_EQ(I_VALNTH(narrow, order), s[uz(order - 1)]);
    EXPECT_EQ(narrow[uz(I_INDNTH(narrow, order) - 1)], s[uz(order - 1)]);
  }
  // Nothing to select from.
  EXPECT_EQ(D_VALNTH(std::vector<double>{}, 1), 0.0);
  EXPECT_EQ(D_FNDNTH(std::vector<double>{}, 1), 0.0);
  EXPECT_EQ(D_INDNTH(std::vector<double>{}, 1), 0);
}

}  // namespace
}  // namespace trelk
