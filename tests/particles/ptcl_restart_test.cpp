#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "app/reset_records.hpp"
#include "base/checksum.hpp"
#include "base/run_outcome.hpp"
#include "output/tec_reader.hpp"
#include "particles/ptcl_fixture.hpp"
#include "particles/ptcl_restart.hpp"
#include "particles/ptcl_search.hpp"
#include "particles/ptcl_state_bits.hpp"
#include "state/stepping_state.hpp"

namespace trelk::test {

namespace {

using bytes_t = std::vector<unsigned char>;

// The run: a 3 x 2 rectangle [0, 3] x [0, 1] at N = 4 (96 elemental nodes, 70 velocity nodes),
// or the unit box of 2 x 2 x 2 hexahedra at N = 3 (216 elemental, 125 velocity nodes); a
// 2 x 1 rectangle [0, 3] x [0, 1] at N = 3 for the fuzz. Tracking on, the solution marked initialised.
void set_up(const scratch_dir& dir, bool three_d, bool small = false, int N = 4) {
  isKeyboardInput = false;
  const std::string mesh = three_d ? mesh_box(2, 2, 2, {0, 1, 0, 1, 0, 1}, {1, 1, 1, 1, 1, 1})
                           : small ? mesh_rect(2, 1, 0, 3, 0, 1, {1, 1, 1, 1})
                                   : mesh_rect(3, 2, 0, 3, 0, 1, {1, 1, 1, 1});
  ASSERT_TRUE(start_tracking(dir, mesh, three_d || small ? 3 : N, three_d ? 0.05 : 0.1, 2));
  stepping_state.solution_initialized = true;
}

// The k-th frozen flow of a sequence, so that every tracking step sees a new velocity level.
void flow_at(int k) {
  set_flow([k](double x, double y, double) { return 0.6 + 0.1 * k * y + 0.2 * std::sin(x); },
           [k](double x, double, double z) { return 0.1 * std::cos(x) - 0.02 * k + 0.05 * z; },
           [k](double x, double y, double) { return 0.03 * k - 0.1 * x * y; });
}

// Tracking steps with the flows from k on; their output is dropped.
void steps(int from, int count) {
  for (int k = from; k < from + count; ++k) {
    flow_at(k);
    track_step();
  }
}

// Injectors at the points (inj_zeta 0.25 in 2-D, where it is the unused third number).
void add_injectors(const std::vector<std::array<double, 3>>& points) {
  ptcl_tracking_state_t& st = ptcl_tracking_state;
  const bool three_d = mesh_data.Ndimension == 3;
  for (const auto& p : points) {
    std::array<double, 3> para{};
    const std::int32_t e = locate(p, para);
    ASSERT_GE(e, 1);
    st.inj_elem.push_back(e);
    st.inj_xi.push_back(para[0]);
    st.inj_eta.push_back(para[1]);
    st.inj_zeta.push_back(three_d ? para[2] : 0.25);
  }
  st.n_injectors = static_cast<std::int32_t>(points.size());
  st.injection_active = !points.empty();
}

const std::vector<std::array<double, 3>> points_2d{{0.3, 0.4, 0}, {1.7, 0.2, 0}, {2.2, 0.8, 0}};
const std::vector<std::array<double, 3>> points_3d{{0.2, 0.3, 0.4}, {0.7, 0.6, 0.2}, {0.4, 0.8, 0.7}};
const std::vector<std::array<double, 3>> inj_2d{{0.1, 0.5, 0}, {0.9, 0.1, 0}};
const std::vector<std::array<double, 3>> inj_3d{{0.1, 0.5, 0.5}, {0.6, 0.1, 0.3}};

// Tracking under way: particles and injectors as asked, the history filled and two moving
// steps taken (the first of them injects), so that every array of the file holds data.
void under_way(bool three_d, bool particles, bool injectors) {
  if (particles) {
    ASSERT_TRUE(place(three_d ? points_3d : points_2d));
  }
  if (injectors) add_injectors(three_d ? inj_3d : inj_2d);
  {
    stdout_capture cap;
    TRACK_PARTICLES_INIT();
  }
  steps(0, 5);
  ptcl_tracking_state.ptcl_save_seq = 7;
}

std::string load(const std::string& name) {
  stdout_capture cap;
  TRACK_RESTART_FILE_LOAD(name);
  return cap.take();
}

// A load as a command of the run: what it printed, and whether the run's record holds it as
// the one command whose file was not read.
struct counted_load {
  std::string out;
  bool not_read = false;
};
counted_load load_as_command(const std::string& name) {
  run_outcome = run_outcome_t{};
  BEGIN_COMMAND("line 1", "track load -f " + name);
  counted_load r{load(name)};
  END_COMMAND();
  r.not_read = run_outcome.Nnot_carried_out == 1 && run_outcome.first.at(0).why == not_carried_out::file_not_read;
  return r;
}

void save(const std::string& name, bool sequenced = false) {
  stdout_capture cap;
  TRACK_RESTART_FILE_SAVE(name, sequenced);
}

std::int32_t i4_at(const bytes_t& b, std::size_t at) {
  std::int32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
void set_i4(bytes_t& b, std::size_t at, std::int32_t v) { std::memcpy(b.data() + at, &v, 4); }

// A written file's data, without its checksum trailer; the data written back end with a
// checksum that holds, so that the loader's other checks speak.
bytes_t file_data(const std::filesystem::path& p) {
  const bytes_t b = read_bytes(p);
  const std::string data = unsealed(std::string(b.begin(), b.end()));
  return {data.begin(), data.end()};
}

void write_bytes(const std::filesystem::path& p, const bytes_t& b) {
  const std::string file = sealed(std::string(b.begin(), b.end()));
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(file.data(), static_cast<std::streamsize>(file.size()));
}

// Reads the file's items in the documented order and compares each with the state.
struct file_reader {
  const bytes_t& b;
  std::size_t at = 70;
  template <typename T>
  void expect(const std::vector<T>& want, std::size_t n, const char* what) {
    ASSERT_LE(at + n * sizeof(T), b.size()) << what;
    std::vector<T> got(n);
    if (n > 0) std::memcpy(got.data(), b.data() + at, n * sizeof(T));
    at += n * sizeof(T);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin())) << what;
  }
};

}  // namespace

// The length formula, checked against sizes counted by hand for the two meshes of these tests.
TEST(ParticleRestart, FileLengthFormula) {
  EXPECT_EQ(PTCL_RESTART_FILE_BYTES(2, 3, 2, 96, 70, 70, 70), 70 + 3 * 24 + 2 * 28 + 96 * 72 + 140 * 32);
  EXPECT_EQ(PTCL_RESTART_FILE_BYTES(2, 3, 2, 96, 70, 70, 70), 11590);
  EXPECT_EQ(PTCL_RESTART_FILE_BYTES(2, 0, 0, 96, 70, 70, 0), 11462);
  EXPECT_EQ(PTCL_RESTART_FILE_BYTES(3, 3, 2, 216, 125, 125, 125), 27774);
  EXPECT_EQ(PTCL_RESTART_FILE_BYTES(3, 0, 0, 216, 125, 125, 125), 27622);
}

// The bytes of the file in 2-D and 3-D, with and without particles and injectors: the header
// words, then every block in its order (no ptcl_zeta and no w history in 2-D, but inj_zeta and
// all nine stage arrays), the history newest first, and the length of the formula.
TEST(ParticleRestart, FileLayout) {
  struct layout_case {
    bool three_d, particles, injectors;
  };
  for (const layout_case c : std::vector<layout_case>{
           {false, true, true}, {false, true, false}, {false, false, true}, {false, false, false}, {true, true, true},
           {true, false, false}}) {
    const std::string what = std::string(c.three_d ? "3-D" : "2-D") + (c.particles ? " P" : "") +
                             (c.injectors ? " M" : "");
    scratch_dir dir("ptcl_layout");
    set_up(dir, c.three_d);
    under_way(c.three_d, c.particles, c.injectors);
    const ptcl_tracking_state_t& st = ptcl_tracking_state;
    const ptcl_vel_history_t& h = ptcl_vel_history;
    const var_numbering_t& vn = var_numbering;
    ASSERT_EQ(mesh_data.Nelemental, c.three_d ? 216 : 96);
    ASSERT_EQ(vn.u.Nglobal, c.three_d ? 125 : 70);
    // Two moving steps: the injection of the first adds a particle at every injector.
    const std::int64_t P = (c.particles ? 3 : 0) + (c.injectors ? 2 : 0), M = c.injectors ? 2 : 0;
    ASSERT_EQ(st.n_ptcls, P) << what;
    save((dir.path / "r.dat").string());
    const bytes_t b = file_data(dir.path / "r.dat");
    const int d = c.three_d ? 3 : 2;
    EXPECT_EQ(static_cast<std::int64_t>(b.size()),
              PTCL_RESTART_FILE_BYTES(d, P, M, mesh_data.Nelemental, vn.u.Nglobal, vn.v.Nglobal, vn.w.Nglobal))
        << what;
    ASSERT_GE(b.size(), 70u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 10), "#!TPTCL001");
    const std::vector<std::int32_t> head{d, static_cast<std::int32_t>(mesh_data.Nelemental), 1, 0, vn.u.Nglobal,
                                         vn.v.Nglobal, vn.w.Nglobal, static_cast<std::int32_t>(P),
                                         static_cast<std::int32_t>(M), 7, c.injectors ? -1 : 0,
                                         st.tracks_since_injection, 2, 5, 3};
    for (std::size_t k = 0; k < head.size(); ++k) EXPECT_EQ(i4_at(b, 10 + 4 * k), head[k]) << what << " word " << k;
    file_reader r{b};
    const std::size_t p = uz(P), m = uz(M), ne = uz(mesh_data.Nelemental);
    if (P > 0) {
      r.expect(st.ptcl_xi, p, "ptcl_xi");
      r.expect(st.ptcl_eta, p, "ptcl_eta");
      if (c.three_d) r.expect(st.ptcl_zeta, p, "ptcl_zeta");
      r.expect(st.ptcl_elem, p, "ptcl_elem");
      r.expect(st.ptcl_ID, p, "ptcl_ID");
    }
    if (M > 0) {
      r.expect(st.inj_xi, m, "inj_xi");
      r.expect(st.inj_eta, m, "inj_eta");
      r.expect(st.inj_zeta, m, "inj_zeta");
      r.expect(st.inj_elem, m, "inj_elem");
    }
    for (const auto* a : {&h.vxi_start, &h.veta_start, &h.vzeta_start, &h.vxi_mid, &h.veta_mid, &h.vzeta_mid,
                          &h.vxi_end, &h.veta_end, &h.vzeta_end})
      r.expect(*a, ne, "stage");
    for (std::size_t l = 4; l-- > 0;) r.expect(h.u_hist[l], uz(vn.u.Nglobal), "u_hist");
    for (std::size_t l = 4; l-- > 0;) r.expect(h.v_hist[l], uz(vn.v.Nglobal), "v_hist");
    if (c.three_d)
      for (std::size_t l = 4; l-- > 0;) r.expect(h.w_hist[l], uz(vn.w.Nglobal), "w_hist");
    EXPECT_EQ(r.at, b.size()) << what;
    // The stage arrays carry the moving steps' rates; in 2-D the zeta ones are zero.
    const auto zero = [](const std::vector<double>& v) {
      return std::all_of(v.begin(), v.end(), [](double x) { return x == 0.0; });
    };
    EXPECT_FALSE(zero(h.vxi_mid)) << what;
    EXPECT_EQ(zero(h.vzeta_end), !c.three_d) << what;
    EXPECT_NE(h.u_hist[3], h.u_hist[2]) << what;
    RESET_ALL_RECORDS();
  }
}

// Save, disturb (a new seeding, another steps_per_track, steps since the last tracking step
// above it), load: every array comes back bit for bit, steps_since_track is clamped to the
// loaded steps_per_track, a second save gives the same bytes, and the following steps move the
// particles bit-identically to the steps taken straight after the save.
TEST(ParticleRestart, RoundTripRestoresStateAndTrajectories) {
  for (const bool three_d : {false, true}) {
    scratch_dir dir("ptcl_roundtrip");
    set_up(dir, three_d);
    under_way(three_d, true, true);
    session_lines_in(dir, "track save -f a.dat\n");
    const std::string saved = tracking_state_bits();
    steps(5, 3);
    const std::string after_steps = tracking_state_bits();
    ASSERT_NE(after_steps, saved);
    session_lines_in(dir, "track seed 0.25\ntrack steps 7\n");
    stepping_state.steps_since_track = 6;
    const std::vector<std::string> out = session_lines_in(dir, "track load -x -F a.dat\n");
    EXPECT_EQ(tracking_state_bits(), saved) << three_d;
    EXPECT_EQ(stepping_state.steps_since_track, 2);
    stepping_state.steps_since_track = 0;
    EXPECT_TRUE(has_line(out, "       Trelk particle transport restart file version 1 detected. Reading contents..."));
    EXPECT_TRUE(has_line(out, "         SE-Fourier 3D computation active? = NO "));
    EXPECT_TRUE(has_line(out, "         Dimension of spectral-element mesh = " + std::string(three_d ? "3" : "2")));
    session_lines_in(dir, "track save -f b.dat\n");
    EXPECT_EQ(file_data(dir.path / "b.dat"), file_data(dir.path / "a.dat"));
    steps(5, 3);
    EXPECT_EQ(tracking_state_bits(), after_steps) << three_d;
    RESET_ALL_RECORDS();
  }
}

// The particle restart file's row of the table of damaged files: one value of the stored
// velocity history changed is found by the checksum and the tracking state stays as it was,
// as without a file; the undamaged file and its older layout (no trailer, with a note) give
// the saved state, every bit.
TEST(ParticleRestart, OneChangedValueIsFound) {
  scratch_dir dir("ptcl_sum");
  set_up(dir, false);
  under_way(false, true, true);
  const std::string name = (dir.path / "a.dat").string(), other = (dir.path / "other.dat").string();
  save(name);
  const std::string saved = tracking_state_bits();
  steps(5, 3);
  save(other);
  const std::string moved_on = tracking_state_bits();
  ASSERT_NE(moved_on, saved);
  // Each load starts from the state moved on, read from its own file.
  const auto load = [&](std::string& state) {
    TRACK_RESTART_FILE_LOAD(other);
    EXPECT_EQ(tracking_state_bits(), moved_on);
    TRACK_RESTART_FILE_LOAD(name);
    state = tracking_state_bits();
    return state == saved;
  };
  const bytes_t good = read_bytes(name);
  CHECK_STATE_FILE_KIND({.what = "particles, velocity history",
                         .name = name,
                         .good = std::string(good.begin(), good.end()),
                         .at = good.size() - CHECKSUM_TRAILER_BYTES - 8 * 5,
                         .load = load});
  RESET_ALL_RECORDS();
}

// The lines of a successful load, then the refusals: each prints its lines and leaves every
// bit of the tracking state as it was.
TEST(ParticleRestart, RefusedLoadsChangeNothing) {
  scratch_dir dir("ptcl_refuse");
  // A file of the same mesh at N = 5 first.
  set_up(dir, false, false, 5);
  under_way(false, true, false);
  save((dir.path / "n5.dat").string());
  const std::int32_t nel5 = static_cast<std::int32_t>(mesh_data.Nelemental), ngu5 = var_numbering.u.Nglobal;
  RESET_ALL_RECORDS();
  set_up(dir, false);
  under_way(false, true, true);
  const std::string good = (dir.path / "good.dat").string();
  save(good);
  const counted_load loaded = load_as_command(good);
  EXPECT_EQ(run_outcome.Nnot_carried_out, 0);
  const std::string& out = loaded.out;
  EXPECT_EQ(out,
            "     Loading particle transport restart file...\n"
            "       Trelk particle transport restart file version 1 detected. Reading contents...\n"
            "       Parameter values in file:\n"
            "         Dimension of spectral-element mesh = 2\n"
            "         Nodes/element * number of elements = 96\n"
            "         Number of Fourier planes (SE-Fourier 3D) = 1\n"
            "         SE-Fourier 3D computation active? = NO \n"
            "         Number of global velocity modes = 70\n"
            "         Number of global velocity modes = 70\n"
            "         Number of global velocity modes = " +
                std::to_string(var_numbering.w.Nglobal) + "\n\n");
  // Something to lose: the particles moved on after the save.
  steps(5, 1);
  const bytes_t b = file_data(good);
  const std::string terminating = "            \"TRACK LOAD\" routine terminating.";
  const std::string ended = "     Error! End-of-file or end-of-record condition encountered in " +
                            (dir.path / "c.dat").string() + ".";
  const std::string c_name = (dir.path / "c.dat").string();
  const auto mismatch = [](const std::string& name) {
    return "         ***** Error! Mismatch in \"" + name + "\" parameter between restart file and this simulation. *****";
  };
  struct refusal_case {
    std::string what;
    std::function<void(bytes_t&)> change;
    std::vector<std::string> lines;
  };
  const std::size_t elem_at = 70 + 16 * 5;  // ptcl_elem after xi and eta of the 5 particles
  const std::vector<refusal_case> cases{
      {"not a particle file", [](bytes_t& f) { f.assign({'#', '!', 'T', 'R', 'E', 'L', 'K', '0', '0', '1', 0, 0}); },
       {"     Error reading file header! File is incompatible with current restart file format."}},
      {"version 002", [](bytes_t& f) { f[9] = '2'; },
       {"       Trelk particle transport restart file version 2 detected. Reading contents..."}},
      {"version blanks", [](bytes_t& f) { f[7] = f[8] = f[9] = ' '; },
       {"       Trelk particle transport restart file version 0 detected. Reading contents..."}},
      {"version x01", [](bytes_t& f) { f[7] = 'x'; },
       {"     Error reading file header! File is incompatible with current restart file format."}},
      {"shorter than the magic", [](bytes_t& f) { f.resize(6); }, {ended, terminating}},
      {"ends in the run values", [](bytes_t& f) { f.resize(20); }, {ended, terminating}},
      {"ends one byte early", [](bytes_t& f) { f.pop_back(); }, {ended, terminating}},
      {"one byte more", [](bytes_t& f) { f.push_back(0); },
       {"     Error! Particle restart file " + c_name + " runs on after its last item: its counts ask for 11638 bytes.",
        terminating}},
      {"negative count", [](bytes_t& f) { set_i4(f, 42, -1); },
       {"     Error! Particle restart file " + c_name + " holds a negative count (5 particles, -1 injectors).",
        terminating}},
      {"huge count", [](bytes_t& f) { set_i4(f, 38, 1 << 30); }, {ended, terminating}},
      {"no steps per track", [](bytes_t& f) { set_i4(f, 58, 0); },
       {"     Error! Particle restart file " + c_name +
            " gives 0 computation steps per tracking step; at least 1 is needed.",
        terminating}},
      {"four levels", [](bytes_t& f) { set_i4(f, 66, 4); },
       {"     Error! Particle restart file " + c_name + " gives 4 stored velocity levels; 0 to 3 are possible.",
        terminating}},
      {"particle element 0", [&](bytes_t& f) { set_i4(f, elem_at + 4, 0); },
       {"     Error! Particle restart file " + c_name + ": particle 2 lies in element 0, outside 1..6.", terminating}},
      {"injector element 7", [&](bytes_t& f) { set_i4(f, elem_at + 40 + 48 + 4, 7); },
       {"     Error! Particle restart file " + c_name + ": injector 2 lies in element 7, outside 1..6.", terminating}},
      {"three dimensions", [](bytes_t& f) { set_i4(f, 10, 3); },
       {"         Dimension of spectral-element mesh = 3", mismatch("Ndimension")}},
      {"Fourier mode", [](bytes_t& f) { set_i4(f, 22, -1); },
       {"         SE-Fourier 3D computation active? = YES", mismatch("isFourier3D")}},
      {"two planes", [](bytes_t& f) { set_i4(f, 18, 2); }, {mismatch("Nfourier_planes")}},
  };
  for (const refusal_case& c : cases) {
    bytes_t f = b;
    c.change(f);
    write_bytes(dir.path / "c.dat", f);
    const std::string before = tracking_state_bits();
    const counted_load refused = load_as_command(c_name);
    const std::vector<std::string> lines = split_lines(refused.out);
    EXPECT_EQ(tracking_state_bits(), before) << c.what;
    // Another version, too, though the load ends without a line of its own.
    EXPECT_TRUE(refused.not_read) << c.what;
    for (const std::string& l : c.lines) EXPECT_TRUE(has_line(lines, l)) << c.what << ": " << l;
    EXPECT_FALSE(has_line(lines, "")) << c.what;  // the storage was not touched
    if (c.what.rfind("version", 0) == 0) {
      EXPECT_FALSE(has_line(lines, "       Parameter values in file:")) << c.what;
    }
  }
  // A missing file, and a file of another degree: its label and mismatch lines, nothing
  // loaded, and the file is free to be replaced at once.
  const std::string before = tracking_state_bits();
  const counted_load absent = load_as_command("absent.dat");
  EXPECT_EQ(absent.out, "     Loading particle transport restart file...\n"
                        "     Error! Error opening file absent.dat. \"TRACK LOAD\" routine terminating.\n");
  EXPECT_TRUE(absent.not_read);
  const counted_load other_degree = load_as_command((dir.path / "n5.dat").string());
  EXPECT_TRUE(other_degree.not_read);
  const std::vector<std::string> lines = split_lines(other_degree.out);
  EXPECT_TRUE(has_line(lines, "         Nodes/element * number of elements = " + std::to_string(nel5)));
  EXPECT_TRUE(has_line(lines, "         Number of global velocity modes = " + std::to_string(ngu5)));
  for (const char* name : {"Nelemental", "Nglobal_u", "Nglobal_v"}) EXPECT_TRUE(has_line(lines, mismatch(name)));
  EXPECT_FALSE(has_line(lines, mismatch("Ndimension")));
  EXPECT_EQ(tracking_state_bits(), before);
  save((dir.path / "n5.dat").string());
  EXPECT_EQ(file_data(dir.path / "n5.dat").size(), b.size());
  RESET_ALL_RECORDS();
}

// Ten thousand damaged copies of a file (cut short, a count or an element number changed,
// steps or levels out of range, bytes added, the run values or the magic altered) are all
// refused: no load reaches the storage, and the state keeps every bit.
TEST(ParticleRestart, FuzzedFilesAreRefused) {
  scratch_dir dir("ptcl_fuzz");
  set_up(dir, false, true);
  under_way(false, true, true);
  const std::string name = (dir.path / "f.dat").string();
  save(name);
  const bytes_t good = file_data(name);
  const ptcl_tracking_state_t& st = ptcl_tracking_state;
  const std::size_t P = uz(st.n_ptcls), M = uz(st.n_injectors);
  const std::size_t ptcl_elem_at = 70 + 16 * P, inj_elem_at = 70 + 24 * P + 24 * M;
  const std::int32_t nelem = mesh_data.Nelem;
  const std::string before = tracking_state_bits();
  std::mt19937 rng(20261227);
  const auto uniform = [&](std::int64_t lo, std::int64_t hi) {
    return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng);
  };
  const auto any_i4_but = [&](std::int32_t keep) {
    for (;;) {
      const auto v = static_cast<std::int32_t>(uniform(std::numeric_limits<std::int32_t>::min(),
                                                       std::numeric_limits<std::int32_t>::max()));
      const std::int32_t near = keep + static_cast<std::int32_t>(uniform(-3, 3));
      const std::int32_t pick = uniform(0, 1) == 0 ? v : near;
      if (pick != keep) return pick;
    }
  };
  const auto outside_elements = [&] {
    return uniform(0, 1) == 0 ? static_cast<std::int32_t>(uniform(std::numeric_limits<std::int32_t>::min(), 0))
                              : static_cast<std::int32_t>(uniform(nelem + 1, std::numeric_limits<std::int32_t>::max()));
  };
  std::string out;
  run_outcome = run_outcome_t{};
  {
    stdout_capture cap;
    for (int n = 0; n < 10000; ++n) {
      bytes_t f = good;
      switch (n % 8) {
        case 0: f.resize(uz(uniform(0, static_cast<std::int64_t>(f.size()) - 1))); break;
        case 1: {
          const std::size_t at = uniform(0, 1) == 0 ? 38 : 42;
          set_i4(f, at, any_i4_but(i4_at(f, at)));
          break;
        }
        case 2: set_i4(f, 58, static_cast<std::int32_t>(uniform(std::numeric_limits<std::int32_t>::min(), 0))); break;
        case 3: set_i4(f, 66, uniform(0, 1) == 0 ? static_cast<std::int32_t>(uniform(-100000, -1))
                                                  : static_cast<std::int32_t>(uniform(4, 100000)));
          break;
        case 4: {
          const bool particle = uniform(0, 1) == 0;
          const std::size_t k = uz(uniform(0, static_cast<std::int64_t>(particle ? P : M) - 1));
          set_i4(f, (particle ? ptcl_elem_at : inj_elem_at) + 4 * k, outside_elements());
          break;
        }
        case 5:
          for (std::int64_t k = uniform(1, 16); k > 0; --k) f.push_back(static_cast<unsigned char>(uniform(0, 255)));
          break;
        case 6: {
          // A bit of a size, or the lowest bit of the Fourier-mode flag.
          const std::size_t at = uz(uniform(10, 37));
          const bool flag = at >= 22 && at < 26;
          f[flag ? 22 : at] ^= static_cast<unsigned char>(flag ? 1 : 1 << uniform(0, 7));
          break;
        }
        default: f[uz(uniform(0, 6))] ^= static_cast<unsigned char>(1 << uniform(0, 7)); break;
      }
      write_bytes(name, f);
      BEGIN_COMMAND("line " + std::to_string(n + 1), "track load -f f.dat");
      TRACK_RESTART_FILE_LOAD(name);
      END_COMMAND();
      if (tracking_state_bits() != before) {
        ADD_FAILURE() << "mutation " << n << " changed the state";
        break;
      }
    }
    out = cap.take();
  }
  const std::vector<std::string> lines = split_lines(out);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "     Loading particle transport restart file..."), 10000);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), ""), 0);
  // Each of them counts once, as a file not read.
  EXPECT_EQ(run_outcome.Nnot_carried_out, 10000);
  for (const command_in_input& c : run_outcome.first) EXPECT_EQ(c.why, not_carried_out::file_not_read) << c.where;
  RESET_ALL_RECORDS();
}

// "track save": the refusals before tracking and before init (and those of load and tecp),
// numbered names with the counter stored in the file, "-f" without a name, zero storage
// when tracking is on without particles or injectors, and a write that fails part-way,
// which leaves the earlier file whole and no temporary behind.
TEST(ParticleRestart, SaveSubCommand) {
  scratch_dir dir("ptcl_save");
  set_up(dir, false);
  ptcl_tracking_state.tracking_active = false;
  stepping_state.solution_initialized = false;
  struct refusal {
    std::string word, upper, end;
  };
  for (const refusal& r : std::vector<refusal>{{"load", "LOAD", "particle restart file not loaded"},
                                               {"save", "SAVE", "particle restart file not saved"},
                                               {"tecp", "TECP", "particle Tecplot point data file not created"}}) {
    const std::string again = "            \"TRACK " + r.upper +
                              "\" can only be called after \"INIT\" and only when particle transport is activated.";
    std::vector<std::string> out = session_lines_in(dir, "track " + r.word + "\n");
    EXPECT_TRUE(has_line(out, "     Error: Particle transport not initialized (use \"TRACK\" setup commands) - " +
                                  r.end + "."));
    EXPECT_TRUE(has_line(out, again));
    ptcl_tracking_state.tracking_active = true;
    out = session_lines_in(dir, "track " + r.word + "\n");
    EXPECT_TRUE(has_line(out, "     Error: Flow computation not initialized (use \"INIT\") - " + r.end + "."));
    EXPECT_TRUE(has_line(out, again));
    ptcl_tracking_state.tracking_active = false;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path / "restart_ptcls.dat"));
  EXPECT_FALSE(std::filesystem::exists(dir.path / "tecp_ptcls.plt"));
  // Tracking on, nothing to track, storage never set up: zeros of the run's lengths.
  ptcl_tracking_state.tracking_active = true;
  stepping_state.solution_initialized = true;
  ASSERT_FALSE(ptcl_vel_history.exists);
  const std::vector<std::string> out = session_lines_in(dir, "track save -f\n");
  EXPECT_TRUE(has_line(out, "     WARNING: option \"-f\" needs a value after it; the option is ignored."));
  const bytes_t zero = file_data(dir.path / "restart_ptcls.dat");
  ASSERT_EQ(zero.size(), 11462u);
  EXPECT_TRUE(std::all_of(zero.begin() + 70, zero.end(), [](unsigned char c) { return c == 0; }));
  // Numbered names; the header holds the next number.
  session_lines_in(dir, "track save -s\ntrack save -f run.out -S\ntrack save -seq -f results\n");
  for (const auto& [file, next] : std::vector<std::pair<std::string, int>>{
           {"restart_ptcls_0001.dat", 2}, {"run_0002.out", 3}, {"results_0003", 4}})
    EXPECT_EQ(i4_at(file_data(dir.path / file), 46), next) << file;
  ptcl_tracking_state.ptcl_save_seq = 10000;
  session_lines_in(dir, "track save -s -f big.dat\n");
  EXPECT_TRUE(std::filesystem::exists(dir.path / "big_XXXX.dat"));
  // A full disk part-way: the error line, the earlier file intact, nothing left beside it.
  under_way(false, true, true);
  std::vector<std::string> lines;
  {
    file_size_limit limit(4096);
    lines = session_lines_in(dir, "track save -f results_0003\n");
  }
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.rfind("     Error! Writing file results_0003 failed: ", 0) == 0 &&
           l.find("\"TRACK SAVE\" routine terminating.") != std::string::npos;
  }));
  EXPECT_EQ(file_data(dir.path / "results_0003").size(), 11462u);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path)) ++files;
  EXPECT_EQ(files, 7u);  // trelk.cfg, m.msh and the five saves
  RESET_ALL_RECORDS();
}

}  // namespace trelk::test
