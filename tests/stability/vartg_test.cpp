#include <gtest/gtest.h>

#include "base/checksum.hpp"
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iterator>
#include <limits>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/reset_records.hpp"
#include "base/run_outcome.hpp"
#include "command/commands.hpp"
#include "mesh/flow_fields.hpp"
#include "particles/ptcl_tracking.hpp"
#include "stability/growth/vartg.hpp"
#include "support/command_text.hpp"
#include "timeint/base_flow.hpp"
#include "timeint/linpert_fixture.hpp"
#include "timeint/reconvel_snapshots.hpp"
#include "timeint/vartg_checkpoints.hpp"

namespace trelk::test {

namespace {

// Level 0 of every variable uniform (w and s where they exist).
void uniform_flow(double u, double v, double w, double s) {
  flow_fields_t& f = flow_fields;
  std::fill(f.u[0].begin(), f.u[0].end(), u);
  std::fill(f.v[0].begin(), f.v[0].end(), v);
  std::fill(f.w[0].begin(), f.w[0].end(), w);
  std::fill(f.s[0].begin(), f.s[0].end(), s);
}

std::string rect_cfg(bool scalar) {
  return std::string("mesh_file m.msh\ngvar_n 5\ngvar_dt 0.01\nbtag 1 vel 1 0 0 0\n") + (scalar ? "btag 1 s 1 0\n" : "");
}

// A set-up for vectors of length n: every value other than its default.
vartg_setup setup_of(std::int64_t n) {
  vartg_setup u;
  u.n = n;
  u.E0 = 0.25;
  u.Nsteps = 400;
  u.dt = 0.005;
  u.RKV = 1500.0;
  u.has_w = true;
  u.cylindrical = true;
  u.Nelem = 24;
  u.N = 7;
  u.mesh_stamp = 0x0123456789abcdefull;
  u.base_stamp = 0xfedcba9876543210ull;
  return u;
}

std::vector<double> random_vector(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  std::vector<double> x(n);
  for (double& v : x) v = d(gen);
  return x;
}

// A state of vectors of length n with the given counters, u0, u0_next, dLdu0 and v0 drawn
// from the seeds first_seed to first_seed + 3.
vartg_state random_state(std::int64_t n, std::int32_t iteration, double epsi, double growth, double growth_prev,
                         unsigned first_seed) {
  vartg_state s;
  s.iteration = iteration;
  s.epsi = epsi;
  s.growth = growth;
  s.growth_prev = growth_prev;
  s.u0 = random_vector(n, first_seed);
  s.u0_next = random_vector(n, first_seed + 1);
  s.dLdu0 = random_vector(n, first_seed + 2);
  s.v0 = random_vector(n, first_seed + 3);
  return s;
}

}  // namespace

// The energy of a uniform flow is 1/2 |U|^2 times the volume: the rectangle [0, 2] x [0, 3]
// (A = 6) with and without w (which enters only when held) and the scalar (which never
// enters), and the cylinder r < 1.5, 0 < x < 2 of an axisymmetric run (pi R^2 L); <x, x> of
// the packed flow is twice the energy plus the integral of s^2; nodes on the axis add nothing;
// the product is symmetric and zero for a zero vector.
TEST(VartgMeasures, EnergyAndInnerProductByQuadrature) {
  scratch_dir dir("vartgmeasure");
  struct kind {
    const char* name;
    bool cyl, w, scalar;
    double volume;
  };
  const double pi = std::numbers::pi;
  const double U = 1.5, V = -0.5, W = 0.75, S = 2.0;
  for (const kind& k : {kind{"plane", false, false, false, 6.0}, kind{"plane with w and s", false, true, true, 6.0},
                        kind{"axisymmetric", true, false, false, pi * 1.5 * 1.5 * 2.0},
                        kind{"axisymmetric with w", true, true, false, pi * 1.5 * 1.5 * 2.0}}) {
    const std::string mesh = k.cyl ? mesh_rect(2, 3, 0.0, 2.0, 0.0, 1.5, {2, 3, 3, 3})
                                   : mesh_rect(2, 3, 0.0, 2.0, 0.0, 3.0, {1, 1, 1, 1});
    const std::string cfg = k.cyl ? "mesh_file m.msh\ngvar_n 5\ngvar_dt 0.01\nbtag 3 vel 1 0 0 0\n" : rect_cfg(k.scalar);
    const prepared_run r = prepare(dir, cfg, mesh, [&] {
      model_switches.isCylindrical = k.cyl;
      model_switches.isWvel = k.w;
    });
    ASSERT_FALSE(r.stopped) << k.name << r.setup.output << r.output;
    const std::vector<double> wts = VARTG_QUADRATURE_WEIGHTS();
    const disturbance_layout l = DISTURBANCE_LAYOUT();
    const var_numbering_t& vn = var_numbering;
    EXPECT_EQ(l.n, std::int64_t{vn.u.Nglobal} + vn.v.Nglobal + (k.w ? vn.w.Nglobal : 0) + (k.scalar ? vn.s.Nglobal : 0))
        << k.name;
    flow_fields.w[0].assign(uz(vn.w.Nglobal), 0.0);
    uniform_flow(U, V, W, S);
    const double ek = 0.5 * (U * U + V * V + (k.w ? W * W : 0.0)) * k.volume;
    EXPECT_NEAR(GET_PERT_EK(wts), ek, 1e-12 * ek) << k.name;
    std::vector<double> x(uz(l.n));
    PACK_DISTURBANCE(x);
    const double s2 = k.scalar ? S * S * k.volume : 0.0;
    EXPECT_NEAR(INT_EIGVEC_BY_EIGVEC(l.n, x, x, wts), 2.0 * ek + s2, 1e-12 * ek) << k.name;
    const std::vector<double> a = random_vector(x.size(), 1), b = random_vector(x.size(), 2), zero(x.size(), 0.0);
    EXPECT_DOUBLE_EQ(INT_EIGVEC_BY_EIGVEC(l.n, a, b, wts), INT_EIGVEC_BY_EIGVEC(l.n, b, a, wts)) << k.name;
    EXPECT_GT(INT_EIGVEC_BY_EIGVEC(l.n, a, a, wts), 0.0) << k.name;
    EXPECT_EQ(INT_EIGVEC_BY_EIGVEC(l.n, a, zero, wts), 0.0) << k.name;
    if (k.scalar) {  // the scalar alone: a positive product, no energy
      uniform_flow(0.0, 0.0, 0.0, S);
      PACK_DISTURBANCE(x);
      EXPECT_NEAR(INT_EIGVEC_BY_EIGVEC(l.n, x, x, wts), s2, 1e-12 * s2) << k.name;
      EXPECT_EQ(GET_PERT_EK(wts), 0.0) << k.name;
    }
    if (!k.w) {  // a w vector that is not held does not count
      uniform_flow(0.0, 0.0, 5.0, 0.0);
      EXPECT_EQ(GET_PERT_EK(wts), 0.0) << k.name;
    }
    if (k.cyl) {  // velocity on the axis alone
      uniform_flow(0.0, 0.0, 0.0, 0.0);
      for (std::size_t i = 0; i < geometry.node_y.size(); ++i)
        if (geometry.node_y[i] == 0.0) flow_fields.u[0][uz(vn.u.gmap[i] - 1)] = 3.0;
      EXPECT_GT(*std::max_element(flow_fields.u[0].begin(), flow_fields.u[0].end()), 0.0) << k.name;
      EXPECT_EQ(GET_PERT_EK(wts), 0.0) << k.name;
    }
  }
}

// The state file: 98 + 32 n bytes, written whole; a save then a load gives back every value
// bit for bit, with the new-file and overwriting lines; an absent file is silent; a file of
// another length, one cut short, one whose state no analysis leaves and a fifo give nothing
// at all (found false, the state as it was); a longer file loads from its first 98 + 32 n bytes.
TEST(VartgStateFile, SaveLoadAndRefusedFiles) {
  scratch_dir dir("vartgstate");
  const std::filesystem::path here = std::filesystem::current_path();
  std::filesystem::current_path(dir.path);
  const std::int64_t n = 7;
  const vartg_state s = random_state(n, 12, 0.1234567890123, 14.0 / 3.0, std::numeric_limits<double>::max(), 3);
  const std::string name = "run_restart.dat";
  const auto save = [&](const vartg_state& st) {
    stdout_capture cap;
    SAVE_VARTG("  run_  ", setup_of(n), st);
    return cap.take();
  };
  const auto load = [&](std::int64_t len, vartg_state& st, bool& found) {
    stdout_capture cap;
    LOAD_VARTG("run_", setup_of(len), st, found);
    return cap.take();
  };
  EXPECT_EQ(vartg_state_file_name("varTG_"), "varTG_restart.dat");
  vartg_state none;
  bool found = true;
  EXPECT_EQ(load(n, none, found), "");
  EXPECT_FALSE(found);
  EXPECT_EQ(save(s), "     Saving \"varTG\" state of field 0 to new file \"run_restart.dat\".\n");
  EXPECT_EQ(save(s), "     Overwriting \"run_restart.dat\" with \"varTG\" state of field 0.\n");
  EXPECT_EQ(std::filesystem::file_size(name), 98u + 32u * n + CHECKSUM_TRAILER_BYTES);
  EXPECT_EQ(vartg_state_bytes(n), 98 + 32 * n);
  // The data, which the cases below change and end with a checksum that holds.
  std::string bytes = unsealed(dir.read(name));
  EXPECT_EQ(bytes.substr(0, 10), "#!TRLVTG01");
  std::int32_t head[2];
  std::memcpy(head, bytes.data() + 10, 8);
  EXPECT_EQ(head[0], 7);
  EXPECT_EQ(head[1], 12);

  const std::string reading = "     Reading saved \"varTG\" state from file \"run_restart.dat\" into field 0.\n";
  vartg_state back;
  EXPECT_EQ(load(n, back, found), reading);
  EXPECT_TRUE(found);
  EXPECT_EQ(back.iteration, s.iteration);
  for (const auto& [x, y] : {std::pair{back.epsi, s.epsi}, {back.growth, s.growth}, {back.growth_prev, s.growth_prev}})
    EXPECT_EQ(std::memcmp(&x, &y, 8), 0);
  EXPECT_EQ(back.u0, s.u0);
  EXPECT_EQ(back.u0_next, s.u0_next);
  EXPECT_EQ(back.dLdu0, s.dLdu0);
  EXPECT_EQ(back.v0, s.v0);

  dir.write(name, sealed(bytes + "trailing bytes"));
  vartg_state longer;
  load(n, longer, found);
  EXPECT_TRUE(found);
  EXPECT_EQ(longer.v0, s.v0);

  // Another length, and the file cut short: nothing is taken.
  vartg_state kept;
  kept.iteration = 3;
  kept.epsi = 0.5;
  kept.u0 = {1.0};
  EXPECT_EQ(load(n + 1, kept, found),
            reading + " Error in \"varTG\" load for field 0: Vector length n = 7 in saved file doesn't match current value 8\n"
                      "            The saved state is not used; the analysis starts from the current flow field.\n");
  EXPECT_FALSE(found);
  dir.write(name, sealed(bytes.substr(0, 98 + 8 * 20)));
  EXPECT_EQ(load(n, kept, found), reading +
                                      "     Error! End-of-file or end-of-record condition encountered in run_restart.dat.\n"
                                      "            Unable to load saved state of variational transient growth analysis.\n");
  EXPECT_FALSE(found);
  EXPECT_EQ(kept.iteration, 3);
  EXPECT_EQ(kept.epsi, 0.5);
  EXPECT_EQ(kept.u0, std::vector<double>{1.0});

  // States no analysis leaves, each refused with its line and nothing taken: an iteration count
  // below 0 or too large to count on from, epsi outside (0, 1] or not a number, a growth that is
  // negative or not finite, a vector entry that is not finite. The bounds themselves are taken.
  const double nan = std::nan("");
  struct bad_state {
    std::function<void(vartg_state&)> spoil;
    std::string holds;  // empty: taken
  };
  const std::vector<bad_state> states = {
      {[](vartg_state& t) { t.iteration = 2147483647; },
       "an iteration count of 2147483647 (it must lie from 0 to 2147482647)"},
      {[](vartg_state& t) { t.iteration = -1; }, "an iteration count of -1 (it must lie from 0 to 2147482647)"},
      {[](vartg_state& t) { t.iteration = VARTG_LAST_SAVED_ITERATION; }, ""},
      {[&](vartg_state& t) { t.epsi = nan; }, "an under-relaxation factor epsi = NaN (it must lie in (0, 1])"},
      {[](vartg_state& t) { t.epsi = 0.0; },
       "an under-relaxation factor epsi = 0.00000000000000 (it must lie in (0, 1])"},
      {[](vartg_state& t) { t.epsi = -0.5; },
       "an under-relaxation factor epsi = -0.500000000000000 (it must lie in (0, 1])"},
      {[](vartg_state& t) { t.epsi = 1.0; }, ""},
      {[](vartg_state& t) { t.growth = -1.0; },
       "a growth E(T)/E(0) = -1.00000000000000 that is not a finite number of at least 0"},
      {[&](vartg_state& t) { t.growth = nan; }, "a growth E(T)/E(0) = NaN that is not a finite number of at least 0"},
      {[](vartg_state& t) { t.growth_prev = HUGE_VAL; },
       "a growth E(T)/E(0) = Inf that is not a finite number of at least 0"},
      {[&](vartg_state& t) { t.u0_next[6] = nan; }, "a value that is not a finite number (entry 7 of u0_next)"},
      {[](vartg_state& t) { t.v0[0] = -HUGE_VAL; }, "a value that is not a finite number (entry 1 of v0)"},
  };
  for (const bad_state& b : states) {
    vartg_state spoilt = s;
    b.spoil(spoilt);
    save(spoilt);
    vartg_state held = kept;
    const std::string out = load(n, held, found);
    if (b.holds.empty()) {
      EXPECT_EQ(out, reading);
      EXPECT_TRUE(found);
      EXPECT_EQ(held.iteration, spoilt.iteration);
      EXPECT_EQ(held.epsi, spoilt.epsi);
      continue;
    }
    EXPECT_EQ(out,
              reading + "     Error! File \"run_restart.dat\" holds " + b.holds +
                  ".\n            The saved state is not used; the analysis starts from the current flow field.\n");
    EXPECT_FALSE(found);
    EXPECT_EQ(held.iteration, 3);
    EXPECT_EQ(held.epsi, 0.5);
    EXPECT_EQ(held.u0, std::vector<double>{1.0});
  }
  // A fifo of that name is refused without waiting for a writer.
  std::filesystem::remove(name);
  ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
  EXPECT_EQ(load(n, kept, found),
            reading +
                "     Error! File run_restart.dat is not a regular file.\n"
                "            Unable to load saved state of variational transient growth analysis.\n");
  EXPECT_FALSE(found);
  std::filesystem::remove(name);

  // A state that cannot be written leaves the earlier file whole.
  dir.write(name, sealed(bytes));
  std::filesystem::permissions(dir.path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  const bool writable = std::ofstream(dir.path / "probe").good();
  if (!writable) {
    vartg_state other = s;
    other.iteration = 99;
    const std::string out = save(other);
    EXPECT_NE(out.find("Unable to save state of variational transient growth analysis."), std::string::npos) << out;
    EXPECT_EQ(dir.read(name), sealed(bytes));
  }
  std::filesystem::permissions(dir.path, std::filesystem::perms::owner_all);
  std::filesystem::current_path(here);
}

// The state file's row of the table of damaged files: one value of u0_next changed is found
// by the checksum and the analysis starts from the flow with its state as without a file;
// the undamaged file and its older layout (no trailer, with a note) give the saved state.
TEST(VartgStateFile, OneChangedValueIsFound) {
  scratch_dir dir("vartgsum");
  const std::int64_t n = 7;
  const std::string prefix = (dir.path / "run_").string();
  const vartg_state saved = random_state(n, 12, 0.25, 3.5, 2.5, 5);
  {
    stdout_capture quiet;
    ASSERT_TRUE(SAVE_VARTG(prefix, setup_of(n), saved));
  }
  const std::string name = vartg_state_file_name(prefix);
  const auto text_of = [](const vartg_state& st) {
    std::ostringstream t;
    t << std::setprecision(17) << st.iteration;
    for (const double x : {st.epsi, st.growth, st.growth_prev}) t << ' ' << x;
    for (const std::vector<double>* v : {&st.u0, &st.u0_next, &st.dLdu0, &st.v0}) {
      t << " |";
      for (const double x : *v) t << ' ' << x;
    }
    return t.str();
  };
  const auto load = [&](std::string& state) {
    vartg_state st;
    st.iteration = -1;
    st.u0_next = {0.5};
    bool found = false;
    LOAD_VARTG(prefix, setup_of(n), st, found);
    state = text_of(st);
    return found;
  };
  std::string state;
  EXPECT_TRUE(load(state));
  EXPECT_EQ(state, text_of(saved));
  CHECK_STATE_FILE_KIND({.what = "vartg, u0_next",
                         .name = name,
                         .good = dir.read("run_restart.dat"),
                         .at = static_cast<std::size_t>(98 + 8 * n + 8 * 2),
                         .load = load});
}

// A state saved by one set-up and read by another: taken when the two agree in every value,
// else refused with one line for each value that differs and the state as it was, so that the
// analysis starts from the flow instead of going on from another problem's guess. A file of
// the layout before set-ups were recorded (32 + 32 n bytes, no marker) is refused as such.
TEST(VartgStateFile, AnotherSetUpIsRefusedNamingWhatDiffers) {
  scratch_dir dir("vartgsetup");
  const std::filesystem::path here = std::filesystem::current_path();
  std::filesystem::current_path(dir.path);
  const std::int64_t n = 5;
  const vartg_state s = random_state(n, 9, 0.125, 0.73, 0.72, 11);
  const std::string reading = "     Reading saved \"varTG\" state from file \"su_restart.dat\" into field 0.\n";
  const std::string another = "     Error! File \"su_restart.dat\" holds the state of another set-up:\n";
  const std::string unused =
      "            The saved state is not used; the analysis starts from the current flow field.\n";
  struct setup_case {
    const char* name;
    std::function<void(vartg_setup&)> change;  // of the second set-up
    std::vector<std::string> differs;          // empty: taken
  };
  const std::vector<setup_case> cases = {
      {"the same", [](vartg_setup&) {}, {}},
      {"E0", [](vartg_setup& u) { u.E0 = 0.5; },
       {"target energy E_0 = 0.250000000000000 in the file, 0.500000000000000 here"}},
      {"E0 by one ulp", [](vartg_setup& u) { u.E0 = std::nextafter(0.25, 1.0); },
       {"target energy E_0 = 0.25000000000000000 in the file, 0.25000000000000006 here"}},
      {"Nsteps", [](vartg_setup& u) { u.Nsteps = 200; }, {"time steps Nsteps = 400 in the file, 200 here"}},
      {"dt", [](vartg_setup& u) { u.dt = 0.01; },
       {"time step dt = 0.500000000000000E-02 in the file, 0.100000000000000E-01 here"}},
      {"the same horizon by other steps",
       [](vartg_setup& u) {
         u.Nsteps = 200;
         u.dt = 0.01;
       },
       {"time steps Nsteps = 400 in the file, 200 here",
        "time step dt = 0.500000000000000E-02 in the file, 0.100000000000000E-01 here"}},
      {"RKV", [](vartg_setup& u) { u.RKV = 2000.0; }, {"reciprocal viscosity RKV = 1500.00000000000 in the file, 2000.00000000000 here"}},
      {"w", [](vartg_setup& u) { u.has_w = false; }, {"w-velocity: held in the file, not held here"}},
      {"s", [](vartg_setup& u) { u.has_s = true; }, {"scalar: not held in the file, held here"}},
      {"coordinates", [](vartg_setup& u) { u.cylindrical = false; },
       {"coordinates: cylindrical in the file, Cartesian here"}},
      {"dimension", [](vartg_setup& u) { u.three_d = true; },
       {"mesh: two-dimensional in the file, three-dimensional here"}},
      {"elements", [](vartg_setup& u) { u.Nelem = 12; }, {"mesh elements = 24 in the file, 12 here"}},
      {"N", [](vartg_setup& u) { u.N = 9; }, {"nodes per element edge N = 7 in the file, 9 here"}},
      {"mesh", [](vartg_setup& u) { u.mesh_stamp ^= 1u; },
       {"node coordinates (fingerprint 0123456789abcdef in the file, 0123456789abcdee here)"}},
      {"base flow", [](vartg_setup& u) { u.base_stamp = 7u; },
       {"base flow (fingerprint fedcba9876543210 in the file, 0000000000000007 here)"}},
  };
  for (const setup_case& c : cases) {
    SCOPED_TRACE(c.name);
    const vartg_setup first = setup_of(n);
    vartg_setup second = first;
    c.change(second);
    std::string out;
    vartg_state held;
    held.iteration = 2;
    held.u0 = {3.0};
    bool found = false;
    {
      stdout_capture quiet;
      ASSERT_TRUE(SAVE_VARTG("su_", first, s));
    }
    {
      stdout_capture cap;
      LOAD_VARTG("su_", second, held, found);
      out = cap.take();
    }
    if (c.differs.empty()) {
      EXPECT_EQ(out, reading);
      EXPECT_TRUE(found);
      EXPECT_EQ(held.iteration, 9);
      EXPECT_EQ(held.growth, 0.73);
      EXPECT_EQ(held.v0, s.v0);
      continue;
    }
    std::string expected = reading + another;
    for (const std::string& d : c.differs) expected += "              " + d + "\n";
    EXPECT_EQ(out, expected + unused);
    EXPECT_FALSE(found);
    EXPECT_EQ(held.iteration, 2);
    EXPECT_EQ(held.u0, std::vector<double>{3.0});
    EXPECT_TRUE(held.v0.empty());
  }

  // The layout without a set-up: n, the iteration count, epsi and the growths, the vectors.
  std::string old;
  const std::int32_t head[2] = {static_cast<std::int32_t>(n), 9};
  old.append(reinterpret_cast<const char*>(head), 8);
  for (const double x : {s.epsi, s.growth, s.growth_prev}) old.append(reinterpret_cast<const char*>(&x), 8);
  for (const std::vector<double>* v : {&s.u0, &s.u0_next, &s.dLdu0, &s.v0})
    old.append(reinterpret_cast<const char*>(v->data()), 8 * v->size());
  ASSERT_EQ(old.size(), 32u + 32u * n);
  dir.write("su_restart.dat", old);
  vartg_state held;
  bool found = true;
  std::string out;
  {
    stdout_capture cap;
    LOAD_VARTG("su_", setup_of(n), held, found);
    out = cap.take();
  }
  EXPECT_EQ(out, reading +
                     "     Note: File su_restart.dat carries no checksum (it is of an older layout); it is checked "
                     "as before.\n"
                     "     Error! File \"su_restart.dat\" holds no record of the set-up its state belongs to (it is of "
                     "an earlier layout, or no state file).\n" +
                     unused);
  EXPECT_FALSE(found);
  EXPECT_TRUE(held.u0.empty());
  EXPECT_EQ(dir.read("su_restart.dat"), old);  // refused, not touched
  std::filesystem::current_path(here);
}

namespace {

unsigned env_or(const char* name, unsigned fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? static_cast<unsigned>(std::strtoul(v, nullptr, 10)) : fallback;
}

}  // namespace

// Mutated state files (bytes flipped, values that no analysis writes put in the header and the
// vectors, the file cut short or lengthened): each is either taken whole, a state every field of
// which lies in its range, or refused with the state exactly as it was. TRELK_FUZZ_RUNS (times
// 25) sets the number of files, TRELK_FUZZ_SEED the first seed.
TEST(VartgStateFile, MutatedFilesAreTakenWholeOrNotAtAll) {
  scratch_dir dir("vartgfuzz");
  const std::filesystem::path here = std::filesystem::current_path();
  std::filesystem::current_path(dir.path);
  const std::int64_t n = 9;
  const vartg_state good = random_state(n, 5, 0.25, 3.5, 3.25, 7);
  {
    stdout_capture quiet;
    ASSERT_TRUE(SAVE_VARTG("fz_", setup_of(n), good));
  }
  const std::string original = unsealed(dir.read("fz_restart.dat"));
  const unsigned runs = 25 * env_or("TRELK_FUZZ_RUNS", 12), first_seed = env_or("TRELK_FUZZ_SEED", 20250117);
  const double specials[] = {std::nan(""), HUGE_VAL, -HUGE_VAL, -1.0, 0.0, -0.0, 2.0, 1e308, 5e-324, 1.0};
  const std::int32_t counts[] = {
      0, -1, 2147483647, -2147483647 - 1, 8, 10, VARTG_LAST_SAVED_ITERATION, VARTG_LAST_SAVED_ITERATION + 1};
  int taken = 0, refused = 0;
  for (unsigned r = 0; r < runs; ++r) {
    std::mt19937 gen(first_seed + r);
    const auto pick = [&](std::size_t k) { return static_cast<std::size_t>(gen() % k); };
    std::string bytes = original;
    for (std::size_t k = 1 + pick(3); k > 0; --k) {
      switch (pick(5)) {
        case 0:  // bytes flipped
          for (std::size_t b = 1 + pick(8); b > 0 && !bytes.empty(); --b)
            bytes[pick(bytes.size())] ^= static_cast<char>(1 + pick(255));
          break;
        case 1:  // a value no analysis writes, in the header, the set-up or a vector
          if (bytes.size() >= 26) {
            const double x = specials[pick(std::size(specials))];
            std::memcpy(bytes.data() + 18 + 8 * pick((bytes.size() - 18) / 8), &x, 8);
          }
          break;
        case 2:  // the length, the iteration count, or a count or the flags of the set-up
          if (bytes.size() >= 82) {
            const std::int32_t c = counts[pick(std::size(counts))];
            const std::size_t at[] = {10, 14, 66, 70, 74, 78};
            std::memcpy(bytes.data() + at[pick(std::size(at))], &c, 4);
          }
          break;
        case 3: bytes.resize(pick(bytes.size() + 1)); break;
        default: bytes += std::string(1 + pick(40), static_cast<char>(pick(256))); break;
      }
    }
    dir.write("fz_restart.dat", sealed(bytes));
    vartg_state held;
    held.iteration = -7;
    held.epsi = -3.0;
    held.u0 = {42.0};
    bool found = false;
    {
      stdout_capture quiet;
      LOAD_VARTG("fz_", setup_of(n), held, found);
    }
    const std::string where = "seed " + std::to_string(first_seed + r);
    if (!found) {
      ++refused;
      EXPECT_EQ(held.iteration, -7) << where;
      EXPECT_EQ(held.epsi, -3.0) << where;
      EXPECT_EQ(held.u0, std::vector<double>{42.0}) << where;
      EXPECT_TRUE(held.v0.empty()) << where;
      continue;
    }
    ++taken;
    EXPECT_GE(held.iteration, 0) << where;
    EXPECT_LE(held.iteration, VARTG_LAST_SAVED_ITERATION) << where;
    EXPECT_TRUE(held.epsi > 0.0 && held.epsi <= 1.0) << where;
    for (const double g : {held.growth, held.growth_prev}) EXPECT_TRUE(std::isfinite(g) && g >= 0.0) << where;
    for (const std::vector<double>* v : {&held.u0, &held.u0_next, &held.dLdu0, &held.v0}) {
      ASSERT_EQ(v->size(), static_cast<std::size_t>(n)) << where;
      for (const double x : *v) EXPECT_TRUE(std::isfinite(x)) << where;
    }
  }
  std::filesystem::current_path(here);
  std::printf("  %u mutated state files (seeds %u...): %d taken, %d refused\n", runs, first_seed, taken, refused);
  EXPECT_EQ(taken + refused, static_cast<int>(runs));
  EXPECT_GT(refused, 0);
}

// Options: letters after the dash, values as formulas, out-of-range values replaced by their
// defaults, "-e" of exactly two characters against "-efi..." and "-efl...", unknown options
// and stray tokens passed over, an option as the last token treated as absent.
TEST(VartgCommand, OptionsAndTheirDefaults) {
  RESET_ALL_RECORDS();
  struct option_case {
    const char* line;
    std::int32_t Nsteps, tol_exp;
    const char* prefix;
    double E0, epsi0, epsi_floor;
  };
  const option_case cases[] = {
      {"vartg", 1000, -7, "varTG_", 1.0, 0.5, 1e-5},
      {"vartg -E 0 -efirst 1.5 -efloor 2 -Nsteps 2.5 -tol -9.4", 3, -9, "varTG_", 1.0, 0.5, 1e-5},
      {"vartg -e 2e-3 -efi 1 -EFLOOR 0.25 -n 2*250 -t 3 -prefix MyRun_", 500, -7, "MyRun_", 2e-3, 1.0, 0.25},
      {"vartg -E -2 -efirst 0 -Nsteps -5 -tol 0", 1000, -7, "varTG_", 1.0, 0.5, 1e-5},
      {"vartg -x 7 -eq 4 -N 12 stray -3 -t", 12, -7, "varTG_", 1.0, 0.5, 1e-5},
      {"vartg -efirst 0.01 -efloor 0.1 -N 5 -N 6", 6, -7, "varTG_", 1.0, 0.01, 0.1},
      // A longer "-e..." is passed over alone: the option after it is still read.
      {"vartg -ex -n 7 -efoo -p Next_ -e", 7, -7, "Next_", 1.0, 0.5, 1e-5},
  };
  for (const option_case& c : cases) {
    vartg_settings o;
    EXPECT_TRUE(VARTG_OPTIONS(make_line(c.line), o)) << c.line;
    EXPECT_EQ(o.Nsteps, c.Nsteps) << c.line;
    EXPECT_EQ(o.tol_exp, c.tol_exp) << c.line;
    EXPECT_EQ(o.prefix, c.prefix) << c.line;
    EXPECT_EQ(o.E0, c.E0) << c.line;
    EXPECT_EQ(o.epsi0, c.epsi0) << c.line;
    EXPECT_EQ(o.epsi_floor, c.epsi_floor) << c.line;
  }
}

// Each refusal prints its one line and changes nothing: before init (first, whatever else
// holds), with perturbation fields, with particle tracking, without a stored base flow, with a
// frozen velocity, with an active scalar, with a loaded reconstruction on. The command is
// counted as refused.
TEST(VartgCommand, RefusalsChangeNothing) {
  scratch_dir dir("vartgrefuse");
  struct refusal {
    const char* line;
    std::function<void()> state;
  };
  const refusal cases[] = {
      {"     Error: Solution not initialized (use \"INIT\"). VARTG not initiated...",
       [] {
         stepping_state.solution_initialized = false;
         pert_settings.isPert = true;
         ptcl_tracking_state.tracking_active = true;
       }},
      {"     Error: VARTG cannot be used with a perturbation field. See \"HELP VARTG\" for correct usage...",
       [] { pert_settings.isPert = true; }},
      {"     Error: VARTG is not compatible with the particle transport capability...",
       [] { ptcl_tracking_state.tracking_active = true; }},
      {"     Error: VARTG needs a base flow stored by the \"BASE\" command. See \"HELP VARTG\" for correct usage...",
       [] { base_flow.isBaseSet = false; }},
      {"     Error: VARTG cannot be used with a frozen velocity field (the disturbance would not evolve)...",
       [] { model_switches.isFrozenVel = true; }},
      {"     Error: VARTG has no adjoint of an active scalar: freeze the scalar (\"FREEZE S\") first...", [] {}},
      {"     Error: VARTG cannot be used while a loaded reconstruction gives the base flow...",
       [] {
         model_switches.isFrozenScalar = true;
         reconvel_snapshots.recon_velocity_on = true;
       }},
  };
  for (const refusal& c : cases) {
    const prepared_run r = prepare(dir, rect_cfg(true), mesh_rect(2, 2, 0.0, 1.0, 0.0, 1.0, {1, 1, 1, 1}));
    ASSERT_FALSE(r.stopped) << r.setup.output << r.output;
    stepping_state.solution_initialized = true;
    {
      stdout_capture quiet;
      DO_BASE();
    }
    uniform_flow(1.0, 2.0, 0.0, 3.0);
    c.state();
    const flow_fields_t before = flow_fields;
    const double t = stepping_state.t;
    const std::filesystem::path here = std::filesystem::current_path();
    std::filesystem::current_path(dir.path);
    stdout_capture cap;
    BEGIN_COMMAND("line 1", "vartg -N 4");
    DO_VARTG(make_line("vartg -N 4"));
    END_COMMAND();
    const std::string out = cap.take();
    std::filesystem::current_path(here);
    EXPECT_EQ(out, std::string(c.line) + "\n");
    EXPECT_FALSE(vartg_checkpoints.vartg_active) << c.line;
    EXPECT_TRUE(vartg_checkpoints.chk_steps.empty()) << c.line;
    EXPECT_EQ(flow_fields.u[0], before.u[0]) << c.line;
    EXPECT_EQ(flow_fields.s[0], before.s[0]) << c.line;
    EXPECT_EQ(stepping_state.t, t) << c.line;
    EXPECT_FALSE(std::filesystem::exists(dir.path / "varTG_restart.dat")) << c.line;
    EXPECT_EQ(RUN_OUTCOME_LINE(),
              "     Trelk ends with status 1: 1 command was not carried out: line 1 \"vartg -N 4\" (refused).")
        << c.line;
  }
}

}  // namespace trelk::test
