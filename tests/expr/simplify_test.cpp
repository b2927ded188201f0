// The simplifier: the folding rules on their own cases, its messages, and the property that
// a simplified formula has the value of the original one.
#include "expr/simplify.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "base/text_utils.hpp"
#include "expr/math_parser.hpp"
#include "expr/user_vars.hpp"
#include "support/harness.hpp"

namespace trelk {
namespace {

struct fold_case {
  const char* in;
  const char* out;
};

// The variables of the formulas of these tests.
constexpr std::string_view NAMES = "t x y z a b c amp n h";
std::string simplified(std::string_view text) { return SIMPLIFY_FUNCTION(text, NAMES); }

TEST(Simplify, FoldsConstantParts) {
  const fold_case cases[] = {
      {"2*3+x", "6+x"},
      {"1/2", "0.5"},
      {"x/2", "0.5*x"},
      {"x*2", "2*x"},
      {"x*1", "x"},
      {"0*x", "0"},
      {"x+0*y", "x"},
      {"y*(0*x)", "0"},
      {"2^3^2", "64"},
      {"2**3*x**2", "8*x^2"},
      {"x-5+3", "x-2"},
      {"y-0.5+0.1*sin(x)", "y-0.5+0.1*sin(x)"},
      {"if(1,a,b)", "a"},
      {"if(0,a,b)", "b"},
      {"if(2,a,b)", "a"},
      {"2*if(1,a+b,c)", "2*(a+b)"},
      {"t-1<0.5", "t-1<0.5"},
      {"1<2", "1"},
      {"x<=1", "x<=1"},
      {"2>=3", "0"},
      {"1!=2", "1!=2"},
      {"(x)", "x"},
      {"(2)", "2"},
      {"x^(1-3)", "x^(-2)"},
      {"x*(1-3)", "-2*x"},
      {"(y>0.5)*2", "2*(y>0.5)"},
      {"sin(0)", "0"},
      {"cos(0)+sqrt(4)*gauss(0)", "3"},
      {"floor(0-1.5)+ceiling(0-1.5)+saw(2.25)", "-2.75"},
      {"besi0(1)", "besi0(1)"},
      {"max(1,2)", "max(1,2)"},
      {"((a))", "a"},
      {"sin((a))", "sin(a)"},
      {"-x*2", "-2*x"},
      {"x*y*2", "2*x*y"},
      {"x-(1-3)", "x+2"},
      {"y+(1-3)*x", "y-2*x"},
      {"[x+1]*{2*3}", "6*(x+1)"},
      {"0.001*x", "0.1E-02*x"},
      {"2 * 3 + x", "6+x"},
      {"   ", ""},
      // Formulas are case-free: an upper-case letter is simply lower-cased.
      {"SIN(X)+2*3", "sin(x)+6"},
      {"0.1E-02*X", "0.1E-02*x"},
      // The grouping of the compiler is kept: left to right, powers before products.
      {"x/2^y+z/4", "x/2^y+z/4"},
      {"x/2^y+z/3*4", "x/2^y+4*z/3"},
      {"(1-3)^n", "(-2)^n"},
      {"x*(1-3)^2", "x*(-2)^2"},
      {"x^2^3", "x^2^3"},
      {"x<1<2", "x<1<2"},
      {"1<2<x", "1<x"},
      // A zero product leaves a 0 where removing it would leave a gap.
      {"if(t<1,(0)*x,5)", "if(t<1,0,5)"},
      {"max(y,0*x)", "max(y,0)"},
      {"a<0*x", "a<0"},
      {"a==-0*x", "a==-0"},
      {"(0*x+y)", "0+y"},
      {"x-0*y+z", "x+z"},
      {"if(1,a,b,c)", "if(1,a,b,c)"},
      // Values the text cannot write are left to the evaluator.
      {"x/0+z/(1-1)", "x/0+z/0"},
      {"log(0)+sqrt(0-4)+10^400*x", "log(0)+sqrt(-4)+10^400*x"},
  };
  for (const fold_case& c : cases) EXPECT_EQ(simplified(c.in), c.out) << c.in;
}

// The simplifier says nothing: what it cannot fold it leaves as it is, and the compiler (the
// one judge of a formula) or the evaluator says what is wrong with it.
TEST(Simplify, SaysNothingAndLeavesWhatItCannotFold) {
  test::stdout_capture cap;
  // An argument out of range is the evaluator's to refuse, as log(0) and sqrt(-4) are.
  EXPECT_EQ(simplified("asin(2)+x"), "asin(2)+x");
  EXPECT_EQ(simplified("acos(-1.5)*2*3"), "6*acos(-1.5)");
  EXPECT_EQ(simplified("asin(0.5)*2"), num_to_str_trimmed(2 * std::asin(0.5), 15));
  // A character of no formula: cut there, "x#y" would stand as x and "#" as 0; at the end of a
  // text the compiler leaves it out with its warning.
  for (const char* text : {"2*x+#3&", "x#y", "#", "3#", "2*3$", "(2*3#)*x"}) EXPECT_EQ(simplified(text), text);
  // Brackets the compiler would not take: a closing one of another kind or of no group, one
  // left open, a square or curly one for a function's arguments. Once turned round, [x+1) and
  // sin[x] would compile.
  for (const char* text : {"[x+1)", "(x+1]*2", "[x+1", "5)", "2*3]", "cos(7))", "x)+0", "sin[1]*2", "max{1,2}", "{x}(2*3)"})
    EXPECT_EQ(simplified(text), text);
  // A part a rule would drop goes with it: a name the compiler does not know, a function of
  // the wrong number of arguments. Over the standard variables a is unknown too.
  for (const char* text : {"0*foo+2", "if(1,2,foo)", "0*sin(1,2)+x", "if(0,max(1),x)", "2*3+0*x**"})
    EXPECT_EQ(simplified(text), text);
  EXPECT_EQ(SIMPLIFY_FUNCTION("0*a+2"), "0*a+2");
  EXPECT_EQ(simplified("0*a+2"), "2");
  EXPECT_EQ(SIMPLIFY_FUNCTION("if(1,2,x)+0*rkv*sr"), "2");
  EXPECT_EQ(simplified("SIN(X)"), "sin(x)");
  EXPECT_EQ(simplified("[x+1]*{2*3}-sin([2*x])"), "6*(x+1)-sin(2*x)");
  EXPECT_EQ(cap.take(), "");
  // A number that does not read is left for the compiler to report.
  EXPECT_EQ(simplified("1.2.3+2*3"), "1.2.3+2*3");
  // So is an operator other than a sign where an operand must begin, which the rules would
  // take for part of a product (*x/0.5 became the power 2**x, and 1/*(2-2) the number 0).
  for (const char* text : {"*x/0.5", "^2*3", "(*2)*0.5", "max(1,^2*3)", "x-*y*2", "1/*(2-2)", "a<*2*3", "2**^x*3"})
    EXPECT_EQ(simplified(text), text);
  // A sign there is an operand's own: the rest folds.
  EXPECT_EQ(simplified("max(-1,+2*3)"), "max(-1,+6)");
  EXPECT_EQ(simplified("a<-2*3"), "a<-6");
}

// Two operands in a row, an empty argument or a comma outside a function's brackets make a
// formula the compiler refuses; the rules would make some of them whole (2(3) and (2)(3)
// became the number 23, and 2*(3)(4) the number 68), so they are left as they are. Their
// look-alikes fold.
TEST(Simplify, LeavesOperandsOutOfPlaceForTheCompiler) {
  fn_slots = fn_slots_t{};
  for (const char* text : {"2(3)", "(2)(3)", "2*(3)(4)", "3((2))", "(1)2+1", "2x*3", "if(1,2,)", "if(,1,2*3)",
                           "max(,2*3)", "max(1,,2*3)", "x,2*3", ",x*2", "(1,x)*2", "max((5,1)*3)", "max(-(5,1))",
                           "min(3*(1,2))", "max((2*3,1))", "if((1,0)*2,3,4)"}) {
    EXPECT_EQ(simplified(text), text);
    std::int32_t id = 0;
    S_CREATEFN(text, "x", id);
    EXPECT_NE(parser_error, "OK") << text;
    S_DESTROYFN(id);
  }
  const fold_case alike[] = {{"max(-1,2*3)", "max(-1,6)"}, {"(2)*(3)", "6"},     {"1e5+2", "100002"},
                             {"(x)*(y)", "x*y"},           {"-x^2*3", "-3*x^2"}, {"if(x<1,2*3,-x)", "if(x<1,6,-x)"},
                             {"max((5),1)*3", "3*max(5,1)"}, {"max(-(5*1),x)", "max(-5,x)"}};
  for (const fold_case& c : alike) EXPECT_EQ(simplified(c.in), c.out) << c.in;
}

TEST(Simplify, TextOperations) {
  double v = 0;
  std::int32_t n = 0;
  EXPECT_TRUE(READNUMBER("1e+5+2", v, n));
  EXPECT_EQ(n, 4);
  EXPECT_EQ(v, 1e5);
  EXPECT_TRUE(READNUMBER("2.5d-1*x", v, n));
  EXPECT_EQ(n, 6);
  EXPECT_EQ(v, 0.25);
  EXPECT_TRUE(READNUMBER(".5", v, n));
  EXPECT_EQ(v, 0.5);
  EXPECT_FALSE(READNUMBER("1.2.3", v, n));
  EXPECT_EQ(n, 5);
  EXPECT_EQ(REMOVE_BLANKS(" a + b  "), "a+b");
  EXPECT_EQ(REMOVE_BOUNDING_BRACKETS("(([x+1]))"), "x+1");
  EXPECT_EQ(REMOVE_BOUNDING_BRACKETS("(a)+(b)"), "(a)+(b)");
  EXPECT_EQ(CONVERT_BRACKETS_TO_ROUND("[a]*{b}"), "(a)*(b)");
  EXPECT_TRUE(ISNUMBER(" 2.5e3 "));
  EXPECT_FALSE(ISNUMBER("2x"));
}

// ---- the property: simplification keeps the value ----

// Formulas over x, y, z and t with the user variables a, b, c, amp and n, among them the
// shapes that once lost their value (a zero product after a comma, a product after a
// stopped division, a bracketed negative base) and every operator and function.
const char* const CORPUS[] = {
    "if(t<1,amp*x,5)", "x/2^y+z/3*4", "(a-b)^n", "x/b^y+z/a*c", "a*x+b*y-c", "(a+b)*(x-c)", "x*a*b",
    "a*b*x*c", "-a*x^2", "x^a^b", "x^n^2", "a^b^n", "a<b", "x<a+b", "if(a,x,y)", "if(a<b,x,y)+if(c,amp,x)",
    "a-b+c-amp", "-a-b-(c-x)", "x-(a-b)", "y+(a-b)*x", "z*(a-b)*x", "x/(a-b)", "x^(a-b)", "(a-b)^2*x",
    "(a*x)/(b*y)", "amp*x+amp*y*z-amp", "(amp*x+y)", "y*(amp*x)", "x*amp*b+c", "(x<a)<(b<c)", "x<a<b",
    "a*1*x", "1*a*x/b", "x/1/a", "(((a)))*((x))", "a*(x+b)^n-c/(y-a)", "0*x+a*0+amp*b*x",
    "(a!=b)*x+(a==b)*y+(a>=b)*z", "(x=>a)+(a<=b)-(b=<x)+(a=b)*y+(a>b)*(x<b)", "x**n+a**2*y", "a/b/c*x",
    "max(a*x,b)-min(a,b*y)+atan2(a,b*x)", "sqrt(1+x*x*b*b)+log(1+a*a+y*y)+log10(2+b*b)", "exp(a)*x+abs(a-b)",
    "sin(a*x+b)+cos(a)-tan(0.1*b)+atan(a*x)", "asin(0.5*sin(a+x))+acos(0.5*cos(b))", "sinh(0.3*a)*cosh(b*x)+tanh(c)",
    "csch(2+a*a)+sech(b)+coth(1+b*b)", "anint(a*x)+aint(b*y)+floor(a+x)+ceiling(b-y)+saw(a*x)",
    "delta(a)+step(b)+hat(c)+gauss(a*x)+sinc(b*y)+sinc(amp)", "besj0(a*x)+besj1(b)+besjn(n,a+x)",
    "besy0(1+a*a)+besy1(1+x*x)+besyn(n,2+b*b)", "logn(2+a*a,3+x*x)+erf(a*x)+erfc(b)", "lgamma(1+a*a+x*x)+gamma(2+b*b)",
    "besi0(a*x)+besi1(b)+besk0(1+a*a)+besk1(1+x*x)", "besin(n,a*x)+beskn(n,1+b*b+y*y)+cbrt(a*x)",
    "ierfc(1+0.5*sin(a*x))+ierf(0.5*sin(b))", "fresc(a*x)+fress(b)+expi(a-x)+sini(b*y)+cosi(1+a*a)",
    "logi(2+x*x+b*b)+elle(0.5*sin(a))+ellk(0.9*sin(b+x))", "ielle(0.5*sin(a),1.2*sin(x+b))+iellf(0.3*b/(1+b*b),a/(2+a*a))",
    "hatsmth(a*x,0.2+b*b)+rand(0)*a", "if(amp,x,y)*a+if(amp*x<1,b,c)",
};

TEST(Simplify, SimplifiedFormulaHasTheOriginalValue) {
  std::mt19937_64 rng(20240611);
  std::uniform_real_distribution<double> uni(-3.0, 3.0);
  const double specials[] = {0.0, 1.0, -1.0, 2.0, 3.0, 0.5, -2.5, 4.0};
  const auto draw_constant = [&]() {
    return (rng() % 2 == 0) ? specials[rng() % std::size(specials)] : std::round(uni(rng) * 1e6) / 1e6;
  };
  fn_slots = fn_slots_t{};
  int compared = 0, skipped = 0;
  double worst = 0.0;
  for (const char* formula : CORPUS) {
    for (int trial = 0; trial < 120; ++trial) {
      // User variables arrive as bracketed numbers; n is an integral power.
      std::string text = formula;
      const double n = static_cast<double>(static_cast<int>(rng() % 7) - 3);
      for (const char* name : {"amp", "a", "b", "c"})
        text = INSERT_INTO_FUNCTION_STRING(name, num_to_str_trimmed(draw_constant(), 15), text);
      text = INSERT_INTO_FUNCTION_STRING("n", num_to_str_trimmed(n, 15), text);
      const std::string simple = SIMPLIFY_FUNCTION(text);
      std::int32_t f0 = 0, f1 = 0;
      S_CREATEFN(text, "x y z t", f0);
      ASSERT_EQ(parser_error, "OK") << text;
      S_CREATEFN(simple, "x y z t", f1);
      ASSERT_EQ(parser_error, "OK") << text << " -> " << simple;
      for (int point = 0; point < 4; ++point) {
        const std::vector<double> v = {uni(rng), uni(rng), uni(rng), 0.5 * (uni(rng) + 3.0)};
        double r0 = 0, r1 = 0;
        S_EVALUATEFN_REAL(f0, v, r0);
        // A domain error of the original has its own value; the simplifier folds differently.
        if (parser_error != "OK" || !std::isfinite(r0)) {
          ++skipped;
          continue;
        }
        S_EVALUATEFN_REAL(f1, v, r1);
        EXPECT_EQ(parser_error, "OK") << text << " -> " << simple;
        const double err = std::fabs(r1 - r0) / std::max(1.0, std::fabs(r0));
        worst = std::max(worst, err);
        EXPECT_LT(err, 1e-10) << text << " -> " << simple << " at x=" << v[0] << " y=" << v[1] << " z=" << v[2]
                              << " t=" << v[3] << ": " << r0 << " vs " << r1;
        ++compared;
      }
      S_DESTROYFN(f0);
      S_DESTROYFN(f1);
    }
  }
  std::printf("  %d evaluations compared (%d skipped for domain errors), worst relative difference %.2e\n",
              compared, skipped, worst);
  EXPECT_GT(compared, 20000);
}

}  // namespace
}  // namespace trelk
