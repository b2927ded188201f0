// The formula compiler, the evaluators and the slot table: error texts, values of every
// operator and function, slot reuse and growth, and evaluation without allocation.
#include "expr/math_parser.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "expr/special_functions.hpp"
#include "support/allocation_count.hpp"
#include "support/harness.hpp"

namespace trelk {
namespace {

struct outcome {
  double value = 0.0;
  std::string compile_error;
  std::string eval_error;
};

outcome run(std::string_view text, std::string_view vars = "", std::vector<double> values = {}) {
  std::int32_t id = 0;
  S_CREATEFN(text, vars, id);
  outcome o;
  o.compile_error = parser_error;
  S_EVALUATEFN_REAL(id, values, o.value);
  o.eval_error = parser_error;
  S_DESTROYFN(id);
  return o;
}

class Parser : public ::testing::Test {
 protected:
  void SetUp() override {
    fn_slots = fn_slots_t{};
    parser_error = "OK";
  }
};

struct compile_case {
  const char* text;
  const char* vars;
  const char* error;
};

TEST_F(Parser, CompilationErrorsAreRecordedExactly) {
  const compile_case cases[] = {
      {"2*-3", "", "Operator following operator: -3"},
      {"2^-1", "", "Operator following operator: -1"},
      {"1<*2", "", "Operator following operator: *2"},
      {"2+", "", "Premature end of function"},
      {"max(1)", "", "Incorrect components for: max("},
      {"max(1,2,3)", "", "Incorrect components for: max("},
      {"if(1,2)", "", "Incorrect components for: if("},
      {"sin x", "", "Unknown text: sinx"},
      {"sin x", "sinx", "OK"},
      {"rkv", "r", "Unknown text: kv"},
      {"rkv", "r rkv", "OK"},
      {"(1+2", "", "Unbalanced brackets: (1+2"},
      {"(a]+b)", "a b", "Unbalanced brackets: (a]+b)"},
      {"sin()", "", "Empty brackets encountered: ()"},
      {"2+#3", "", "Unknown input: #3"},
      {"2+3#", "", "OK"},  // left out with a warning (below)
      {"x#y", "x y", "Unknown input: #y"},
      {"sin(x#,1)", "x", "Unknown input: #,1"},
      // A text that is nothing but such a character leaves no formula.
      {"#", "", "Unknown input: #"},
      {" $ ", "", "Unknown input: $"},
      {"(#)*2", "", "Unknown input: #"},
      {"sin(@)", "", "Unknown input: @"},
      {"2+#", "", "Premature end of function"},
      // A closing bracket of any kind that opened no group.
      {"5)", "", "Unbalanced brackets: )"},
      {"3]", "", "Unbalanced brackets: ]"},
      {"2}", "", "Unbalanced brackets: }"},
      {"x)", "x", "Unbalanced brackets: )"},
      {"x]", "x", "Unbalanced brackets: ]"},
      {"cos(7))", "", "Unbalanced brackets: )"},
      {"x)+0", "x", "Unbalanced brackets: )+0"},
      {"(1+2)]*3", "", "Unbalanced brackets: ]*3"},
      {")", "", "Unbalanced brackets: )"},
      {"max(1,2)}", "", "Unbalanced brackets: }"},
      {"2!3", "", "Unknown operator: !3"},
      {"a==-1", "a", "OK"},
      {"if(x<-1,1,2)", "x", "OK"},
      {"max(-1,-2)", "", "OK"},
      // An operator other than a sign has no operand before it at the start of a formula, of
      // a bracket or of a function argument.
      {"^2", "", "Operator without an operand before it: ^2"},
      {"*3", "", "Operator without an operand before it: *3"},
      {"**2", "", "Operator without an operand before it: **2"},
      {"/x+1", "x", "Operator without an operand before it: /x+1"},
      {"==2", "", "Operator without an operand before it: ==2"},
      {"<1", "", "Operator without an operand before it: <1"},
      {"(*2)+1", "", "Operator without an operand before it: *2"},
      {"2*[^3]", "", "Operator without an operand before it: ^3"},
      {"sin(*2)", "", "Operator without an operand before it: *2"},
      {"max(1,^2)", "", "Operator without an operand before it: ^2"},
      {"if(1,>=2,3)", "", "Operator without an operand before it: >=2,3"},
      // Each operator and function finds its operands and one value is left: two operands in
      // a row, an empty argument and a comma outside a function's brackets are refused.
      {"2x", "x", "Two operands without an operator between them: 2x"},
      {"x y", "x y", "Two operands without an operator between them: xy"},
      {"2(x+1)", "x", "Two operands without an operator between them: 2(x+1)"},
      {"x2", "x", "Two operands without an operator between them: x2"},
      {"(a)(b)", "a b", "Two operands without an operator between them: (a)(b)"},
      {"4*y(1-y)", "y", "Two operands without an operator between them: 4*y(1-y)"},
      {"max(1,2 3x)", "x", "Two operands without an operator between them: max(1,23x)"},
      {"if(x>5,1,)", "x", "Empty argument of: if("},
      {"if(,1,2)", "", "Empty argument of: if("},
      {"max(,u)", "u", "Empty argument of: max("},
      {"max(1+,2)", "", "Operator without an operand after it: +"},
      {"u,v", "u v", "Comma outside a function: u,v"},
      {",x", "x", "Comma outside a function: ,x"},
      {"(1,x)*2", "x", "Comma outside a function: (1,x)"},
      {"sin((1,))", "", "Comma outside a function: (1,)"},
      // A comma belongs to a function's own bracket only, not to a plain bracket inside it.
      {"max((5,1)*3)", "", "Comma outside a function: (5,1)"},
      {"max(-(5,1))", "", "Comma outside a function: (5,1)"},
      {"min(3*(1,2))", "", "Comma outside a function: (1,2)"},
      {"max([x,1],2)", "x", "Comma outside a function: [x,1]"},
      {"if({1,0},2,3)", "", "Comma outside a function: {1,0}"},
      {"atan2(((1,2)),3)", "", "Comma outside a function: (1,2)"},
      // Their valid look-alikes.
      {"-u^2", "u", "OK"},
      {"max(-1,-u)", "u", "OK"},
      {"1e5+2", "", "OK"},
      {"(x)*(y)", "x y", "OK"},
      {"2.5e-3*x+1d2", "x", "OK"},
      {"4*y*(1-y)", "y", "OK"},
      {"sin(pi*y/h)", "pi y h", "OK"},
      {"if(x<1,max(x,-1),min(1,2))", "x", "OK"},
      {"  ", "", "OK"},  // a blank formula is 0
      {"+x", "x", "OK"},
      {"(-x)*2", "x", "OK"},
      {"max(1,+2)", "", "OK"},
      {"max((5),1)*3", "", "OK"},
      {"max([1+2],-(3))", "", "OK"},
      {"if(x<1,(2),min((1),x))", "x", "OK"},
      {"atan2(max(1,2),(3))", "", "OK"},
      {"1.5e-3+2.5E+2-1d-1", "", "OK"},
      {"2^(-1)", "", "OK"},
      // Formulas of the README and of the help texts.
      {"2*200", "", "OK"},
      {"1/400", "", "OK"},
      {"u^2+v^2", "u v", "OK"},
      {"2*(-3)", "", "OK"},
      {"4*atan(1)", "", "OK"},
      {"exp(-(x^2+y^2))", "x y", "OK"},
      {"x*cos(t)", "x t", "OK"},
      {"x-y+t-3.47", "x y t", "OK"},
      {"SIN(X)", "x", "OK"},
      {"1e+5+1.5E3+2d-1+.5", "", "OK"},
      {"1.2.3", "", "Not a valid number: 1.2.3"},
      {"2exp(1)", "", "Not a valid number: 2e"},
      {"x", "x[0.1a]", "Not correct error format: a"},
      {"x", "x[0.1", "Not a correct error: [0.1"},
      {"sqrt(-4)", "", "OK"},  // domain errors belong to the evaluation
  };
  for (const compile_case& c : cases) {
    std::int32_t id = -1;
    S_CREATEFN(c.text, c.vars, id);
    EXPECT_EQ(parser_error, c.error) << c.text << " with [" << c.vars << "]";
    if (id > 0) S_DESTROYFN(id);
  }
}

// A character of no formula at the end of a text (the formula, or a bracket's inside) is left
// out: the value is the formula's without it, and a compilation with an error text says so in
// one warning line, naming every such character; an error draws its box alone.
TEST_F(Parser, ACharacterOfNoFormulaAtTheEndIsLeftOutWithOneWarning) {
  const auto left_out = [](const std::string& fn, const std::string& named, bool one) {
    return "     WARNING: the function \"" + fn + "\" holds " + named + (one ? ", which is" : ", which are") +
           " not part of a formula; " + (one ? "it is" : "they are") + " left out.\n";
  };
  const struct {
    std::string text;
    double value;
    std::string said;
  } cases[] = {
      {"3#", 3, left_out("3#", "\"#\"", true)},
      {"x@", 2, left_out("x@", "\"@\"", true)},
      {"x$", 2, left_out("x$", "\"$\"", true)},
      {"x;", 2, left_out("x;", "\";\"", true)},
      {"x?", 2, left_out("x?", "\"?\"", true)},
      {"x~", 2, left_out("x~", "\"~\"", true)},
      {"x&", 2, left_out("x&", "\"&\"", true)},
      {"x|", 2, left_out("x|", "\"|\"", true)},
      {"x:", 2, left_out("x:", "\":\"", true)},
      {" 2 * X % ", 4, left_out("2 * X %", "\"%\"", true)},
      {"(x#)*3", 6, left_out("(x#)*3", "\"#\"", true)},
      {"max(1,x$)+1", 3, left_out("max(1,x$)+1", "\"$\"", true)},
      {"(x#)+(1$)*[x&]", 4, left_out("(x#)+(1$)*[x&]", "\"#\", \"$\" and \"&\"", false)},
      // The exponent's sign is the number's own: nothing is left out.
      {"1.5e-3*x", 0.003, ""},
      {"x+1", 3, ""},
  };
  const std::vector<double> x = {2};
  for (const auto& c : cases) {
    test::stdout_capture cap;
    std::string err;
    std::int32_t id = 0;
    S_CREATEFN(c.text, "x", id, &err);
    double v = 0;
    S_EVALUATEFN_REAL(id, x, v);
    S_EVALUATEFN_REAL(id, x, v);  // the compilation said it: an evaluation says nothing
    EXPECT_EQ(cap.take(), c.said) << c.text;
    EXPECT_EQ(err, "OK") << c.text;
    EXPECT_DOUBLE_EQ(v, c.value) << c.text;
    S_DESTROYFN(id);
  }
  // Without an error text nothing is said; with an error only its box.
  test::stdout_capture cap;
  std::int32_t id = 0;
  S_CREATEFN("3#", "", id);
  S_DESTROYFN(id);
  std::string err;
  S_CREATEFN("(2#)+", "", id, &err);
  EXPECT_EQ(err, "Premature end of function");
  const std::string out = cap.take();
  EXPECT_NE(out.find("     #  \"Premature end of function\".\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
}

TEST_F(Parser, CompilesToPostfixWithEndCodes) {
  std::int32_t id = 0;
  S_CREATEFN("2*x^2-sin(t)", "t x", id);
  ASSERT_EQ(id, 1);
  const parsed_function& p = fn_slots.slot[0];
  const std::vector<std::int32_t> want = {10, 1002, 10, 510, 511, 1001, 111, 514};
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(p.token_code[i], want[i]) << i;
  EXPECT_EQ(p.token_value[0], 2.0);
  for (std::size_t i = want.size(); i < p.token_code.size(); ++i) EXPECT_EQ(p.token_code[i], TOKEN_END);
  EXPECT_EQ(p.token_code.size(), 10u);
  // Eleven tokens outgrow the first ten positions: capacity n + 5, the last one the end code.
  S_CREATEFN("1+2+3+4+5+6", "", id);
  const parsed_function& q = fn_slots.slot[static_cast<std::size_t>(id) - 1];
  EXPECT_EQ(q.token_code.size(), 15u);
  EXPECT_EQ(q.token_code[10], OP_ADD);
  EXPECT_EQ(q.token_code.back(), TOKEN_END);
  // Uncertainties travel as the variable tokens' values.
  S_CREATEFN("y+x", "x[0.5] y", id);
  const parsed_function& u = fn_slots.slot[static_cast<std::size_t>(id) - 1];
  EXPECT_EQ(u.token_code[0], 1002);
  EXPECT_EQ(u.token_value[0], 0.0);
  EXPECT_EQ(u.token_value[1], 0.5);
}

struct eval_case {
  const char* text;
  double value;
  const char* error;
  const char* vars = "";
  std::vector<double> values = {};
};

TEST_F(Parser, OperatorsPrecedenceAndDomainErrors) {
  const double nan = std::nan("");
  const eval_case cases[] = {
      {"2^3^2", 64, "OK"},
      {"2**3", 8, "OK"},
      {"-2^2", -4, "OK"},
      {"2-3-4", -5, "OK"},
      {"8/4/2", 1, "OK"},
      {"1+2*3^2", 19, "OK"},
      {"-a*b", -6, "OK", "a b", {2, 3}},
      {"1-2<0", 1, "OK"},
      {"1<2+3", 1, "OK"},
      {"", 0, "OK"},
      {"1/0", 0, "x/y, y=0"},
      {"0/0", 0, "x/y, y=0"},
      {"1/x", nan, "OK", "x", {nan}},  // a divisor that is not a number passes
      {"0^0", 0, "Undefined result 0**0"},
      {"0^(-1)", 0, "OK"},
      {"(-8)^(1/3)", 1.0 / 3.0, "x**y, x<0 and y not integer"},
      {"(-2)^3", -8, "OK"},
      {"(-2)^2.0", 4, "OK"},
      {"1!=1", 0, "OK"},
      {"1!=2", 1, "OK"},
      {"x!=x", 1, "OK", "x", {nan}},
      {"2==2", 1, "OK"},
      {"2=2", 1, "OK"},
      {"3>=3", 1, "OK"},
      {"3=>4", 0, "OK"},
      {"2<=1", 0, "OK"},
      {"2=<2", 1, "OK"},
      {"1>2", 0, "OK"},
      {"1<2", 1, "OK"},
      {"sqrt(-4)", -4, "sqrt(x), x<0"},
      {"log(0)", 0, "log(x), x<=0"},
      {"log(x)", nan, "log(x), x<=0", "x", {nan}},
      {"log10(0)", 0, "log10(x), x<=0"},
      {"acos(2)", 2, "acos(x), |x|>1"},
      {"asin(-2)", -2, "asin(x), |x|>1"},
      {"lgamma(0)", 0, "lgamma(x), x<=0"},
      {"coth(0)", 0, "1/tanh(x), tanh(x) = 0"},
      {"csch(0)", 0, "1/sinh(x), sinh(x) = 0"},
      {"besjn(1.5,2)", 2, "besjn(n, x), n not integer"},
      {"besyn(1,0)", 0, "besyn(n, x), n not integer or x/>0"},
      {"logn(-1,2)", 2, "logn(x, y), x/>0 or y/>0"},
      {"ierfc(2)", 2, "ierfc(x), 0 < x < 2"},
      {"besin(2.4,1)", 1, "besin(n, x), n not integer"},
      {"beskn(2.5,1)", 1, "besjk(n, x), n not integer"},
      {"logi(0)", 0, "logi(x), x > 0"},
      {"ierf(1)", 1, "ierf(x), -1 < x < 1"},
      {"elle(1)", 1, "elle(x), -1 < x < 1"},
      {"ellk(-1)", -1, "ellk(x), -1 < x < 1"},
      {"ielle(0.5,2)", 2, "ielle(x, phi), -1 < x < 1, -pi/2 < phi < pi/2"},
      {"iellf(1,0.5)", 0.5, "iellf(x, phi), -1 < x < 1, -pi/2 < phi < pi/2"},
      {"max(1,2)", 2, "OK"},
      {"min(1,2)", 1, "OK"},
      {"atan2(1,0)", M_PI / 2, "OK"},
      {"if(0,5,7)", 7, "OK"},
      {"if(-1,5,7)", 5, "OK"},
      {"if(x,5,7)", 5, "OK", "x", {nan}},
      {"step(0)", 1, "OK"},
      {"step(x)", 1, "OK", "x", {nan}},
      {"delta(0)", 1, "OK"},
      {"hat(0.5)", 1, "OK"},
      {"hat(0.51)", 0, "OK"},
      {"sinc(0)", 1, "OK"},
      {"gauss(0)", 1, "OK"},
      {"hatsmth(0,0.2)", 1, "OK"},
      {"hatsmth(0.5,0.2)", 0.5, "OK"},
      {"hatsmth(0.7,0.2)", 0, "OK"},
      {"saw(2.25)", 0.25, "OK"},
      {"saw(-0.25)", 0.75, "OK"},
      {"floor(-1.5)", -2, "OK"},
      {"ceiling(-1.5)", -1, "OK"},
      {"floor(1e12+0.5)", 1e12, "OK"},  // beyond the 32-bit range the true whole number
      {"cbrt(-8)", -2, "OK"},
      {"sqrt(-1)+log(0)", -1, "sqrt(x), x<0"},
  };
  for (const eval_case& c : cases) {
    const outcome o = run(c.text, c.vars, c.values);
    EXPECT_EQ(o.compile_error, "OK") << c.text;
    if (std::isnan(c.value))
      EXPECT_TRUE(std::isnan(o.value)) << c.text;
    else
      EXPECT_NEAR(o.value, c.value, 1e-15 * std::max(1.0, std::fabs(c.value))) << c.text;
    EXPECT_EQ(o.eval_error, c.error) << c.text;
  }
}

TEST_F(Parser, EveryFunctionEvaluates) {
  struct value_case {
    const char* text;
    double value;
    double tol = 1e-13;
  };
  const value_case cases[] = {
      {"anint(2.5)", 3}, {"anint(-2.5)", -3}, {"log10(1000)", 3}, {"sqrt(2)", std::sqrt(2.0)},
      {"acos(0.3)", std::acos(0.3)}, {"asin(0.3)", std::asin(0.3)}, {"atan(0.3)", std::atan(0.3)},
      {"cosh(0.3)", std::cosh(0.3)}, {"sinh(0.3)", std::sinh(0.3)}, {"tanh(0.3)", std::tanh(0.3)},
      {"aint(-2.7)", -2}, {"cos(0.3)", std::cos(0.3)}, {"sin(0.3)", std::sin(0.3)}, {"tan(0.3)", std::tan(0.3)},
      {"exp(0.3)", std::exp(0.3)}, {"log(0.3)", std::log(0.3)}, {"abs(-3)", 3}, {"delta(1)", 0},
      {"step(-1)", 0}, {"hat(-0.2)", 1}, {"max(-1,-2)", -1}, {"min(-1,-2)", -2},
      {"besj0(1.3)", std::cyl_bessel_j(0.0, 1.3)}, {"besj1(1.3)", std::cyl_bessel_j(1.0, 1.3)},
      {"besjn(3,1.3)", std::cyl_bessel_j(3.0, 1.3)}, {"besy0(1.3)", std::cyl_neumann(0.0, 1.3)},
      {"besy1(1.3)", std::cyl_neumann(1.0, 1.3)}, {"besyn(2,1.3)", std::cyl_neumann(2.0, 1.3)},
      {"logn(10,1000)", 3}, {"erf(0.3)", std::erf(0.3)}, {"erfc(0.3)", std::erfc(0.3)},
      {"lgamma(4.5)", std::log(std::tgamma(4.5))}, {"gamma(4.5)", std::tgamma(4.5)},
      {"csch(0.3)", 1 / std::sinh(0.3)}, {"sech(0.3)", 1 / std::cosh(0.3)}, {"coth(0.3)", 1 / std::tanh(0.3)},
      {"if(1,2,3)", 2}, {"gauss(1.3)", std::exp(-1.69)}, {"sinc(1.3)", std::sin(1.3) / 1.3},
      {"besi0(1.3)", std::cyl_bessel_i(0.0, 1.3)}, {"besi1(1.3)", std::cyl_bessel_i(1.0, 1.3)},
      {"besk0(1.3)", std::cyl_bessel_k(0.0, 1.3)}, {"besk1(1.3)", std::cyl_bessel_k(1.0, 1.3)},
      {"ierfc(0.3)", 0.73286907795921687}, {"besin(3,1.3)", std::cyl_bessel_i(3.0, 1.3)},
      {"beskn(3,1.3)", std::cyl_bessel_k(3.0, 1.3)}, {"cbrt(27)", 3}, {"fresc(1)", 0.77989340037682283},
      {"fress(1)", 0.43825914739035477}, {"expi(1.3)", std::expint(1.3)}, {"sini(1)", 0.94608307036718301},
      {"cosi(1)", 0.33740392290096813}, {"logi(3)", std::expint(std::log(3.0))},
      {"ierf(0.3)", 0.27246271472675435}, {"elle(0.5)", std::comp_ellint_2(0.5), 3e-8},
      {"ellk(0.6)", std::comp_ellint_1(0.6), 3e-8}, {"ielle(0.5,1)", std::ellint_2(0.5, 1.0)},
      {"iellf(0.5,1)", std::ellint_1(0.5, 1.0)}, {"rand(0)", 0}, {"floor(2.7)", 2}, {"ceiling(2.1)", 3},
      {"hatsmth(0.45,0.2)", 0.5 + 0.5 * std::sin((M_PI / 2 - M_PI * 0.45) / 0.2)}, {"saw(1.75)", 0.75},
      {"atan2(1,-1)", 0.75 * M_PI},
  };
  for (const value_case& c : cases) {
    const outcome o = run(c.text);
    EXPECT_EQ(o.compile_error, "OK") << c.text;
    EXPECT_EQ(o.eval_error, "OK") << c.text;
    EXPECT_NEAR(o.value, c.value, c.tol * std::max(1.0, std::fabs(c.value))) << c.text;
  }
  // The table reaches every function of the language.
  for (const function_row& f : function_table) {
    bool used = false;
    for (const value_case& c : cases) used = used || std::string_view(c.text).starts_with(f.func_name);
    EXPECT_TRUE(used) << f.func_name;
  }
}

TEST_F(Parser, RandDrawsAnewAtEveryEvaluation) {
  std::int32_t id = 0;
  S_CREATEFN("rand(1)", "", id);
  double a = 0, b = 0;
  S_EVALUATEFN_REAL(id, {}, a);
  S_EVALUATEFN_REAL(id, {}, b);
  EXPECT_NE(a, b);
  EXPECT_GE(a, 0.0);
  EXPECT_LT(a, 1.0);
}

TEST_F(Parser, SlotsAreReusedAndTheTableGrows) {
  std::int32_t id = 0;
  for (int k = 1; k <= 10; ++k) {
    S_CREATEFN("1", "", id);
    EXPECT_EQ(id, k);
  }
  EXPECT_EQ(fn_slots.slot.size(), 10u);
  S_CREATEFN("2", "", id);
  EXPECT_EQ(id, 11);
  EXPECT_EQ(fn_slots.slot.size(), 21u);
  S_DESTROYFN(3);
  S_CREATEFN("3*x", "x", id);
  EXPECT_EQ(id, 3);
  double v = 0;
  const std::vector<double> x = {5};
  S_EVALUATEFN_REAL(3, x, v);
  EXPECT_EQ(v, 15);
  // Unknown and freed handles.
  S_DESTROYFN(4);
  for (std::int32_t bad : {0, -2, 22, 4}) {
    std::string err = "junk";
    v = 7;
    S_EVALUATEFN_REAL(bad, x, v, &err);
    EXPECT_EQ(v, 0.0) << bad;
    EXPECT_EQ(err, "Function does not exist") << bad;
    parser_error = "OK";
    S_DESTROYFN(bad);
    EXPECT_EQ(parser_error, "Function does not exist") << bad;
  }
  // A list in error compiles nothing and hands out no slot.
  S_CREATEFN("x", "x[1", id);
  EXPECT_EQ(id, 0);
}

TEST_F(Parser, CompilationErrorPrintsTheBox) {
  test::stdout_capture cap;
  std::string err;
  std::int32_t id = 0;
  S_CREATEFN("1+", "", id, &err);
  const std::string out = cap.take();
  EXPECT_GE(id, 1);
  EXPECT_EQ(err, "Premature end of function");
  EXPECT_EQ(out,
            "\n"
            "     ###########  ERROR! Function parser returned the following error:  ###########\n"
            "     #\n"
            "     #  \"Premature end of function\".\n"
            "     #\n"
            "     #  It is strongly recommended that this input function\n"
            "     #  be corrected, as it may return incorrect results.\n"
            "     #\n"
            "     ##############################################################################\n"
            "\n");
  // Without an error text nothing is printed; a clean compilation prints nothing either.
  test::stdout_capture quiet;
  S_CREATEFN("1+", "", id);
  S_CREATEFN("1+1", "", id, &err);
  EXPECT_EQ(quiet.take(), "");
  EXPECT_EQ(err, "OK");
}

TEST_F(Parser, DeepNestingCompilesAndEvaluates) {
  // Recursion in the compiler follows the brackets: a formula of full length must not
  // exhaust the stack.
  const int depth = 4000;
  const std::string text = std::string(depth, '(') + "1" + std::string(depth, ')');
  EXPECT_EQ(run(text).value, 1.0);
  std::string calls;
  for (int i = 0; i < 1000; ++i) calls += "abs(";
  calls += "-2" + std::string(1000, ')');
  const outcome o = run(calls);
  EXPECT_EQ(o.value, 2.0);
  EXPECT_EQ(o.eval_error, "OK");
}

TEST_F(Parser, ArrayEvaluationMatchesScalarPointByPoint) {
  const char* corpus[] = {
      "1-exp(lam*x)*cos(2*pi*y)", "x/y", "if(x<y,x^2,-y)", "max(x,y)-min(x,-y)", "besi0(x)+besk1(y+3)",
      "besin(2,x)*beskn(3,y+4)", "fresc(x)+fress(y)", "expi(x)+sini(y)+cosi(y+4)", "ierf(x/4)+ierfc(1+y/5)",
      "elle(x/4)+ellk(y/5)+ielle(x/4,y/3)+iellf(y/5,x/3)", "logi(y+4)", "hatsmth(x,0.2)+saw(y)+floor(x)",
      "atan2(x,y)", "x**2+y^3", "log(x)+sqrt(y)",
  };
  const int npts = 37;
  std::vector<double> vals(static_cast<std::size_t>(4 * npts));
  for (int p = 0; p < npts; ++p) {
    vals[4 * p + 0] = -3.0 + 0.17 * p;  // x
    vals[4 * p + 1] = 2.5 - 0.13 * p;   // y
    vals[4 * p + 2] = 0.3;              // lam
    vals[4 * p + 3] = M_PI;             // pi
  }
  std::vector<double> out(npts);
  for (const char* f : corpus) {
    std::int32_t id = 0;
    S_CREATEFN(f, "x y lam pi", id);
    ASSERT_EQ(parser_error, "OK") << f;
    std::string array_error;
    S_EVALUATEFN_ARRAY(id, vals, 4, out, &array_error);
    std::string first_error = "OK";
    for (int p = 0; p < npts; ++p) {
      double v = 0;
      S_EVALUATEFN_REAL(id, std::span<const double>(vals).subspan(4 * p, 4), v);
      if (first_error == "OK") first_error = parser_error;
      if (std::isnan(v))
        EXPECT_TRUE(std::isnan(out[p])) << f << " at " << p;
      else
        EXPECT_EQ(out[p], v) << f << " at " << p;
    }
    // Refusals are decided point by point; the message is the first point's, recorded once.
    if (first_error == "OK")
      EXPECT_EQ(array_error, first_error) << f;
    else
      EXPECT_NE(array_error, "OK") << f;
    S_DESTROYFN(id);
  }
}

TEST_F(Parser, ArrayEvaluationEdgeCases) {
  std::int32_t id = 0;
  S_CREATEFN("x/y", "x y", id);
  const std::vector<double> xy = {0, 1, 5, 0, 4, 2};
  std::vector<double> out(3);
  std::string err;
  S_EVALUATEFN_ARRAY(id, xy, 2, out, &err);
  EXPECT_EQ(out, (std::vector<double>{0, 0, 2}));
  EXPECT_EQ(err, "x/y, y=0");
  // Nothing to evaluate: no message.
  S_CREATEFN("x+y", "x y", id);
  S_EVALUATEFN_ARRAY(id, xy, 2, std::span<double>(), &err);
  EXPECT_EQ(err, "OK");
  S_CREATEFN("log(x)", "x", id);
  const std::vector<double> x1 = {0.5, 2}, x2 = {-1, 2};
  std::vector<double> two(2);
  S_EVALUATEFN_ARRAY(id, x1, 1, two, &err);
  EXPECT_EQ(two, (std::vector<double>{std::log(0.5), std::log(2.0)}));
  EXPECT_EQ(err, "OK");
  S_EVALUATEFN_ARRAY(id, x2, 1, two, &err);
  EXPECT_EQ(two, (std::vector<double>{-1, std::log(2.0)}));
  EXPECT_EQ(err, "log(x), x<=0");
  S_CREATEFN("lgamma(x)", "x", id);
  const std::vector<double> g = {1.5, 3};
  S_EVALUATEFN_ARRAY(id, g, 1, two, &err);
  EXPECT_LT(two[0], 0.0);
  EXPECT_EQ(err, "OK");
  // Unknown handles leave every result 0.
  for (std::int32_t bad : {0, 99}) {
    two = {7, 7};
    S_EVALUATEFN_ARRAY(bad, g, 1, two, &err);
    EXPECT_EQ(two, (std::vector<double>{0, 0}));
    EXPECT_EQ(err, "Function does not exist");
  }
  // One draw per point, and more points than before.
  S_CREATEFN("rand(1)", "", id);
  std::vector<double> many(500);
  S_EVALUATEFN_ARRAY(id, {}, 0, many, &err);
  std::sort(many.begin(), many.end());
  EXPECT_EQ(std::adjacent_find(many.begin(), many.end()), many.end());
  EXPECT_GE(many.front(), 0.0);
  EXPECT_LT(many.back(), 1.0);
}

// A command's formula keeps the tally of its points: a point where several operations were
// refused counts once, the scalar and the array evaluator add to the same tally, and the
// release says it once with the first refusal's message; the stand-in values stay.
TEST_F(Parser, TheTallyCountsRefusedPointsAndIsSaidOnce) {
  std::int32_t id = 0;
  S_CREATEFN("sqrt(x-1)+log(x-1)", "x", id);
  tally_refusals(id, " sqrt(x-1)+log(x-1) ");
  const std::vector<double> x = {0, 0.5, 1, 2, 3};
  std::vector<double> out(x.size());
  std::string err;
  S_EVALUATEFN_ARRAY(id, x, 1, out, &err);
  EXPECT_EQ(err, "sqrt(x), x<0");
  const std::vector<double> want = {-2, -1, 0, 1, std::sqrt(2.0) + std::log(2.0)};
  for (std::size_t p = 0; p < x.size(); ++p) EXPECT_DOUBLE_EQ(out[p], want[p]) << p;
  double v = 0;
  for (const double at : {1.0, 2.0}) S_EVALUATEFN_REAL(id, std::vector<double>{at}, v);
  EXPECT_EQ(v, 1.0);
  test::stdout_capture cap;
  release_tallied_formula(id);
  EXPECT_EQ(cap.take(),
            "     WARNING: the function \"sqrt(x-1)+log(x-1)\" could not be evaluated at 4 of 7 points (\"sqrt(x), "
            "x<0\"); a stand-in value was taken there.\n");
  EXPECT_EQ(find_fn_slot(id), nullptr);
  // Without refusals, and without a tally, nothing is said.
  test::stdout_capture quiet;
  for (const bool tallied : {true, false}) {
    S_CREATEFN(tallied ? "x+1" : "sqrt(x)", "x", id);
    if (tallied) tally_refusals(id, "x+1");
    S_EVALUATEFN_ARRAY(id, x, 1, out, &err);
    S_EVALUATEFN_REAL(id, std::vector<double>{-1.0}, v);
    release_tallied_formula(id);
  }
  EXPECT_EQ(quiet.take(), "");
}

TEST_F(Parser, EvaluationAllocatesNothing) {
  std::int32_t id = 0;
  S_CREATEFN("1-exp(lam*x)*cos(6.28318530717959*y)+if(x<0,sqrt(x),besi0(y))", "t x y z p rkv sr lam", id);
  std::vector<double> v = {0, 0.3, 0.7, 0, 0, 100, 0, -1.5};
  std::string err;
  err.reserve(ERROR_TEXT_LEN);
  double r = 0;
  const int npts = 64;
  std::vector<double> pts(static_cast<std::size_t>(8 * npts), 0.25), out(npts);
  S_EVALUATEFN_REAL(id, v, r, &err);  // the stacks grow once
  S_EVALUATEFN_ARRAY(id, pts, 8, out, &err);
  v[1] = -0.3;  // a domain error on the way
  S_EVALUATEFN_REAL(id, v, r, &err);
  const long before = test::allocation_count.load();
  for (int k = 0; k < 1000; ++k) {
    v[1] = (k % 2 == 0) ? 0.3 : -0.3;
    S_EVALUATEFN_REAL(id, v, r, &err);
    S_EVALUATEFN_ARRAY(id, pts, 8, out, &err);
  }
  EXPECT_EQ(test::allocation_count.load(), before);
  EXPECT_EQ(err, "OK");
}

// The count of names in a variable list: blank-separated items, an uncertainty in brackets
// part of its name's item, a name given twice counted twice, blanks around and between them
// no items of their own.
TEST_F(Parser, VariableListCounts) {
  const struct {
    const char* list;
    std::int32_t count;
  } cases[] = {{"", 0},    {"     ", 0},         {"x", 1}, {"  t x  y z  ", 4}, {"x[0.1] y[0.2]", 2},
               {"a a", 2}, {"rkv sr u v w s", 6}};
  for (const auto& c : cases) EXPECT_EQ(F_NUMBERVARS(c.list), c.count) << "\"" << c.list << "\"";
}

TEST_F(Parser, UncertaintyEstimate) {
  std::int32_t id = 0;
  S_CREATEFN("x*y", "x[0.1] y[0.2]", id);
  const std::vector<double> v = {2, 3};
  double u = 0;
  std::string err;
  S_EVALUATEERR(id, v, u, &err);
  EXPECT_NEAR(u, 0.7, 1e-12);  // |y| 0.1 + |x| 0.2
  EXPECT_EQ(err, "OK");
  double e = 0.0347;
  S_ERRPRECISION(e);
  EXPECT_NEAR(e, 0.03, 1e-15);
  e = 0.0147;
  S_ERRPRECISION(e);
  EXPECT_NEAR(e, 0.015, 1e-15);  // two digits when the first rounds to 1
  S_EVALUATEERR(42, v, u, &err);
  EXPECT_EQ(err, "Function does not exist");
}


// The README's tables of the formula language, row by row: the backquoted items of the first
// cell of each row after the header line. A function is written name(arguments).
std::vector<std::vector<std::string>> readme_table(const std::string& header) {
  std::ifstream in(std::filesystem::path(TRELK_SOURCE_DIR) / "README.md");
  std::vector<std::vector<std::string>> rows;
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line == header) {
      inside = true;
      std::getline(in, line);  // |---|---|
      continue;
    }
    if (!inside) continue;
    if (line.rfind("| ", 0) != 0) break;
    const std::string cell = line.substr(2, line.find(" | ") - 2);
    std::vector<std::string> items;
    for (std::size_t a = cell.find('`'); a != std::string::npos; a = cell.find('`', a + 1)) {
      const std::size_t b = cell.find('`', a + 1);
      items.push_back(cell.substr(a + 1, b - a - 1));
      a = b;
    }
    EXPECT_NE(line.find(" | ", 2), std::string::npos) << "no description: " << line;
    rows.push_back(items);
  }
  return rows;
}

// The README lists every operator and every function of the compiler's tables, with its
// number of arguments, and nothing else: adding one to a table without a line there, or a
// line without the entry, fails here.
TEST(FormulaLanguage, TheReadmeListsEveryOperatorAndFunctionOfTheTables) {
  std::vector<std::string> documented_ops;
  for (const auto& row : readme_table("| Operator | Meaning |"))
    documented_ops.insert(documented_ops.end(), row.begin(), row.end());
  std::vector<std::string> table_ops;
  for (const operator_row& r : operator_table) table_ops.emplace_back(r.op_text);
  std::sort(documented_ops.begin(), documented_ops.end());
  std::sort(table_ops.begin(), table_ops.end());
  EXPECT_EQ(documented_ops, table_ops);

  std::map<std::string, std::int32_t> documented, table;
  for (const auto& row : readme_table("| Function | Value |")) {
    ASSERT_EQ(row.size(), 1u);
    const std::string& f = row[0];
    const std::size_t open = f.find('(');
    ASSERT_NE(open, std::string::npos) << f;
    ASSERT_EQ(f.back(), ')') << f;
    const std::string name = f.substr(0, open + 1);
    EXPECT_EQ(documented.count(name), 0u) << "twice: " << f;
    documented[name] = 1 + static_cast<std::int32_t>(std::count(f.begin(), f.end(), ','));
  }
  for (const function_row& r : function_table) table[std::string(r.func_name)] = r.func_arg_count;
  EXPECT_EQ(documented, table);
  EXPECT_EQ(table.size(), 63u);
  // Each documented form compiles as written, with its argument names as variables.
  for (const auto& row : readme_table("| Function | Value |")) {
    const outcome o = run(row[0], "x f g h", {0.25, 1.0, 0.5, 0.75});
    EXPECT_EQ(o.compile_error, "OK") << row[0];
  }
}

}  // namespace
}  // namespace trelk
