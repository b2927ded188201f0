// Particle restart files of Fourier runs: the particles' z, the mode count and the 21 complex
// arrays of the mode history after the ordinary blocks; save, load and a step equal to the
// uninterrupted step in a stepped run; files of another mode count, plane count or flag
// refused; damaged files refused or loaded, never more.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>

#include "app/cli_session.hpp"
#include "app/reset_records.hpp"
#include "fourier/fourier_particles.hpp"
#include "fourier/sef_out_fixture.hpp"
#include "output/tec_reader.hpp"
#include "particles/ptcl_restart.hpp"
#include "particles/ptcl_state_bits.hpp"

namespace trelk::test {

namespace {

namespace fs = std::filesystem;
using bytes_t = std::vector<unsigned char>;

// Every bit of the tracking state and of the mode history.
std::string fourier_state_bits() {
  std::string s = tracking_state_bits();
  const ptcl_vel_history_sef_t& h = ptcl_vel_history_sef;
  const auto put = [&](const mode_array& a) {
    raw(s, a.rows);
    raw(s, a.ncols());
    s.append(reinterpret_cast<const char*>(a.a.data()), a.a.size() * sizeof(cplx));
  };
  for (const auto* levels : {&h.u_hist, &h.v_hist, &h.w_hist})
    for (const mode_array& a : *levels) put(a);
  for (const mode_array* a : {&h.xi_rate_now, &h.eta_rate_now, &h.w_now, &h.xi_rate_mid, &h.eta_rate_mid, &h.w_mid,
                              &h.xi_rate_end, &h.eta_rate_end, &h.w_end})
    put(*a);
  return s;
}

std::int32_t i4_at(const bytes_t& b, std::size_t at) {
  std::int32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
void set_i4(bytes_t& b, std::size_t at, std::int32_t v) { std::memcpy(b.data() + at, &v, 4); }

// A written file's data, without its checksum trailer; the data written back end with a
// checksum that holds, so that the loader's other checks speak.
bytes_t file_data(const fs::path& p) {
  const bytes_t b = read_bytes(p);
  const std::string data = unsealed(std::string(b.begin(), b.end()));
  return {data.begin(), data.end()};
}

void write_bytes(const fs::path& p, const bytes_t& b) {
  const std::string file = sealed(std::string(b.begin(), b.end()));
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(file.data(), static_cast<std::streamsize>(file.size()));
}

std::string load(const fs::path& p) {
  return captured([&] { TRACK_RESTART_FILE_LOAD(p.string()); });
}
void save(const fs::path& p) {
  captured([&] { TRACK_RESTART_FILE_SAVE(p.string(), false); });
}

// The made-up Fourier state: the 2 x 1 rectangle [0, 2] x [0, 1] at N = 4 (32 elemental nodes,
// 28 nodes of each velocity component), `modes` modes, 4 planes, span 2, h = 10 dt = 0.1;
// three particles, one injector every second tracking step, and five tracking steps with a
// flow that changes from step to step in both modes (the fourth step injects, the last two
// move), so that every array holds data.
void under_way(std::int32_t modes) {
  sef_setup(mesh_rect(2, 1, 0.0, 2.0, 0.0, 1.0, {1, 2, 3, 4}), 4, modes, 4, 2.0);
  run_settings.dt = 0.01;
  ptcl_tracking_state_t& st = ptcl_tracking_state;
  st = ptcl_tracking_state_t{};
  st.tracking_active = true;
  st.inject_steps = 2;
  st.ptcl_xi = {-0.4, 0.3, 0.5};
  st.ptcl_eta = {-0.2, 0.4, 0.1};
  st.ptcl_zeta = {0.5, 1.5, 0.1};
  st.ptcl_elem = {1, 2, 2};
  st.ptcl_ID = {1, 2, 3};
  st.n_ptcls = 3;
  st.injection_active = true;
  st.n_injectors = 1;
  st.inj_xi = {0.2};
  st.inj_eta = {-0.3};
  st.inj_zeta = {1.2};
  st.inj_elem = {1};
  captured([] { TRACK_PARTICLES_INIT(); });
  for (int k = 0; k < 5; ++k) {
    set_u(1, [k](double, double y) { return cplx(0.3 + 0.05 * k * y, 0.0); });
    set_u(2, [k](double x, double) { return cplx(0.1 * x, 0.02 * k); });
    set_v(1, [](double x, double) { return cplx(0.1 * std::sin(x), 0.0); });
    set_v(2, [k](double, double) { return cplx(0.05 * k, -0.03); });
    set_w(1, [k](double, double) { return cplx(0.2 + 0.01 * k, 0.0); });
    set_w(2, [](double, double y) { return cplx(0.1, 0.1 * y); });
    captured([] { TRACK_STEP_SEF(); });
  }
  st.ptcl_save_seq = 7;
}

}  // namespace

// The bytes of a Fourier file: the header with the flag and the run's planes, ptcl_zeta after
// ptcl_eta, the plane blocks as zeros, the mode count, then the 21 arrays as (re, im) pairs in
// the order u4 v4 u3 v3 u2 v2 u1 v1, w4 to w1, the nine stage arrays; the length counted by
// hand for this mesh.
TEST(FourierParticleRestart, FileLayout) {
  under_way(2);
  const ptcl_tracking_state_t& st = ptcl_tracking_state;
  const ptcl_vel_history_sef_t& h = ptcl_vel_history_sef;
  const var_numbering_t& vn = var_numbering;
  ASSERT_EQ(mesh_data.Nelemental, 32);
  ASSERT_EQ(vn.u.Nglobal, 28);
  ASSERT_EQ(vn.w.Nglobal, 28);
  ASSERT_EQ(st.n_ptcls, 4);
  scratch_dir dir("sef_ptcl_layout");
  save(dir.path / "r.dat");
  const bytes_t b = file_data(dir.path / "r.dat");
  // 70 + 4 32 + 28 + 72 32 + 32 56 + 4 + 16 2 (4 84 + 9 32)
  EXPECT_EQ(PTCL_RESTART_FILE_BYTES(2, 4, 1, 32, 28, 28, 28, 2), 24294);
  ASSERT_EQ(b.size(), 24294u);
  const std::vector<std::int32_t> head{2, 32, 4, -1, 28, 28, 28, 4, 1, 7, -1, 2, 10, 2, 3};
  for (std::size_t k = 0; k < head.size(); ++k) EXPECT_EQ(i4_at(b, 10 + 4 * k), head[k]) << "word " << k;
  std::size_t at = 70;
  const auto expect = [&](const void* want, std::size_t n, const std::string& what) {
    ASSERT_LE(at + n, b.size()) << what;
    EXPECT_EQ(std::memcmp(b.data() + at, want, n), 0) << what;
    at += n;
  };
  for (const auto* v : {&st.ptcl_xi, &st.ptcl_eta, &st.ptcl_zeta}) expect(v->data(), 32, "particle coordinates");
  expect(st.ptcl_elem.data(), 16, "ptcl_elem");
  expect(st.ptcl_ID.data(), 16, "ptcl_ID");
  for (const auto* v : {&st.inj_xi, &st.inj_eta, &st.inj_zeta}) expect(v->data(), 8, "injector coordinates");
  expect(st.inj_elem.data(), 4, "inj_elem");
  const std::size_t planes = 72 * 32 + 32 * 56;
  EXPECT_TRUE(std::all_of(b.begin() + static_cast<std::ptrdiff_t>(at),
                          b.begin() + static_cast<std::ptrdiff_t>(at + planes), [](unsigned char c) { return c == 0; }));
  at += planes;
  EXPECT_EQ(i4_at(b, at), 2);
  at += 4;
  std::vector<const mode_array*> order;
  for (std::size_t l = 4; l-- > 0;) {
    order.push_back(&h.u_hist[l]);
    order.push_back(&h.v_hist[l]);
  }
  for (std::size_t l = 4; l-- > 0;) order.push_back(&h.w_hist[l]);
  for (const mode_array* a : {&h.xi_rate_now, &h.eta_rate_now, &h.w_now, &h.xi_rate_mid, &h.eta_rate_mid, &h.w_mid,
                              &h.xi_rate_end, &h.eta_rate_end, &h.w_end})
    order.push_back(a);
  for (std::size_t k = 0; k < order.size(); ++k) {
    ASSERT_EQ(order[k]->a.size(), 2u * (k < 12 ? 28u : 32u)) << k;
    expect(order[k]->a.data(), order[k]->a.size() * sizeof(cplx), "array " + std::to_string(k));
  }
  EXPECT_EQ(at, b.size());
  // The arrays carry data: levels differ, and the second mode's rates are complex.
  EXPECT_NE(h.u_hist[3].a, h.u_hist[2].a);
  const auto complex_column = [](const mode_array& a) {
    const auto c = a.col(2);
    return std::any_of(c.begin(), c.end(), [](cplx x) { return x.imag() != 0.0; });
  };
  EXPECT_TRUE(complex_column(h.xi_rate_mid));
  EXPECT_TRUE(complex_column(h.w_end));
}

// A Fourier run through the command loop: the forced channel with a spanwise mode and a mean
// w, particles seeded and stepped six times, saved. Stepping on three times gives the
// uninterrupted particles. A second, identical run saves the same bytes, re-seeds (a fresh,
// empty history), loads the file back (every bit of the state as saved, the header lines of a
// Fourier file, a second save byte for byte the first) and steps three times: the same
// particles and the same mode history, bit for bit.
TEST(FourierParticleRestart, SaveLoadStepEqualsUninterruptedStep) {
  const auto start = [](const scratch_dir& dir) {
    ASSERT_FALSE(start_forced_channel(dir, 3).stopped);
    session_lines_in(dir, "fourier -k 2\ninit\ntrack steps 1\ntrack seed 0.4\n");
    sef_mode_fields_t& F = sef_mode_fields;
    for (std::size_t l = 0; l < 4; ++l) {
      set_mode(F.u_modes[l], var_numbering.u, 2, [](double, double y) { return cplx(0.1, 0.05) * std::sin(PI * y); });
      set_mode(F.w_modes[l], var_numbering.w, 1, [](double, double y) { return cplx(0.2 * std::sin(PI * y), 0.0); });
    }
  };
  scratch_dir dir("sef_ptcl_restart");
  start(dir);
  session_lines_in(dir, "step 6\ntrack save -f a.dat\nstep 3\n");
  const std::string uninterrupted = fourier_state_bits();
  const ptcl_tracking_state_t& st = ptcl_tracking_state;
  ASSERT_GT(st.n_ptcls, 0);
  EXPECT_EQ(fourier_counts.Nfourier_modes, 3);
  // The particles moved along z, and the history holds the spanwise mode.
  EXPECT_TRUE(std::any_of(st.ptcl_zeta.begin(), st.ptcl_zeta.end(), [](double z) { return z != 0.0; }));
  EXPECT_NE(std::abs(ptcl_vel_history_sef.xi_rate_now(0, 2)) + std::abs(ptcl_vel_history_sef.u_hist[3](5, 2)), 0.0);
  RESET_ALL_RECORDS();

  scratch_dir dir2("sef_ptcl_restart2");
  start(dir2);
  session_lines_in(dir2, "step 6\ntrack save -f b.dat\n");
  const std::string saved = fourier_state_bits();
  EXPECT_EQ(file_data(dir2.path / "b.dat"), file_data(dir.path / "a.dat"));
  const std::vector<std::string> lines = session_lines_in(dir2, "track seed 0.3\ntrack load -f b.dat\n");
  EXPECT_EQ(fourier_state_bits(), saved);
  for (const char* l : {"         Number of Fourier planes (SE-Fourier 3D) = 6",
                        "         SE-Fourier 3D computation active? = YES",
                        "         Number of Fourier modes (SE-Fourier 3D) = 3"})
    EXPECT_TRUE(has_line(lines, l)) << l;
  session_lines_in(dir2, "track save -f c.dat\n");
  EXPECT_EQ(file_data(dir2.path / "c.dat"), file_data(dir2.path / "b.dat"));
  session_lines_in(dir2, "step 3\n");
  EXPECT_EQ(fourier_state_bits(), uninterrupted);
  RESET_ALL_RECORDS();
}

// Files a Fourier run refuses, each with its lines and the state kept to the bit: another mode
// count (a real file of three modes on the same planes), the flag of a run without the mode,
// another plane count, a file cut short in the mode history or running on after it.
TEST(FourierParticleRestart, RefusedFilesChangeNothing) {
  scratch_dir dir("sef_ptcl_refuse");
  under_way(3);
  save(dir.path / "three.dat");
  under_way(2);
  save(dir.path / "good.dat");
  const bytes_t good = file_data(dir.path / "good.dat");
  captured([] { TRACK_STEP_SEF(); });  // something to lose
  const fs::path c = dir.path / "c.dat";
  const auto mismatch = [](const std::string& name) {
    return "         ***** Error! Mismatch in \"" + name + "\" parameter between restart file and this simulation. *****";
  };
  const std::string ended = "     Error! End-of-file or end-of-record condition encountered in " + c.string() + ".";
  struct refusal_case {
    std::string what;
    bytes_t file;
    std::vector<std::string> lines;
  };
  const auto changed = [&](auto change) {
    bytes_t f = good;
    change(f);
    return f;
  };
  const std::vector<refusal_case> cases{
      {"three modes", file_data(dir.path / "three.dat"),
       {"         Number of Fourier modes (SE-Fourier 3D) = 3", mismatch("Nfourier_modes")}},
      {"no Fourier mode", changed([](bytes_t& f) { set_i4(f, 22, 0); }),
       {"         SE-Fourier 3D computation active? = NO ", mismatch("isFourier3D")}},
      {"six planes", changed([](bytes_t& f) { set_i4(f, 18, 6); }),
       {"         Number of Fourier planes (SE-Fourier 3D) = 6", mismatch("Nfourier_planes")}},
      {"cut in the mode history", changed([](bytes_t& f) { f.resize(f.size() - 17); }), {ended}},
      {"cut before the mode count", changed([](bytes_t& f) { f.resize(70 + 128 + 28 + 4096 + 2); }), {ended}},
      {"one byte more", changed([](bytes_t& f) { f.push_back(1); }),
       {"     Error! Particle restart file " + c.string() + " runs on after its last item: its counts ask for 24294 bytes."}},
  };
  const std::string before = fourier_state_bits();
  for (const refusal_case& rc : cases) {
    write_bytes(c, rc.file);
    const std::vector<std::string> lines = split_lines(load(c));
    EXPECT_EQ(fourier_state_bits(), before) << rc.what;
    for (const std::string& l : rc.lines) EXPECT_TRUE(has_line(lines, l)) << rc.what << ": " << l;
    EXPECT_FALSE(has_line(lines, "")) << rc.what;  // the storage was not touched
  }
}

// Ten thousand damaged copies of a Fourier file: cut anywhere, a bit flipped anywhere, the mode
// count, a header word or an element number replaced, bytes added. Each is refused with the
// state kept to the bit, or loaded and then stepped; loading the intact file afterwards gives
// back the same state.
TEST(FourierParticleRestart, DamagedFilesAreRefusedOrLoaded) {
  scratch_dir dir("sef_ptcl_fuzz");
  under_way(2);
  const fs::path name = dir.path / "f.dat", intact = dir.path / "good.dat";
  save(intact);
  const bytes_t good = file_data(intact);
  load(intact);
  const std::string before = fourier_state_bits();
  const std::size_t modes_at = good.size() - 4 - 16 * 2 * (4 * 84 + 9 * 32);
  ASSERT_EQ(i4_at(good, modes_at), 2);
  const std::size_t elem_at = 70 + 24 * 4, inj_elem_at = 70 + 32 * 4 + 24;
  std::mt19937 rng(53);
  const auto uniform = [&](std::int64_t lo, std::int64_t hi) {
    return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng);
  };
  const auto any_i4 = [&] {
    return static_cast<std::int32_t>(uniform(0, 1) == 0 ? uniform(-4, 8)
                                                         : uniform(std::numeric_limits<std::int32_t>::min(),
                                                                   std::numeric_limits<std::int32_t>::max()));
  };
  int loaded = 0, refused = 0;
  for (int n = 0; n < 10000; ++n) {
    bytes_t f = good;
    switch (n % 6) {
      case 0: f.resize(uz(uniform(0, static_cast<std::int64_t>(f.size()) - 1))); break;
      case 1: f[uz(uniform(0, static_cast<std::int64_t>(f.size()) - 1))] ^= static_cast<unsigned char>(1 << uniform(0, 7)); break;
      case 2: set_i4(f, modes_at, any_i4()); break;
      case 3: set_i4(f, uz(10 + 4 * uniform(0, 14)), any_i4()); break;
      case 4: set_i4(f, uniform(0, 1) == 0 ? elem_at + 4 * uz(uniform(0, 3)) : inj_elem_at, any_i4()); break;
      default:
        for (std::int64_t k = uniform(1, 16); k > 0; --k) f.push_back(static_cast<unsigned char>(uniform(0, 255)));
        break;
    }
    write_bytes(name, f);
    const std::vector<std::string> lines = split_lines(load(name));
    if (has_line(lines, "")) {
      ++loaded;
      captured([] { TRACK_STEP_SEF(); });
      load(intact);
    } else {
      ++refused;
    }
    if (fourier_state_bits() != before) {
      ADD_FAILURE() << "mutation " << n << " (kind " << n % 6 << ") left the state changed";
      break;
    }
  }
  EXPECT_GT(loaded, 100);
  EXPECT_GT(refused, 5000);
}

}  // namespace trelk::test
