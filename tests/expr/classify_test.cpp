// Classification of formulas as varying in space and in time.
#include "expr/classify.hpp"

#include <gtest/gtest.h>

#include "support/harness.hpp"

namespace trelk {
namespace {

TEST(Classify, SpatialAndTemporalNames) {
  struct classify_case {
    const char* text;
    bool spatial, temporal;
  };
  const classify_case cases[] = {
      {"sin(6.28*x)", true, false}, {"exp(-t)", false, true}, {"1.5e-3", false, false},
      {"sr", true, true},           {"rand(1)", true, true},  {"z*0", true, false},
      {"x1+xx+max(a,b)", false, false}, {"sqrt(2)+tx", false, false}, {"y * t", true, true},
      {"", false, false},           {"x  +  1", true, false},
  };
  for (const classify_case& c : cases) {
    EXPECT_EQ(ISFUNCSPATIAL(c.text), c.spatial) << c.text;
    EXPECT_EQ(ISFUNCTEMPORAL(c.text), c.temporal) << c.text;
  }
}

// The formula is read as the compiler reads it, without case; a character of no formula is
// the compiler's to judge and the classifier says nothing of it: the names after it still
// count, as in (2#)*x, which compiles with the "#" left out.
TEST(Classify, ReadsAsTheCompilerAndSaysNothing) {
  test::stdout_capture cap;
  const struct {
    const char* text;
    bool spatial, temporal;
  } cases[] = {
      {"X+1", true, false}, {"t+X*x", true, true}, {"SIN(T)$", false, true}, {"(2#)*x", true, false},
      {"[x]*{T}", true, true}, {"1+2#", false, false}, {"RAND(1)", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ISFUNCSPATIAL(c.text), c.spatial) << c.text;
    EXPECT_EQ(ISFUNCTEMPORAL(c.text), c.temporal) << c.text;
  }
  EXPECT_EQ(cap.take(), "");
}

}  // namespace
}  // namespace trelk
