// Random command lines for the interpreter: words of the command table and others, options,
// formulas that fail, quotes, commas, comments, loops and macro files. Nothing may crash or
// leave a setting outside its range.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cli_session.hpp"

namespace trelk {
namespace {

// Without init (the runs have no mesh to build a solver on), step never finds an initialised
// solution and only refuses.
const std::vector<std::string> words = {
    "add", "advect", "arnoldi", "autocorrf", "avg_one_dir", "axi", "axirotate", "base", "bndrysamp", "boostconv",
    "buoyancy", "ceiling", "check", "circf", "coriolis", "current", "derivtype", "diff", "dmd", "pod", "elecvtx",
    "elecvtxgrid", "endo", "energies", "energyf", "exit", "quit", "stop", "fixscalar", "floor", "flowrate", "flux",
    "fluxloc", "fmlf", "forceflow", "forces", "fourier", "freeze", "freezek", "fscale", "getminmax", "gradtype",
    "help", "int", "intf", "ke_evol", "l2", "line", "load", "lsa", "macro", "mask", "mem", "meshpts", "mhd",
    "minmax", "moments", "nonlinear", "nu_horiz_2d", "nu_xsect_2d", "ompflags", "onlyw", "order", "overint", "pbc",
    "pert", "pert2", "pert_ke_evol", "poisson", "pres", "rand", "reconload", "reconstore", "resid", "sample",
    "samplef", "save", "scalar", "set", "sheet", "spreadscalar", "spreadscalar2", "spreadscalar3", "stab", "step",
    "stepexp", "stokes", "stopcrit", "svd", "tecp", "tecpresid", "terms", "tg", "testfft", "tic", "timeavg",
    "timeavgrs", "timing", "toc", "tol", "wemb_psi", "track", "vartg", "vismat", "womersley", "wvel", "znf",
    // not commands
    "endl", "ENDL", "Buoyancy", "stepx", "", "#", "-b", "x"};

struct line_maker {
  std::mt19937 rng;
  explicit line_maker(unsigned seed) : rng(seed) {}
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
  bool chance(double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(rng) < p; }

  std::string number() {
    static const char* const fixed[] = {"0", "1", "-1", "2.5", "-2.5", "1e-16", "1e300", "-1e300", "3.6", "7", "1e-6",
                                        "4", "0.5", "1e9", "2147483648", "-0", ".5", "1.", "1e", "--1"};
    return fixed[pick(20)];
  }
  std::string formula(int depth) {
    if (depth <= 0 || chance(0.4)) {
      static const char* const atoms[] = {"t", "rkv", "x", "p", "sr", "nosuch", "pi"};
      return chance(0.6) ? number() : atoms[pick(7)];
    }
    static const char* const ops[] = {"+", "-", "*", "/", "^", "**", "<", ">=", "==", "!="};
    static const char* const fns[] = {"sqrt", "log", "exp", "sin", "besjn", "if", "max", "gamma", "rand", "asin"};
    switch (pick(3)) {
      case 0: return formula(depth - 1) + ops[pick(10)] + formula(depth - 1);
      case 1: {
        std::string f = fns[pick(10)];
        f += "(";
        f += formula(depth - 1);
        if (chance(0.3)) {
          f += ",";
          f += formula(0);
        }
        return f + ")";
      }
      default: {
        std::string f = "(";
        f += formula(depth - 1);
        return f + ")";
      }
    }
  }
  std::string token() {
    switch (pick(9)) {
      case 0: case 1: return number();
      case 2: {  // a formula with parentheses must be quoted
        std::string q = "'";
        q += formula(3);
        return q + "'";
      }
      case 3: return formula(2);              // unquoted, its parentheses read as comments
      case 4: { static const char* const o = "abcdfghlnopqrsuvwxBGV-"; return std::string("-") + o[pick(22)]; }
      case 5: { static const char* const w[] = {"diff", "DIFF", "al", "co", "di", "v", "s", "x", "''", "\"a b\"", ","};
                return w[pick(11)]; }
      case 6: return chance(0.05) ? std::string(static_cast<std::size_t>(300 + pick(2000)), 'q') : "junk";
      case 7: { static const char* const bad[] = {"'open", "a'b", "a\"b", "'a'b", "(", ")", "+++", "#x", "\t"};
                return bad[pick(9)]; }
      default: return words[static_cast<std::size_t>(pick(static_cast<int>(words.size())))];
    }
  }
  std::string command() {
    std::string w = words[static_cast<std::size_t>(pick(static_cast<int>(words.size())))];
    if ((w == "exit" || w == "quit" || w == "stop") && !chance(0.05)) w = "tic";
    if (w == "macro") {
      static const char* const files[] = {"m1.mac", "self.mac", "nothere", "", "m1.mac extra", "adir"};
      return std::string("macro ") + files[pick(6)];
    }
    std::string line = w;
    const int n = pick(7);
    for (int k = 0; k < n; ++k) {
      line += chance(0.1) ? "," : " ";
      line += token();
    }
    return line;
  }
  // A loop with a small count around a few commands, sometimes nested once.
  void loop(std::vector<std::string>& out, int depth) {
    static const char* const counts[] = {"-1", "0", "1", "2", "2.5", "1+1", "'sqrt(-1)'", "1e10", "3 4", ""};
    out.push_back(std::string(chance(0.5) ? "loop " : "LOOP ") + counts[pick(10)]);
    const int n = 1 + pick(4);
    for (int k = 0; k < n; ++k) {
      if (depth > 0 && chance(0.2))
        loop(out, depth - 1);
      else
        out.push_back(command());
    }
    out.push_back(chance(0.9) ? "endl" : "timing endl");
  }
};

TEST(CliFuzz, RandomCommandLinesNeverBreakTheInterpreter) {
  test::scratch_dir dir("clifuzz");
  const auto saved = std::filesystem::current_path();
  std::filesystem::current_path(dir.path);
  std::filesystem::create_directory("adir");
  constexpr unsigned seed = 20240611;
  line_maker make(seed);
  {
    std::string m1;
    for (int k = 0; k < 6; ++k) m1 += make.command() + "\n";
    dir.write("m1.mac", m1 + "loop 2\ndiff\nendl\n");
    dir.write("self.mac", "pres\nmacro self.mac\n");
  }
  std::vector<std::string> script;
  while (script.size() < 12000) {
    if (make.chance(0.04))
      make.loop(script, 1);
    else
      script.push_back(make.command());
  }
  std::string text;
  for (const auto& l : script) text += l + "\n";

  test::reset_program_state();
  std::istringstream in(text);
  int runs = 0;
  {
    test::stdout_capture cap;  // the transcript is long and not looked at
    while (in.peek() != std::char_traits<char>::eof()) {
      ++runs;
      try {
        READ_COMMANDS(in);
      } catch (const trelk_stopped&) {
      }
      // An ending command or a reader error ended that run: start again on the rest.
      reset_input_reader();
      INPUT_OPTIONS({.skip_blank = true});
    }
  }
  std::filesystem::current_path(saved);
  std::printf("  %zu random lines (seed %u) in %d runs of the interpreter\n", script.size(), seed, runs);

  const run_settings_t& s = run_settings;
  EXPECT_TRUE(s.vel_order >= 1 && s.vel_order <= 3);
  EXPECT_TRUE(s.pbc_order >= 0 && s.pbc_order <= 3);
  EXPECT_TRUE(s.scalar_order >= 1 && s.scalar_order <= 3);
  EXPECT_TRUE(s.poisson_strategy >= 1 && s.poisson_strategy <= 3);
  EXPECT_TRUE(s.forced_deriv_eval_type >= 0 && s.forced_deriv_eval_type <= 6);
  EXPECT_TRUE(s.forced_grad_eval_type >= 0 && s.forced_grad_eval_type <= 3);
  EXPECT_TRUE(s.advect_form == 1 || s.advect_form == 2);
  EXPECT_TRUE(std::isfinite(s.stopcrit) && std::isfinite(s.tol));
  EXPECT_TRUE(s.dt > 0.0 && std::isfinite(s.dt) && s.RKV > 0.0 && std::isfinite(s.RKV));
  const model_switches_t& m = model_switches;
  for (const auto* v : {&m.gravity, &m.mhd_b}) {
    const double len = std::hypot((*v)[0], (*v)[1], (*v)[2]);
    EXPECT_TRUE(len == 0.0 || std::fabs(len - 1.0) < 1e-12) << len;
  }
  EXPECT_TRUE(std::isfinite(m.scalar_diff) && std::isfinite(m.coriolis_omega) && std::isfinite(m.buoy_coeff));
  EXPECT_GE(runs, 2);
}

}  // namespace
}  // namespace trelk
