// The Ritz values of a finished Arnoldi iteration put in the order of the portion of the
// spectrum asked for, their vectors with them and a complex pair kept together.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stability/arnoldi/arnoldi_internal.hpp"

namespace trelk::test {

// DNEUPD's values as it may return them (the pair 16-17 of modulus 0.2633 before the real 18
// of 0.2986, as an svd analysis printed them), each vector column marked by its index; the
// order of each portion, as indices into the given list.
TEST(ArnoldiModes, RitzValuesInTheOrderOfThePortion) {
  const std::vector<krylov_value> given = {{0.2, 0.1713}, {0.2, -0.1713}, {0.2986, 0.0},  {0.9, 0.0},
                                           {-0.95, 0.0},  {0.5, 0.0},     {-0.5, 0.0},    {0.1, 0.6},
                                           {0.1, -0.6}};
  struct order_case {
    const char* which;
    std::vector<std::size_t> order;
  };
  const order_case cases[] = {
      {"LM", {4, 3, 7, 8, 5, 6, 2, 0, 1}},  // 0.95, 0.9, 0.608 (pair), 0.5, 0.5 as given, 0.2986, 0.2633
      {"SM", {0, 1, 2, 5, 6, 7, 8, 3, 4}},
      {"LR", {3, 5, 2, 0, 1, 7, 8, 6, 4}},
      {"SR", {4, 6, 7, 8, 0, 1, 2, 5, 3}},
      {"LI", {7, 8, 0, 1, 2, 3, 4, 5, 6}},  // the reals keep their order
      {"SI", {2, 3, 4, 5, 6, 0, 1, 7, 8}},
  };
  const std::int64_t n = 3, ldv = 4;  // columns ldv apart, n rows used
  for (const order_case& c : cases) {
    std::vector<krylov_value> mu = given;
    std::vector<double> v(static_cast<std::size_t>(ldv) * given.size() + 2, -1.0);
    for (std::size_t j = 0; j < given.size(); ++j)
      for (std::size_t r = 0; r < static_cast<std::size_t>(n); ++r) v[j * 4 + r] = 10.0 * static_cast<double>(j) + r;
    ORDER_RITZ_VALUES(c.which, mu, v, ldv, n);
    ASSERT_EQ(mu.size(), given.size());
    for (std::size_t i = 0; i < given.size(); ++i) {
      const std::size_t j = c.order[i];
      EXPECT_EQ(mu[i].re, given[j].re) << c.which << " position " << i;
      EXPECT_EQ(mu[i].im, given[j].im) << c.which << " position " << i;
      for (std::size_t r = 0; r < static_cast<std::size_t>(n); ++r)
        EXPECT_EQ(v[i * 4 + r], 10.0 * static_cast<double>(j) + r) << c.which << " column " << i;
      EXPECT_EQ(v[i * 4 + 3], -1.0) << "the row beyond n is left alone";
    }
    EXPECT_EQ(v[v.size() - 1], -1.0);
  }
}

// A lone value of positive imaginary part at the end (its partner not extracted) stays a value
// of its own, and an empty list is left as it is.
TEST(ArnoldiModes, LoneComplexValueAndEmptyList) {
  std::vector<krylov_value> mu = {{0.1, 0.0}, {0.3, 0.4}};
  std::vector<double> v = {1.0, 2.0};
  ORDER_RITZ_VALUES("LM", mu, v, 1, 1);
  EXPECT_EQ(mu[0].im, 0.4);
  EXPECT_EQ(v, (std::vector<double>{2.0, 1.0}));
  std::vector<krylov_value> none;
  std::vector<double> w;
  ORDER_RITZ_VALUES("LM", none, w, 1, 1);
  EXPECT_TRUE(none.empty());
}

}  // namespace trelk::test
