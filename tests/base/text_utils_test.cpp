/*
 * Checks the text helpers against literal results: letter case, number formatting, file-name
 * suffixes and the boxed heading. Helpers that print are run under a stdout capture, so their
 * messages can be compared as well.
 */
#include "base/text_utils.hpp"

#include <gtest/gtest.h>

#include "support/harness.hpp"

namespace trelk {
namespace {

TEST(TextUtils, CaseMappingAndDigits) {
  EXPECT_EQ(LCASE("  MiXeD 9 "), "  mixed 9");
  EXPECT_EQ(LCASE("   "), "");
  // A byte outside ASCII passes through unchanged; trailing blanks go, while leading ones stay.
  EXPECT_EQ(UCASE("abc\xe9 "), "ABC\xe9");
  EXPECT_TRUE(IS_CHAR_NUM("7abc"));
  // The first character alone decides, so a leading blank or sign makes the answer false.
  EXPECT_FALSE(IS_CHAR_NUM(" 7"));
  EXPECT_FALSE(IS_CHAR_NUM("-1"));
  char c[4];
  // The lowest byte comes first, and no terminator is written, hence the explicit length below.
  MOVE_CHARS(0x756e6547, c);  // "Genu"
  EXPECT_EQ(std::string(c, 4), "Genu");
}

TEST(TextUtils, NumbersWithoutTrailingZeros) {
  struct nc {
    double x;
    int sig;
    const char* expect;
  };
  // A value with more integer digits than asked for turns to exponent form with a mantissa below
  // 1: at 3 digits 999.4 gives 999, but 1000 gives 0.1E+04.
  const nc cases[] = {
      {2.5, 6, "2.5"},   {100.0, 6, "100"},     {0.0, 6, "0"},          {-0.25, 6, "-0.25"},
      {0.001, 6, "0.1E-02"}, {1234567.0, 6, "0.123457E+07"}, {1.0, 3, "1"}, {1000.0, 3, "0.1E+04"},
      {999.4, 3, "999"}, {0.1, 15, "0.1"},      {1e-120, 3, "0.1E-119"},
  };
  for (const auto& c : cases) {
    const std::string s = NUM_TO_STR_NO_TRAILING_ZEROES(c.x, c.sig);
    // The result is blank-padded to a fixed width of sig + 12, so it is trimmed before comparing.
    EXPECT_EQ(s.size(), static_cast<std::size_t>(c.sig + 12)) << c.x;
    EXPECT_EQ(trim_trailing(s), c.expect) << c.x << " with " << c.sig;
  }
  test::stdout_capture cap;
  const std::string s = num_to_str_trimmed(2.5, 0);
  const std::string out = cap.take();
  EXPECT_NE(out.find("\"sigfigs\" argument must be greater than zero"), std::string::npos);
  EXPECT_EQ(s, "2");  // one digit, after the message
}

TEST(TextUtils, LeadingZerosAndExtensions) {
  EXPECT_EQ(INT_TO_STR_LEADING_ZEROS(4, 7), "0007");
  EXPECT_EQ(INT_TO_STR_LEADING_ZEROS(3, 0), "000");
  EXPECT_EQ(INT_TO_STR_LEADING_ZEROS(2, 42), "42");
  // A number too wide fills the field with X, a negative one with asterisks.
  EXPECT_EQ(INT_TO_STR_LEADING_ZEROS(2, 123), "XX");
  EXPECT_EQ(INT_TO_STR_LEADING_ZEROS(0, 0), "");
  EXPECT_EQ(INT_TO_STR_LEADING_ZEROS(3, -5), "***");

  EXPECT_EQ(ADD_STRING_BEFORE_EXTENSION("flow.dat", "_0003"), "flow_0003.dat");
  EXPECT_EQ(ADD_STRING_BEFORE_EXTENSION("a.b.c", "_1"), "a.b_1.c");
  EXPECT_EQ(ADD_STRING_BEFORE_EXTENSION("flow", "_1"), "flow_1");
  EXPECT_EQ(ADD_STRING_BEFORE_EXTENSION(".dat", "x"), "x.dat");
  EXPECT_EQ(ADD_STRING_BEFORE_EXTENSION("  flow.dat ", " "), "flow.dat");
  // A dot in a folder name is not an extension.
  EXPECT_EQ(ADD_STRING_BEFORE_EXTENSION("dir.old/run", "_0001"), "dir.old/run_0001");
  EXPECT_EQ(ADD_STRING_BEFORE_EXTENSION("run.1/flow", "_2"), "run.1/flow_2");
  EXPECT_EQ(ADD_STRING_BEFORE_EXTENSION("run.1/flow.plt", "_2"), "run.1/flow_2.plt");
  const std::string long_name(400, 'a');
  EXPECT_EQ(ADD_STRING_BEFORE_EXTENSION(long_name + ".dat", "_1"), long_name + "_1.dat");
}

TEST(TextUtils, Box) {
  test::stdout_capture cap;
  PUT_TEXT_IN_BOX("Linear stability analysis");
  PUT_TEXT_IN_BOX("   ");
  const auto lines = test::split_lines(cap.take());
  ASSERT_EQ(lines.size(), 6u);
  // The 25 characters of text plus two blanks on either side make 29 dashes; the bottom edge has
  // one fewer. Blank text counts as length 0, giving 4 and 3.
  EXPECT_EQ(lines[0], "    ." + std::string(29, '-') + ".");
  EXPECT_EQ(lines[1], "   /  Linear stability analysis  /");
  EXPECT_EQ(lines[2], "   `" + std::string(28, '-') + "'");
  EXPECT_EQ(lines[3], "    .----.");
  EXPECT_EQ(lines[4], "   /    /");
  EXPECT_EQ(lines[5], "   `---'");
}

}  // namespace
}  // namespace trelk
