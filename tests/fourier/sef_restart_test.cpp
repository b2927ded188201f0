#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "fourier/fourier_fixture.hpp"
#include "fourier/fourier_step.hpp"
#include "mesh/flow_fields.hpp"
#include "output/restart_fixture.hpp"
#include "output/field_vectors.hpp"
#include "output/restart_layout.hpp"
#include "state/loaded_fields.hpp"
#include "state/stepping_state.hpp"

namespace trelk::test {

namespace {

namespace fs = std::filesystem;

// Walls with the velocity held at zero, an insulated scalar.
const std::string box = "gvar_rkv 10\nbtag 1 vel 1 0 0 0\nbtag 2 vel 1 0 0 0\nbtag 3 vel 1 0 0 0\nbtag 4 vel 1 0 0 0\n"
                        "btag 1 s 2 0\nbtag 2 s 2 0\nbtag 3 s 2 0\nbtag 4 s 2 0\n";

fourier_run start_box(const scratch_dir& dir, int N, int nx, std::int32_t modes, bool prepare = true,
                      const std::string& extra = "") {
  return start_fourier(dir, fourier_cfg(N, box + extra), mesh_rect(nx, nx, 0.0, 1.0, 0.0, 1.0, {1, 2, 3, 4}), modes, 2.0,
                       prepare, [] { run_settings.dt = 0.01; });
}

// Every array the restart file holds: u, v, w, s at levels 0..2 and p.
std::vector<mode_array*> stored_arrays() {
  sef_mode_fields_t& m = sef_mode_fields;
  std::vector<mode_array*> a;
  for (auto* v : {&m.u_modes, &m.v_modes, &m.w_modes, &m.s_modes})
    for (std::size_t L = 0; L < 3; ++L)
      if ((*v)[L].exists) a.push_back(&(*v)[L]);
  a.push_back(&m.p_modes);
  return a;
}

void fill_modes(std::uint32_t seed, double amplitude) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> d(-amplitude, amplitude);
  for (mode_array* a : stored_arrays())
    for (cplx& c : a->a) c = {d(gen), d(gen)};
  // The walls hold the velocity at zero.
  sef_mode_fields_t& m = sef_mode_fields;
  const var_numbering_t& vn = var_numbering;
  for (auto [levels, vm] : {std::pair{&m.u_modes, &vn.u}, std::pair{&m.v_modes, &vn.v}, std::pair{&m.w_modes, &vn.w}})
    for (mode_array& a : *levels)
      for (std::int32_t k = a.first; k <= a.last; ++k)
        for (std::int32_t g = vm->nfree; g < vm->nbg; ++g) a(g, k) = 0.0;
}

bool same_modes(const sef_mode_fields_t& s) {
  sef_mode_fields_t& m = sef_mode_fields;
  bool ok = m.p_modes.a.size() == s.p_modes.a.size() &&
            std::memcmp(m.p_modes.a.data(), s.p_modes.a.data(), m.p_modes.a.size() * sizeof(cplx)) == 0;
  for (auto v : {&sef_mode_fields_t::u_modes, &sef_mode_fields_t::v_modes, &sef_mode_fields_t::w_modes,
                 &sef_mode_fields_t::s_modes})
    for (std::size_t L = 0; L < 4; ++L) {
      const auto &x = (m.*v)[L].a, &y = (s.*v)[L].a;
      ok = ok && x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(cplx)) == 0;
    }
  return ok;
}
// Levels 0..2 and the pressure only (level 3 is the step's scratch).
bool same_stored(const sef_mode_fields_t& s) {
  sef_mode_fields_t c = s;
  sef_mode_fields_t& m = sef_mode_fields;
  for (auto v : {&sef_mode_fields_t::u_modes, &sef_mode_fields_t::v_modes, &sef_mode_fields_t::w_modes,
                 &sef_mode_fields_t::s_modes})
    (c.*v)[3] = (m.*v)[3];
  return same_modes(c);
}

struct io_result {
  bool ok = false;
  std::int32_t status = 99;
  std::string out;
};
io_result save(const std::string& file, bool coords = false) {
  io_result r;
  stdout_capture cap;
  r.ok = TRY_SAVE_NEW(file, false, 0, coords);
  r.out = cap.take();
  return r;
}
io_result load(const std::string& file, bool use_mesh = false, bool replace = true) {
  io_result r;
  stdout_capture cap;
  r.ok = TRY_LOAD_NEW(file, -1, 1.0, replace, use_mesh, r.status);
  r.out = cap.take();
  return r;
}

std::int32_t int_at(const std::string& b, std::size_t at) {
  std::int32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

}  // namespace

// A save writes every mode of every variable and stored level as its own complex record, the
// plane count as parameter 5; loading it back restores them bit for bit, and stepping on from
// the loaded file equals stepping on from the state that was saved. The Semtex dump is refused.
TEST(FourierRestart, RoundTripIsExactAndSteppingOnAgrees) {
  scratch_dir dir("fourier_restart_trip");
  const std::string file = (dir.path / "ff.dat").string();
  const fourier_run r = start_box(dir, 4, 2, 3);
  ASSERT_FALSE(r.stopped) << r.setup.output << r.output;
  ASSERT_TRUE(model_switches.isScalar);
  fill_modes(7, 0.1);
  step(2);
  stepping_state.t = 0.75;
  const io_result s = save(file);
  ASSERT_TRUE(s.ok) << s.out;
  EXPECT_TRUE(has_text(s.out, "     Computation contains variables u, v, w, p, s.\n")) << s.out;
  EXPECT_TRUE(has_text(s.out, "     Fourier modes saved (span 2): give \"FOURIER\" with the same span again before "
                              "loading this file.\n"))
      << s.out;

  // 13 records of u, v, w, s (three levels) and p per mode, 16 bytes a value, 64 nodes.
  const std::string bytes = dir.read("ff.dat");
  const std::int64_t ne = mesh_data.Nelemental;
  ASSERT_EQ(ne, 64);
  EXPECT_EQ(static_cast<std::int64_t>(bytes.size()), 98 + 13 * 3 * (24 + 16 * ne));
  EXPECT_EQ(int_at(bytes, 10), 6 + 13 * 3);
  EXPECT_EQ(int_at(bytes, 94), fourier_counts.Nz_planes);
  EXPECT_EQ(fourier_counts.Nz_planes, 6);
  // The first record: s, complex, level 3, mode 1; the fourth s at level 2, mode 1; the tenth p.
  const auto head = [&](std::size_t rec) {
    const std::size_t at = 98 + rec * static_cast<std::size_t>(24 + 16 * ne);
    return std::vector<std::int32_t>{int_at(bytes, at + 4), int_at(bytes, at + 8), int_at(bytes, at + 12),
                                     int_at(bytes, at + 16), int_at(bytes, at + 20)};
  };
  EXPECT_EQ(head(0), (std::vector<std::int32_t>{4, 2, 3, 1, 64}));
  EXPECT_EQ(head(2), (std::vector<std::int32_t>{4, 2, 3, 3, 64}));
  EXPECT_EQ(head(3), (std::vector<std::int32_t>{4, 2, 2, 1, 64}));
  EXPECT_EQ(head(9), (std::vector<std::int32_t>{3, 2, 3, 1, 64}));
  EXPECT_EQ(head(38), (std::vector<std::int32_t>{2, 2, 1, 3, 64}));
  // Value j of a record is the mode at the global node of element node j.
  {
    const std::size_t at = 98 + 12 * static_cast<std::size_t>(24 + 16 * ne) + 24;  // u, level 3, mode 1
    for (std::size_t j = 0; j < static_cast<std::size_t>(ne); ++j) {
      cplx v;
      std::memcpy(&v, bytes.data() + at + 16 * j, 16);
      ASSERT_EQ(v, sef_mode_fields.u_modes[0](var_numbering.u.gmap[j] - 1, 1)) << j;
    }
  }

  const sef_mode_fields_t saved = sef_mode_fields;
  step(3);
  const sef_mode_fields_t stepped = sef_mode_fields;
  const double t_stepped = stepping_state.t;
  fill_modes(8, 0.3);
  stepping_state.t = 9.0;
  const io_result l = load(file);
  ASSERT_TRUE(l.ok) << l.out;
  EXPECT_EQ(stepping_state.t, 0.75);
  EXPECT_TRUE(same_stored(saved));
  step(3);
  EXPECT_EQ(stepping_state.t, t_stepped);
  EXPECT_TRUE(same_stored(stepped));

  // Loaded before init, then init: the loaded levels are kept as they are.
  {
    const fourier_run f = start_box(dir, 4, 2, 3, false);
    ASSERT_FALSE(f.stopped) << f.output;
    const std::string b = run_commands(dir.path, "load -f ff.dat\n");
    EXPECT_TRUE(has_text(b, "Field 1 (parameter): Setting time t = 0.75\n")) << b;
    EXPECT_TRUE(base_flow_loaded);
    stdout_capture cap;
    INIT_FOR_STEPPING();
    EXPECT_TRUE(has_text(cap.take(), "     Using loaded global velocity vectors...\n"));
    EXPECT_TRUE(same_stored(saved));
  }

  // The Semtex dump holds one plane of a two-dimensional flow.
  stepping_state.solution_initialized = true;
  const std::string out = run_commands(dir.path, "save -v -f dump.dat\n");
  EXPECT_TRUE(has_text(out, "     Error: the Semtex dump (\"-v\") holds one plane of a two-dimensional flow; it is not "
                            "available in a spectral-element-Fourier run - \"SAVE\" not actioned.\n"))
      << out;
  EXPECT_FALSE(fs::exists(dir.path / "dump_semtex_ascii.dat"));
}

namespace {

// Mode k of each variable: polynomials of degree 3 in x and y with coefficients of the mode,
// the variable and the part, held exactly by elements of N >= 4.
cplx poly(std::int32_t which, std::int32_t level, std::int32_t k, double x, double y) {
  const double a = 0.3 * which + 0.1 * level + 0.7 * k;
  return {1.0 + a * x * x * y - 0.5 * y * y * y + a, a * x * y - x * x * x + 0.25 * k * y};
}

void fill_poly() {
  const std::array<std::int32_t, 4> vars = {RESTART_VAR_U, RESTART_VAR_V, RESTART_VAR_W, RESTART_VAR_S};
  sef_mode_fields_t& m = sef_mode_fields;
  const std::array<std::array<mode_array, 4>*, 4> arrays = {&m.u_modes, &m.v_modes, &m.w_modes, &m.s_modes};
  const auto fill = [](mode_array& a, const var_map& vm, std::int32_t which, std::int32_t level) {
    for (std::int64_t g = 0; g < a.rows; ++g) {
      const std::size_t el = uz(vm.gmap_inv[uz(g)] - 1);
      for (std::int32_t k = a.first; k <= a.last; ++k)
        a(g, k) = poly(which, level, k, geometry.node_x[el], geometry.node_y[el]);
    }
  };
  for (std::size_t c = 0; c < 4; ++c)
    for (std::int32_t level = 1; level <= 3; ++level)
      fill((*arrays[c])[uz(3 - level)], record_numbering(vars[c]), vars[c], level);
  fill(m.p_modes, var_numbering.p, RESTART_VAR_P, 3);
}

// The largest |mode - poly| over the stored arrays, with `absent` modes expected zero.
double poly_error(std::int32_t first_absent) {
  const std::array<std::int32_t, 4> vars = {RESTART_VAR_U, RESTART_VAR_V, RESTART_VAR_W, RESTART_VAR_S};
  sef_mode_fields_t& m = sef_mode_fields;
  const std::array<std::array<mode_array, 4>*, 4> arrays = {&m.u_modes, &m.v_modes, &m.w_modes, &m.s_modes};
  double e = 0.0;
  const auto check = [&](const mode_array& a, const var_map& vm, std::int32_t which, std::int32_t level) {
    for (std::int64_t g = 0; g < a.rows; ++g) {
      const std::size_t el = uz(vm.gmap_inv[uz(g)] - 1);
      for (std::int32_t k = a.first; k <= a.last; ++k) {
        const cplx want = k >= first_absent ? cplx(0.0) : poly(which, level, k, geometry.node_x[el], geometry.node_y[el]);
        e = std::max(e, std::abs(a(g, k) - want));
      }
    }
  };
  for (std::size_t c = 0; c < 4; ++c)
    for (std::int32_t level = 1; level <= 3; ++level)
      check((*arrays[c])[uz(3 - level)], record_numbering(vars[c]), vars[c], level);
  check(m.p_modes, var_numbering.p, RESTART_VAR_P, 3);
  return e;
}

}  // namespace

// Loading onto another discretisation: each mode's real and imaginary parts are reinterpolated,
// exactly for fields the saved elements hold (cubics on N = 4); onto more modes the modes the
// file lacks are zero, onto fewer the extra ones are dropped with one warning.
TEST(FourierRestart, OtherDegreeMeshAndModeCount) {
  scratch_dir dir("fourier_restart_other");
  const std::string file = (dir.path / "ff.dat").string();
  {
    const fourier_run r = start_box(dir, 4, 2, 3);
    ASSERT_FALSE(r.stopped) << r.output;
    fill_poly();
    ASSERT_LT(poly_error(99), 1e-15);
    ASSERT_TRUE(save(file, true).ok);
  }
  struct target {
    const char* what;
    int N, nx;
    std::int32_t modes;
    bool use_mesh;
    std::string message;
    std::int32_t first_absent;
  };
  const target cases[] = {
      {"same", 4, 2, 3, false, "Nodes per element side N match current mesh", 99},
      {"N = 7", 7, 2, 3, false, "data fields will be interpolated from N = 4 to N = 7.", 99},
      {"refined mesh, N = 5", 5, 3, 3, true, "       Reinterpolating 2D data onto new physical mesh...", 99},
      {"five modes", 6, 2, 5, false, "Mismatch in nodes per element side", 4},
      {"two modes", 4, 2, 2, false,
       "     Warning: the restart file holds Fourier modes up to 3; this run keeps 2, so the modes above 2 are dropped.\n",
       99},
  };
  for (const target& c : cases) {
    const fourier_run r = start_box(dir, c.N, c.nx, c.modes);
    ASSERT_FALSE(r.stopped) << r.output;
    fill_modes(3, 5.0);
    const io_result l = load(file, c.use_mesh);
    ASSERT_TRUE(l.ok) << c.what << l.out;
    EXPECT_TRUE(has_text(l.out, c.message)) << c.what << l.out;
    EXPECT_EQ(has_text(l.out, "Warning"), c.modes < 3) << c.what;
    const double e = poly_error(c.first_absent);
    std::printf("  %-20s largest error %.2e\n", c.what, e);
    EXPECT_LT(e, 1e-12) << c.what;
  }
}

// A two-dimensional restart file fills the mean mode (the real parts; w, which it lacks, and the
// other modes are zero); a file of modes is refused in a two-dimensional run with nothing changed.
TEST(FourierRestart, TwoDimensionalFilesAndRuns) {
  scratch_dir dir("fourier_restart_2d");
  const std::string plane = (dir.path / "plane.dat").string(), modes = (dir.path / "modes.dat").string();
  setup_rect(dir, 2, 2, 4);
  ALLOC_FLOW_VECTORS();
  fill_random(5);
  // The plane's values by element node (the two runs number their global nodes differently).
  const auto elemental = [](const std::vector<double>& v, const var_map& vm) {
    std::vector<double> e(vm.gmap.size());
    for (std::size_t j = 0; j < e.size(); ++j) e[j] = v[uz(vm.gmap[j] - 1)];
    return e;
  };
  std::array<std::vector<double>, 3> pu, pv;
  for (std::size_t L = 0; L < 3; ++L) {
    pu[L] = elemental(flow_fields.u[L], var_numbering.u);
    pv[L] = elemental(flow_fields.v[L], var_numbering.v);
  }
  const std::vector<double> pp = elemental(flow_fields.p, var_numbering.p);
  ASSERT_TRUE(save(plane).ok);

  const fourier_run r = start_box(dir, 4, 2, 3);
  ASSERT_FALSE(r.stopped) << r.output;
  fill_modes(11, 1.0);
  const io_result l = load(plane);
  ASSERT_TRUE(l.ok) << l.out;
  sef_mode_fields_t& m = sef_mode_fields;
  double worst = 0.0;
  const auto expect_plane = [&](const mode_array& a, const var_map& vm, const std::vector<double>* plane_values) {
    for (std::size_t j = 0; j < vm.gmap.size(); ++j)
      for (std::int32_t k = a.first; k <= a.last; ++k) {
        const double want = k == 1 && plane_values != nullptr ? (*plane_values)[j] : 0.0;
        worst = std::max(worst, std::abs(a(vm.gmap[j] - 1, k) - cplx(want, 0.0)));
      }
  };
  for (std::size_t L = 0; L < 3; ++L) {
    expect_plane(m.u_modes[L], var_numbering.u, &pu[L]);
    expect_plane(m.v_modes[L], var_numbering.v, &pv[L]);
    expect_plane(m.w_modes[L], var_numbering.w, nullptr);
  }
  expect_plane(m.p_modes, var_numbering.p, &pp);
  EXPECT_EQ(worst, 0.0);
  ASSERT_TRUE(save(modes).ok);

  // Back in a two-dimensional run: refused, nothing changed.
  setup_rect(dir, 2, 2, 4);
  ALLOC_FLOW_VECTORS();
  fill_random(6);
  const flow_snapshot s = take_snapshot();
  const io_result x = load(modes);
  EXPECT_FALSE(x.ok);
  EXPECT_EQ(x.status, -5);
  EXPECT_TRUE(has_text(x.out, "     Error! File " + modes +
                                  " holds the Fourier modes of a spectral-element-Fourier run (6 planes, modes up to 3); "
                                  "this run is two-dimensional. File load aborted.\n"))
      << x.out;
  EXPECT_TRUE(unchanged(s));
}

// Damaged mode records: a mode below 1 or a real record of another mode, a plane count below 1,
// each refused with the modes unchanged; then 10,000 randomly damaged files, each loaded or refused
// with nothing changed, none crashing (the sanitizer build runs this too).
TEST(FourierRestart, DamagedAndFuzzedFilesAreRefusedOrLoaded) {
  scratch_dir dir("fourier_restart_fuzz");
  const std::string file = (dir.path / "f.dat").string();
  const fourier_run r = start_box(dir, 3, 2, 2);
  ASSERT_FALSE(r.stopped) << r.output;
  fill_modes(9, 1.0);
  const std::int64_t ne = mesh_data.Nelemental;
  std::vector<double> pairs(uz(2 * ne), 0.5), reals(uz(ne), 0.5);
  const auto params = [](raw_file f, std::int32_t planes) {
    return f.param_d(0, 1.0).param_d(1, 0.01).param_d(2, 10.0).param_i(3, mesh_data.Nelem).param_i(4, mesh_data.Nqdpts)
        .param_i(5, planes);
  };
  struct damaged {
    const char* what;
    raw_file f;
    std::int32_t status;
    std::string message;
  };
  const damaged cases[] = {
      {"mode 0", params(restart_head(7), 4).field(0, 2, 3, 0, pairs), -7,
       "     Error! Invalid \"mode\" parameter = 0 in CMPLX64 data field 1.\n"},
      {"negative mode", params(restart_head(8), 4).field(0, 2, 3, 1, pairs).field(1, 2, 3, -3, pairs), -7,
       "     Error! Invalid \"mode\" parameter = -3 in CMPLX64 data field 2.\n"},
      {"real record of mode 2", params(restart_head(7), 4).field(0, 0, 3, 2, reals), -7,
       "     Error! Invalid \"mode\" parameter = 2 in REAL64 data field 1.\n"},
      {"no planes", params(restart_head(7), 0).field(0, 2, 3, 1, pairs), -4,
       "     Error! The restart file's number of Fourier planes (0) is not positive. File load aborted.\n"},
  };
  for (const damaged& c : cases) {
    dir.write("f.dat", c.f.bytes);
    const sef_mode_fields_t before = sef_mode_fields;
    const io_result l = load(file);
    EXPECT_FALSE(l.ok) << c.what;
    EXPECT_EQ(l.status, c.status) << c.what;
    EXPECT_TRUE(has_text(l.out, c.message)) << c.what << l.out;
    EXPECT_TRUE(same_modes(before)) << c.what;
  }

  ASSERT_TRUE(save(file, true).ok);
  const std::string good = dir.read("f.dat");
  std::vector<std::size_t> header_at;  // the int32 items of the parameter and field headers
  for (std::size_t i = 14; i < 98; i += i < 62 ? 16 : 12) {
    header_at.insert(header_at.end(), {i, i + 4});
    if (i >= 62) header_at.push_back(i + 8);
  }
  for (std::size_t at = 98; at + 24 <= good.size();) {
    for (std::size_t q = 0; q < 6; ++q) header_at.push_back(at + 4 * q);
    at += 24 + static_cast<std::size_t>(int_at(good, at + 20)) * (int_at(good, at + 8) == 2 ? 16 : 8);
  }
  ASSERT_EQ(header_at.size(), 15 + 6 * (13 * 2 + 2));
  std::mt19937 gen(20261227);
  const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(gen); };
  const std::int32_t specials[] = {0, 1, -1, 2, 3, 4, 5, 7, 8, -2, static_cast<std::int32_t>(ne),
                                   static_cast<std::int32_t>(ne) + 1, 2147483647, -2147483647 - 1};
  const sef_mode_fields_t before = sef_mode_fields;
  const double t0 = stepping_state.t, dt0 = run_settings.dt;
  const bool initialized = stepping_state.solution_initialized;
  std::map<std::int32_t, int> refused;
  int accepted = 0;
  const int trials = 10000;
  {
    stdout_capture quiet;
    for (int trial = 0; trial < trials; ++trial) {
      std::string b = good;
      mutate_restart(b, header_at, specials, gen);
      fs::remove(file);
      dir.write("f.dat", b);
      std::int32_t status = 0;
      const bool ok = TRY_LOAD_NEW(file, -1, 1.0, pick(2) == 0, pick(8) == 0, status);
      if (ok) {
        ++accepted;
        for (mode_array* a : stored_arrays()) ASSERT_EQ(a->a.size(), uz(a->rows * a->ncols()));
        sef_mode_fields = before;
        stepping_state.t = t0;
        run_settings.dt = dt0;
        stepping_state.solution_initialized = initialized;
      } else {
        ++refused[status];
        ASSERT_TRUE(same_modes(before)) << "trial " << trial;
        ASSERT_EQ(stepping_state.t, t0);
        ASSERT_EQ(run_settings.dt, dt0);
      }
    }
    quiet.take();
  }
  std::printf("%d fuzzed Fourier restart files: %d loaded, refused by status:", trials, accepted);
  for (const auto& [st, n] : refused) std::printf(" %d:%d", st, n);
  std::printf("\n");
  EXPECT_GT(accepted, 100);
  EXPECT_GE(refused.size(), 5u);
}

}  // namespace trelk::test
