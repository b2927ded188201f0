#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "app/reset_records.hpp"
#include "command/commands.hpp"
#include "mesh/flow_fields.hpp"
#include "timeint/base_flow.hpp"
#include "timeint/linpert_fixture.hpp"
#include "timeint/reconvel_snapshots.hpp"
#include "timeint/vartg_checkpoints.hpp"

namespace trelk::test {

namespace {

// A value of every global node and level that differs from node to node and level to level.
void fill_levels(std::array<std::vector<double>, 4>& c, double seed) {
  for (std::size_t level = 0; level < 4; ++level)
    for (std::size_t g = 0; g < c[level].size(); ++g)
      c[level][g] = std::sin(seed + 0.37 * static_cast<double>(g) + 1.3 * static_cast<double>(level));
}

std::string box_cfg(bool scalar) {
  return std::string("mesh_file m.msh\ngvar_n 4\ngvar_dt 0.01\nbtag 1 vel 1 0 0 0\n") + (scalar ? "btag 1 s 1 0\n" : "");
}

}  // namespace

// The intervals of a forward phase: the count nint(sqrt(nsteps / 3)) and the steps of each,
// nint(c g) - nint((c - 1) g) with halves rounded away from zero, as listed for these step
// counts; 4 intervals of 10 steps are given directly. The store is as wide as the longest.
TEST(VartgCheckpoints, IntervalsOfAForwardPhase) {
  RESET_ALL_RECORDS();
  struct split {
    std::int32_t nsteps, nchk;
    std::vector<std::int32_t> steps;
  };
  const std::vector<std::int32_t> s1000 = {56, 55, 56, 55, 56, 55, 56, 55, 56, 56, 55, 56, 55, 56, 55, 56, 55, 56};
  for (const split& c : {split{1, 1, {1}}, split{3, 1, {3}}, split{6, 1, {6}}, split{7, 2, {4, 3}},
                         split{10, 2, {5, 5}}, split{100, 6, {17, 16, 17, 17, 16, 17}}, split{1000, 18, s1000},
                         split{10, 4, {3, 2, 3, 2}}}) {
    const bool given = c.nchk == 4;
    if (!given) {
      EXPECT_EQ(VARTG_CHECKPOINT_COUNT(c.nsteps), c.nchk) << c.nsteps;
    }
    VARTG_SNAPSHOT_INIT(c.nchk, c.nsteps);
    EXPECT_EQ(vartg_checkpoints.chk_steps, c.steps) << c.nsteps << " in " << c.nchk;
  }
  VARTG_SNAPSHOT_INIT(0, 5);
  EXPECT_TRUE(vartg_checkpoints.chk_steps.empty());
}

// Store and recall of levels 0..2 in each run kind: a recall after the fields changed gives
// them back exactly while level 3 and the pressure keep their new values; a slot never
// stored recalls zeros; w and s have checkpoints only where they are held, and are left alone
// otherwise. A second init with another step count makes every array anew at its new size.
TEST(VartgCheckpoints, StoreAndRecallLevelsExactly) {
  scratch_dir dir("vartgchk");
  struct kind {
    const char* name;
    bool w, scalar;
  };
  for (const kind& k : {kind{"2D", false, false}, kind{"2D with w and s", true, true}}) {
    const prepared_run r = prepare(dir, box_cfg(k.scalar), mesh_rect(2, 2, 0.0, 1.0, 0.0, 1.0, {1, 1, 1, 1}),
                                   [&] { model_switches.isWvel = k.w; });
    ASSERT_FALSE(r.stopped) << k.name << r.setup.output << r.output;
    flow_fields_t& f = flow_fields;
    const var_numbering_t& vn = var_numbering;
    if (!k.w) f.w[0].assign(uz(vn.w.Nglobal), 0.0);  // a w vector that must stay untouched
    for (auto* c : {&f.u, &f.v, &f.w, &f.s}) fill_levels(*c, 0.5);
    VARTG_SNAPSHOT_INIT(3, 10);
    const vartg_checkpoints_t& vc = vartg_checkpoints;
    const reconvel_snapshots_t& rs = reconvel_snapshots;
    const auto rows = [](std::int32_t n, bool held) { return held ? uz(n) : 0u; };
    for (std::size_t level = 0; level < 3; ++level) {
      EXPECT_EQ(vc.chk_u[level], std::vector<double>(3 * rows(vn.u.Nglobal, true), 0.0)) << k.name;
      EXPECT_EQ(vc.chk_w[level], std::vector<double>(3 * rows(vn.w.Nglobal, k.w), 0.0)) << k.name;
      EXPECT_EQ(vc.chk_s[level], std::vector<double>(3 * rows(vn.s.Nglobal, k.scalar), 0.0)) << k.name;
    }
    EXPECT_EQ(rs.snap_v, std::vector<double>(4 * rows(vn.v.Nglobal, true), 0.0)) << k.name;  // L = 4 (3, 4, 3)
    EXPECT_EQ(rs.snap_w.size(), 4 * rows(vn.w.Nglobal, k.w)) << k.name;
    EXPECT_EQ(rs.snap_s.size(), 4 * rows(vn.s.Nglobal, k.scalar)) << k.name;

    VARTG_SNAPSHOT_STORE(2);
    const flow_fields_t stored = f;
    for (auto* c : {&f.u, &f.v, &f.w, &f.s}) fill_levels(*c, 2.0);
    std::fill(f.p.begin(), f.p.end(), 7.0);
    const flow_fields_t changed = f;
    VARTG_SNAPSHOT_RECALL(2);
    for (std::size_t level = 0; level < 4; ++level) {
      const flow_fields_t& want = level < 3 ? stored : changed;
      EXPECT_EQ(f.u[level], want.u[level]) << k.name << " level " << level;
      EXPECT_EQ(f.v[level], want.v[level]) << k.name << " level " << level;
      EXPECT_EQ(f.w[level], (k.w ? want : changed).w[level]) << k.name << " level " << level;
      EXPECT_EQ(f.s[level], (k.scalar ? want : changed).s[level]) << k.name << " level " << level;
    }
    EXPECT_EQ(f.p, changed.p) << k.name;
    VARTG_SNAPSHOT_RECALL(1);
    for (std::size_t level = 0; level < 3; ++level) {
      EXPECT_EQ(f.u[level], std::vector<double>(f.u[level].size(), 0.0)) << k.name;
      EXPECT_EQ(f.s[level], k.scalar ? std::vector<double>(f.s[level].size(), 0.0) : changed.s[level]) << k.name;
    }

    VARTG_SNAPSHOT_INIT(1, 2);
    EXPECT_EQ(vc.chk_u[0].size(), uz(vn.u.Nglobal)) << k.name;
    EXPECT_EQ(rs.snap_u.size(), 2 * uz(vn.u.Nglobal)) << k.name;
  }
}

// An interval integrated again from its checkpoint, with the per-step store on, stores in
// column j exactly the state the first integration started step j from, and ends where it
// ended, bit for bit: the disturbance about a stored Poiseuille base flow over 6 steps.
TEST(VartgCheckpoints, RecomputedIntervalEqualsTheForwardSteps) {
  scratch_dir dir("vartgrecompute");
  const prepared_run r = prepare_with_base(dir, channel_cfg(5, 100.0, 0.01, "gvar_init_field '1-y*y'\n"),
                                           mesh_rect(3, 2, 0.0, 2.0 * std::numbers::pi, -1.0, 1.0, {1, 2, 3, 4}));
  ASSERT_FALSE(r.stopped) << r.setup.output << r.output;
  flow_fields_t& f = flow_fields;
  const var_numbering_t& vn = var_numbering;
  const geometry_t& G = geometry;
  for (std::size_t g = 0; g < uz(vn.u.nfree); ++g) {
    const auto e = uz(vn.u.gmap_inv[g] - 1);
    const double x = G.node_x[e], y = G.node_y[e];
    f.u[0][g] = 0.3 * (1 - y * y) * std::cos(x) * (1 + y);
    f.v[0][g] = 0.2 * (1 - y * y) * (1 - y * y) * std::sin(2 * x);
  }
  for (auto* c : {&f.u, &f.v}) (*c)[1] = (*c)[2] = (*c)[0];
  vartg_checkpoints.vartg_active = true;
  VARTG_SNAPSHOT_INIT(1, 6);
  VARTG_SNAPSHOT_STORE(1);
  std::vector<std::vector<double>> starts_u, starts_v;
  for (int k = 0; k < 6; ++k) {
    starts_u.push_back(f.u[0]);
    starts_v.push_back(f.v[0]);
    quiet_steps(1);
  }
  const std::vector<double> end_u = f.u[0], end_v = f.v[0];
  EXPECT_NE(starts_u[5], end_u);
  VARTG_SNAPSHOT_RECALL(1);
  vartg_checkpoints.vartg_recompute = true;
  vartg_checkpoints.vartg_step = 1;
  quiet_steps(6);
  EXPECT_EQ(vartg_checkpoints.vartg_step, 7);
  EXPECT_EQ(f.u[0], end_u);
  EXPECT_EQ(f.v[0], end_v);
  const reconvel_snapshots_t& rs = reconvel_snapshots;
  const std::size_t nu = uz(vn.u.Nglobal), nv = uz(vn.v.Nglobal);
  for (std::size_t k = 0; k < 6; ++k) {
    EXPECT_EQ(std::vector<double>(rs.snap_u.begin() + static_cast<std::ptrdiff_t>(k * nu),
                                  rs.snap_u.begin() + static_cast<std::ptrdiff_t>((k + 1) * nu)),
              starts_u[k])
        << "step " << k + 1;
    EXPECT_EQ(std::vector<double>(rs.snap_v.begin() + static_cast<std::ptrdiff_t>(k * nv),
                                  rs.snap_v.begin() + static_cast<std::ptrdiff_t>((k + 1) * nv)),
              starts_v[k])
        << "step " << k + 1;
  }
}

}  // namespace trelk::test
