#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "command/commands.hpp"
#include "diagnostics/diag_fixture.hpp"
#include "fields/reconvel_fixture.hpp"

namespace trelk::test {

namespace {

namespace fs = std::filesystem;

// The fields at time t: a value for every variable and node that changes with t.
double flow_at(int a, std::size_t g, double t) { return 10.0 * a + static_cast<double>(g) + t * t; }

void run_command(const std::string& line) {
  captured([&] {
    const command_line_t cl = make_line(line);
    if (line.rfind("reconstore", 0) == 0)
      DO_RECONSTORE(cl);
    else
      DO_RECONLOAD(cl);
  });
}

// Stores snapshots at the times given with "reconstore -n <count> -f <name>".
void store_at(const std::vector<double>& times, const std::string& name) {
  for (const double t : times) {
    stepping_state.t = t;
    set_fields([&](int a, std::size_t g) { return flow_at(a, g, t); });
    run_command("reconstore -n " + std::to_string(times.size()) + " -f " + name);
  }
}

}  // namespace

// Three commands between steps write the file at the third; reconload -i p of it over the
// period the snapshots span gives back every stored flow at its time, and the time goes back to
// the first snapshot.
TEST(ReconCommands, StoredSeriesComesBack) {
  scratch_dir dir("recon_commands");
  make_strip(3);
  const std::string name = (dir.path / "r.dat").string();
  const std::vector<double> times = {0.5, 0.75, 1.0};
  for (std::size_t k = 0; k < times.size(); ++k) {
    EXPECT_FALSE(fs::exists(name)) << k;
    stepping_state.t = times[k];
    set_fields([&](int a, std::size_t g) { return flow_at(a, g, times[k]); });
    // Only the first command's count and file count while the series runs.
    run_command(k == 0 ? "reconstore -n 3 -f " + name : "reconstore -n 1 -f other.dat");
  }
  ASSERT_TRUE(fs::exists(name));
  EXPECT_FALSE(fs::exists("other.dat"));
  stepping_state.t = 9.0;
  run_command("reconload -I p -F " + name + " -t 0.5");
  const reconvel_snapshots_t& rs = reconvel_snapshots;
  EXPECT_EQ(rs.recon_method, 1);
  EXPECT_EQ(stepping_state.t, 0.5);
  EXPECT_TRUE(rs.recon_velocity_on);
  for (std::size_t k = 0; k < times.size(); ++k) {
    const std::size_t G = uz(var_numbering.u.Nglobal);
    std::vector<double> u(G);
    RECON_INTERP(static_cast<std::int32_t>(G), times[k] - 0.5, u, rs.snap_u, rs.coef_u);
    for (std::size_t g = 0; g < G; ++g) ASSERT_NEAR(u[g], flow_at(VU, g, times[k]), 1e-12) << k << " " << g;
  }
  EXPECT_TRUE(rs.snap_p.empty());  // no -p: the pressure snapshots are dropped
  run_command("reconload -P -f " + name + " -i poly");
  EXPECT_FALSE(reconvel_snapshots.snap_p.empty());
}

// The options of reconstore: the count rounded, at least one; the default file when none is
// named (a stray token is no file name).
TEST(ReconCommands, StoreOptions) {
  scratch_dir dir("recon_store_options");
  const fs::path here = fs::current_path();
  fs::current_path(dir.path);
  struct row {
    std::string options;
    std::int32_t count;
  };
  for (const row& r : {row{"-n 2.5", 3}, row{"-N 2", 2}, row{"-n 0", 1}, row{"-n -3", 1}, row{"-n 1.4", 1},
                       row{"r.dat -n", 1}}) {
    make_strip(2);
    fs::remove("reconstore.dat");
    run_command("reconstore " + r.options);
    if (r.count == 1) {
      EXPECT_TRUE(fs::exists("reconstore.dat")) << r.options;
    } else {
      EXPECT_FALSE(fs::exists("reconstore.dat")) << r.options;
      EXPECT_EQ(reconvel_snapshots.recon_nsnap, r.count) << r.options;
    }
  }
  EXPECT_FALSE(fs::exists("r.dat"));
  fs::current_path(here);
}

// The options of reconload: the method by the first letter of -i, the period at least 1e-11.
TEST(ReconCommands, LoadOptions) {
  scratch_dir dir("recon_load_options");
  const std::string name = (dir.path / "s.dat").string();
  struct row {
    std::string options;
    std::int32_t method;
    double period;  // 0: not checked (no Fourier series)
  };
  const std::vector<row> rows = {
      {"-i Akima", 2, 0}, {"-i a", 2, 0},    {"-i A", 2, 0},          {"-i poly", 1, 0},
      {"-i fourier", 0, 1.0}, {"-i xyz -t 2", 0, 2.0}, {"-t 0", 0, 1e-11}, {"-t -5", 0, 1e-11},
  };
  for (const row& r : rows) {
    make_strip(2);
    store_at({0.0, 0.25, 0.5, 0.75}, name);
    run_command("reconload -f " + name + " " + r.options);
    const reconvel_snapshots_t& rs = reconvel_snapshots;
    EXPECT_EQ(rs.recon_method, r.method) << r.options;
    if (r.period > 0) {
      ASSERT_GE(rs.recon_wavenumbers.size(), 2u) << r.options;
      EXPECT_DOUBLE_EQ(rs.recon_wavenumbers[1], 2 * std::numbers::pi / r.period) << r.options;
    }
  }
}

// Refusals: both commands before init; fscale in every state, its tokens never read.
TEST(ReconCommands, RefusalLines) {
  make_strip(2);
  stepping_state.solution_initialized = false;
  EXPECT_EQ(captured([] { DO_RECONSTORE(make_line("reconstore -n 2")); }),
            "     Error! Solution not initialized: \"RECONSTORE\" command ignored.\n");
  EXPECT_EQ(captured([] { DO_RECONLOAD(make_line("reconload -t 1")); }),
            "     Error! Solution not initialized: \"RECONLOAD\" command ignored.\n");
  EXPECT_EQ(reconvel_snapshots.recon_count, 0);
  const std::string refusal =
      "     Error: \"FSCALE\" requires a spectral element-Fourier 3D computation (use \"FOURIER\"). Command not "
      "executed...\n";
  for (const bool initialised : {false, true}) {
    stepping_state.solution_initialized = initialised;
    for (const char* line : {"fscale", "FSCALE 2", "fscale 2*(x nonsense"})
      EXPECT_EQ(captured([&] { DO_FSCALE(make_line(line)); }), refusal) << line;
  }
}

}  // namespace trelk::test
