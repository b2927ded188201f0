// User variables and numeric arguments: substitution of whole words, the one road of a
// numeric argument with the time and the viscosity, the printed value and the length limit.
#include "expr/user_vars.hpp"

#include <gtest/gtest.h>

#include <string>

#include "expr/math_parser.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"
#include "support/harness.hpp"

namespace trelk {
namespace {

class UserVars : public ::testing::Test {
 protected:
  void SetUp() override {
    usrvar_table = usrvar_table_t{};
    run_settings = run_settings_t{};
    stepping_state = stepping_state_t{};
    fn_slots = fn_slots_t{};
  }
  static void define(const char* name, const char* value) {
    usrvar_table.usrvar_name.emplace_back(name);
    usrvar_table.usrvar_value.emplace_back(value);
    usrvar_table.usrvar_fn_id.push_back(0);
    usrvar_table.Nusrvar = static_cast<std::int32_t>(usrvar_table.usrvar_name.size());
  }
};

TEST_F(UserVars, InsertsWholeWordsOnly) {
  struct insert_case {
    const char* name;
    const char* value;
    const char* text;
    const char* out;
  };
  const insert_case cases[] = {
      {"x", "2", "x+xx+2x+x_1+(x)", "(2)+xx+2x+x_1+((2))"},
      {"b", "(2)*3", "b+a", "((2)*3)+a"},
      {"amp", "1.5", "  amp * sin(amp*t) ", "(1.5)*sin((1.5)*t)"},
      {"a", "x + y", "a^a", "(x + y)^(x + y)"},  // blanks of a value stay, those of the text not
      {"r", "4", "r,r1,[r]{r}!r", "(4),r1,[(4)]{(4)}!(4)"},
      {"rkv", "5", "rkv.5+rkv", "rkv.5+(5)"},
      {"", "5", "x+1", "x+1"},
  };
  for (const insert_case& c : cases) EXPECT_EQ(INSERT_INTO_FUNCTION_STRING(c.name, c.value, c.text), c.out) << c.text;
}

TEST_F(UserVars, RefusesAResultLongerThanTheFormulaLength) {
  const std::string value(3000, '1');
  test::stdout_capture cap;
  bool fits = true;
  const std::string text = "a+a+a";
  EXPECT_EQ(INSERT_INTO_FUNCTION_STRING("a", value, text, &fits), text);
  EXPECT_FALSE(fits);
  EXPECT_EQ(cap.take(),
            "     Error! Function longer than 8192 characters after inserting user variable \"a\" - function not "
            "evaluated.\n");
  define("a", value.c_str());
  test::stdout_capture cap2;
  EXPECT_EQ(CALCULATE_USER_FUNCTION("a+a+a+1"), 0.0);
  EXPECT_NE(cap2.take().find("Error! Function longer than 8192 characters"), std::string::npos);
  // Up to the limit it is evaluated.
  usrvar_table = usrvar_table_t{};
  define("a", std::string(2000, '0').append("1").c_str());
  EXPECT_EQ(CALCULATE_USER_FUNCTION("a+a+a+a"), 4.0);
}

TEST_F(UserVars, NumericArguments) {
  run_settings.RKV = 100.0;
  EXPECT_EQ(CALCULATE_USER_FUNCTION("rkv*2"), 200.0);
  EXPECT_EQ(CALCULATE_USER_FUNCTION("x+1"), 1.0);
  stepping_state.t = 0.5;
  EXPECT_EQ(CALCULATE_USER_FUNCTION("t"), 0.5);
  EXPECT_EQ(CALCULATE_USER_FUNCTION("T*RKV"), 50.0);
  // User variables are macros, the last defined put in first, so later ones may use earlier.
  define("a", "2");
  define("b", "(a)*3");
  define("amp", "0");
  EXPECT_EQ(CALCULATE_USER_FUNCTION("b+a"), 8.0);
  EXPECT_EQ(CALCULATE_USER_FUNCTION("if(t<1,amp*x,5)"), 0.0);
  EXPECT_EQ(CALCULATE_USER_FUNCTION("if(t>1,amp*x,5)"), 5.0);
  // A domain error of the evaluation is not reported: the evaluator's value comes back.
  stepping_state.t = 0.0;
  test::stdout_capture cap;
  EXPECT_EQ(CALCULATE_USER_FUNCTION("sqrt(t-1)"), -1.0);
  EXPECT_EQ(cap.take(), "");
  // One slot serves every call.
  for (int k = 0; k < 30; ++k) CALCULATE_USER_FUNCTION("1+1");
  EXPECT_EQ(fn_slots.slot.size(), 10u);
}

TEST_F(UserVars, CompilationErrorPrintsItsBoxAndLabelPrintsTheValue) {
  {
    test::stdout_capture cap;
    CALCULATE_USER_FUNCTION("2+");
    EXPECT_NE(cap.take().find("     #  \"Premature end of function\"."), std::string::npos);
  }
  test::stdout_capture cap;
  CALCULATE_USER_FUNCTION("0.01", "  dt  ");
  CALCULATE_USER_FUNCTION("1", "n");
  CALCULATE_USER_FUNCTION("-1234.5", "x");
  EXPECT_EQ(cap.take(),
            "     Function evaluation: dt = 0.100000000000000E-01\n"
            "     Function evaluation: n = 1.00000000000000\n"
            "     Function evaluation: x = -1234.50000000000\n");
}

}  // namespace
}  // namespace trelk
