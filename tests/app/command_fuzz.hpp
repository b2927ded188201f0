// Random command lines for the interpreter: words of the command table and others, options,
// formulas that fail, quotes, commas, comments, loops and macro files.
#pragma once
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "support/harness.hpp"

namespace trelk::test {

// The command words, in the table's order, and some that are not commands.
inline const std::vector<std::string> words = {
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
  // With bounded counts no number is large enough to make a valid command run for long (a
  // thousand million steps), for runs on an initialised solution.
  bool bounded_counts = false;
  explicit line_maker(unsigned seed, bool bounded = false) : rng(seed), bounded_counts(bounded) {}
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
  bool chance(double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(rng) < p; }

  std::string number() {
    static const char* const fixed[] = {"0", "1", "-1", "2.5", "-2.5", "1e-16", "1e300", "-1e300", "3.6", "7", "1e-6",
                                        "4", "0.5", "1e9", "2147483648", "-0", ".5", "1.", "1e", "--1"};
    const char* n = fixed[pick(20)];
    return bounded_counts && std::string_view(n) == "1e9" ? "12" : n;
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
    // On an initialised solution boostconv steps for ever.
    if (bounded_counts && w == "boostconv") w = "tic";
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

// The macro files the generated lines name, in dir: m1.mac (the given lines, then a loop),
// self.mac (calls itself) and the folder adir.
inline void write_macro_files(const scratch_dir& dir, const std::string& m1_lines) {
  dir.write("m1.mac", m1_lines + "loop 2\ndiff\nendl\n");
  dir.write("self.mac", "pres\nmacro self.mac\n");
  std::filesystem::create_directories(dir.path / "adir");
}

}  // namespace trelk::test
