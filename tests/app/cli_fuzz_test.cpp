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
#include "command_fuzz.hpp"

namespace trelk {
namespace {

TEST(CliFuzz, RandomCommandLinesNeverBreakTheInterpreter) {
  test::scratch_dir dir("clifuzz");
  const auto saved = std::filesystem::current_path();
  std::filesystem::current_path(dir.path);
  constexpr unsigned seed = 20240611;
  // Without init (the runs have no mesh to build a solver on), step never finds an initialised
  // solution and only refuses.
  test::line_maker make(seed);
  {
    std::string m1;
    for (int k = 0; k < 6; ++k) m1 += make.command() + "\n";
    test::write_macro_files(dir, m1);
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
  const int runs = test::read_commands_to_the_end(text).runs;  // the transcript is long and not looked at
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
