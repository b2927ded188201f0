#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/cli_session.hpp"
#include "output/restart_fixture.hpp"

namespace trelk::test {

namespace {

namespace fs = std::filesystem;

// Every part of every perturbation array.
template <class F>
void each_array(pert_state_t& ps, F f) {
  for (std::size_t l = 0; l < 4; ++l)
    for (auto* a : {&ps.up[l], &ps.vp[l], &ps.wp[l], &ps.sp[l], &ps.up_imag[l], &ps.vp_imag[l], &ps.wp_imag[l],
                    &ps.sp_imag[l]})
      f(*a);
  for (auto* a : {&ps.pp, &ps.pp_imag, &ps.ep, &ps.ep_imag}) f(*a);
}

void fill_pert(std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  each_array(pert_state, [&](pert_array& a) {
    for (double& x : a.val) x = d(gen);
  });
}

std::string read_bytes(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// (WhichVar, VarType, level) of the field records and the file's record count.
std::vector<std::array<int, 3>> records_of(const std::string& b, int& count) {
  std::size_t at = 10;
  const auto i32 = [&] {
    std::int32_t v;
    std::memcpy(&v, b.data() + at, 4);
    at += 4;
    return v;
  };
  count = i32();
  std::vector<std::array<int, 3>> r;
  for (int i = 0; i < count; ++i) {
    if (i32() == 0) {
      at += i32() <= 2 ? 8 : 4;
      continue;
    }
    const int which = i32(), type = i32(), level = i32();
    i32();
    const int n = i32();
    r.push_back({which, type, level});
    at += static_cast<std::size_t>(n) * (type == 2 ? 16 : 8);
  }
  return r;
}

bool save_field(const std::string& file, int k) {
  stdout_capture cap;
  const bool ok = TRY_SAVE_NEW(file, false, k, false);
  cap.take();
  return ok;
}

bool load_field(const std::string& file, int k, std::string* out = nullptr) {
  stdout_capture cap;
  std::int32_t status = 0;
  const bool ok = TRY_LOAD_NEW(file, k, 1.0, true, false, status);
  const std::string text = cap.take();
  if (out) *out = text;
  return ok;
}

bool same_column(const pert_array& a, const pert_array& b, int k) {
  const auto x = pert_column(a, k), y = pert_column(b, k);
  return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(double)) == 0;
}

struct PertRestartTest : ::testing::Test {
  scratch_dir dir{"pert-restart"};
  std::string file(const std::string& name) const { return (dir.path / name).string(); }
  void SetUp() override {
    setup_rect(dir, 2, 2, 3, "btag 1 s 1\n");
    fill_random(41);
  }
  void TearDown() override { field_distribution = field_distribution_t{}; }
};

}  // namespace

// A perturbation field's records: real with w' out of phase when w is inactive, complex when
// it is active; w always present.
TEST_F(PertRestartTest, RecordKindsFollowTheStorage) {
  std::vector<std::array<int, 3>> real, cplx;
  for (int w = 0; w < 2; ++w) {
    model_switches.isWvel = w == 1;
    declare_fields(2);
    fill_pert(5);
    ASSERT_TRUE(save_field(file("p.dat"), 2));
    int count = 0;
    const std::string b = read_bytes(file("p.dat"));
    (w ? cplx : real) = records_of(b, count);
    EXPECT_EQ(count, 19);
    const std::size_t n = static_cast<std::size_t>(mesh_data.Nelemental);
    EXPECT_EQ(b.size(), 98 + 13 * (24 + (w ? 16 : 8) * n));
  }
  const int vars[5] = {4, 3, 0, 1, 2};
  std::size_t q = 0;
  for (const int which : vars)
    for (int level = 3; level >= (which == 3 ? 3 : 1); --level, ++q) {
      EXPECT_EQ(real[q], (std::array<int, 3>{which, which == 2 ? 1 : 0, level}));
      EXPECT_EQ(cplx[q], (std::array<int, 3>{which, 2, level}));
    }
}

// Save a perturbation field, spoil it, load it back: every part bit for bit, the field marked
// loaded, the base flow's time and step untouched; the other field keeps its values.
TEST_F(PertRestartTest, RoundTripOfAField) {
  for (const bool wvel : {false, true}) {
    model_switches.isWvel = wvel;
    declare_fields(2);
    fill_pert(6);
    const pert_state_t saved = pert_state;
    ASSERT_TRUE(save_field(file("rt.dat"), 1));
    fill_pert(7);
    const pert_state_t spoiled = pert_state;
    stepping_state.t = 3.0;
    std::string out;
    ASSERT_TRUE(load_field(file("rt.dat"), 1, &out)) << out;
    EXPECT_TRUE(has(out, "       Field 1 (parameter): Skipping time t\n"));
    EXPECT_EQ(stepping_state.t, 3.0);
    const pert_state_t& ps = pert_state;
    for (std::size_t l = 0; l < 3; ++l) {
      for (auto m : {&pert_state_t::up, &pert_state_t::vp, &pert_state_t::sp, &pert_state_t::wp_imag}) {
        EXPECT_TRUE(same_column((ps.*m)[l], (saved.*m)[l], 1)) << wvel << l;
        EXPECT_TRUE(same_column((ps.*m)[l], (spoiled.*m)[l], 2)) << wvel << l;
      }
      if (wvel) {
        for (auto m : {&pert_state_t::up_imag, &pert_state_t::vp_imag, &pert_state_t::sp_imag, &pert_state_t::wp})
          EXPECT_TRUE(same_column((ps.*m)[l], (saved.*m)[l], 1)) << l;
      }
    }
    EXPECT_TRUE(same_column(ps.pp, saved.pp, 1));
    if (wvel) {
      EXPECT_TRUE(same_column(ps.pp_imag, saved.pp_imag, 1));
    }
    EXPECT_TRUE(same_column(ps.up[3], spoiled.up[3], 1));  // the fourth level is never loaded
    EXPECT_TRUE(ps.pert_loaded[pert_at(1)]);
    EXPECT_FALSE(ps.pert_loaded[pert_at(2)]);
    EXPECT_TRUE(ps.pert_scalar_loaded[pert_at(1)]);
    EXPECT_FALSE(base_flow_loaded);
  }
}

// Files of the other storage: a real file loaded with w active fills the real parts and
// w's out-of-phase part only; a complex file loaded without w takes the real parts and w's
// imaginary part; the base flow takes the real parts of a complex file.
TEST_F(PertRestartTest, FilesOfTheOtherStorage) {
  model_switches.isWvel = false;
  declare_fields(1);
  fill_pert(8);
  const pert_state_t real_saved = pert_state;
  ASSERT_TRUE(save_field(file("real.dat"), 1));

  model_switches.isWvel = true;
  declare_fields(1);
  fill_pert(9);
  const pert_state_t cplx_saved = pert_state;
  ASSERT_TRUE(save_field(file("cplx.dat"), 1));
  fill_pert(10);
  pert_state_t before = pert_state;
  ASSERT_TRUE(load_field(file("real.dat"), 1));
  const pert_state_t& ps = pert_state;
  for (std::size_t l = 0; l < 3; ++l) {
    for (auto m : {&pert_state_t::up, &pert_state_t::vp, &pert_state_t::sp, &pert_state_t::wp_imag})
      EXPECT_TRUE(same_column((ps.*m)[l], (real_saved.*m)[l], 1)) << l;
    for (auto m : {&pert_state_t::up_imag, &pert_state_t::vp_imag, &pert_state_t::sp_imag, &pert_state_t::wp})
      EXPECT_TRUE(same_column((ps.*m)[l], (before.*m)[l], 1)) << l;
  }
  EXPECT_TRUE(same_column(ps.pp, real_saved.pp, 1));
  EXPECT_TRUE(same_column(ps.pp_imag, before.pp_imag, 1));

  model_switches.isWvel = false;
  declare_fields(1);
  fill_pert(11);
  before = pert_state;
  ASSERT_TRUE(load_field(file("cplx.dat"), 1));
  for (std::size_t l = 0; l < 3; ++l) {
    for (auto m : {&pert_state_t::up, &pert_state_t::vp, &pert_state_t::sp})
      EXPECT_TRUE(same_column((ps.*m)[l], (cplx_saved.*m)[l], 1)) << l;
    EXPECT_TRUE(same_column(ps.wp_imag[l], cplx_saved.wp_imag[l], 1)) << l;
  }
  EXPECT_TRUE(ps.pert_loaded[0]);

  // Into the base flow: the real parts.
  stdout_capture cap;
  std::int32_t status = 0;
  ASSERT_TRUE(TRY_LOAD_NEW(file("cplx.dat"), -1, 1.0, true, false, status));
  cap.take();
  for (std::size_t g = 0; g < static_cast<std::size_t>(var_numbering.u.Nglobal); ++g)
    ASSERT_EQ(flow_fields.u[1][g], pert_column(cplx_saved.up[1], 1)[g]);
  EXPECT_FALSE(base_scalar_loaded);  // complex scalar records do not mark it
}

// The commands with perturbation fields: save -k beyond the fields is refused (the writer
// itself takes the last field), 1.6 rounds to field 2; load -k 2 leaves the base-flow flag;
// the numbered files of two fields count apart; the dump writes u', v', p' and w' out of
// phase.
TEST_F(PertRestartTest, CommandsAndDumpOfPerturbationFields) {
  model_switches.isWvel = false;
  declare_fields(2);
  fill_pert(12);
  stepping_state.solution_initialized = true;
  const std::string d = dir.path.string() + "/";
  auto r = run_session("save -k 7 -f " + d + "a.dat\nsave -k 1.6 -s -f " + d + "b.dat\nsave -s -f " + d +
                       "base.dat\nsave -k 2 -s -f " + d + "b.dat\nload -k 2 -f " + d + "b_0001.dat\n");
  std::string text;
  for (const auto& l : r.lines) text += l + "\n";
  EXPECT_TRUE(has(text, "     Error: field 7 is not one of the fields 0 to 2 - \"SAVE\" not actioned.\n"));
  EXPECT_FALSE(fs::exists(d + "a.dat"));
  EXPECT_TRUE(fs::exists(d + "b_0001.dat"));  // field 2, its first
  EXPECT_TRUE(fs::exists(d + "b_0002.dat"));  // field 2, its second
  EXPECT_TRUE(fs::exists(d + "base_0001.dat"));
  int count = 0;
  EXPECT_EQ(records_of(read_bytes(d + "b_0001.dat"), count)[12], (std::array<int, 3>{2, 1, 1}));  // w' out of phase
  EXPECT_EQ(save_counter, (std::vector<std::int32_t>{2, 1, 3}));
  EXPECT_TRUE(has(text, "       * Attempting to load restart file flow data into linearised perturbation field number 2\n"));
  EXPECT_TRUE(pert_state.pert_loaded[pert_at(2)]);
  EXPECT_FALSE(base_flow_loaded);
  // The driver's writer takes the last field for a larger index.
  ASSERT_TRUE(save_field(d + "c.dat", 7));
  EXPECT_EQ(read_bytes(d + "c.dat"), read_bytes(d + "b_0002.dat"));

  // The dump of field 1: the base flow's header, then its own columns.
  stdout_capture cap;
  ASSERT_TRUE(TRY_SAVE_SEMTEX_ASCII(d + "s.dat", 1));
  ASSERT_TRUE(TRY_SAVE_SEMTEX_ASCII(d + "base.dat", 0));
  cap.take();
  const std::vector<std::string> lines = split_lines(dir.read("s_semtex_ascii.dat"));
  const std::vector<std::string> base = split_lines(dir.read("base_semtex_ascii.dat"));
  ASSERT_EQ(lines.size(), 10 + static_cast<std::size_t>(mesh_data.Nelemental));
  for (std::size_t n = 0; n < 10; ++n) {
    if (n == 1) continue;  // the creation time
    EXPECT_EQ(lines[n], base[n]);
  }
  EXPECT_EQ(lines[9], std::string("ASCII") + std::string(21, ' ') + "Format");
  const tensor_node_map& map = numbering.elem_num_map;
  const var_numbering_t& vn = var_numbering;
  const pert_state_t& ps = pert_state;
  const auto value = [&](const pert_array& a, const var_map& vm, std::size_t l) {
    return fmt_g(pert_column(a, 1)[static_cast<std::size_t>(vm.gmap[l] - 1)], 25, 15, 4);
  };
  // Along the element's first side (the second tensor index) fastest.
  for (std::size_t q : {std::size_t{0}, std::size_t{5}, std::size_t{13}}) {
    const std::size_t e = q / 9, i = q % 9 / 3 + 1, j = q % 3 + 1;
    const auto l = e * 9 + static_cast<std::size_t>(map(static_cast<std::int32_t>(i), static_cast<std::int32_t>(j)) - 1);
    EXPECT_EQ(lines[10 + q], value(ps.up[0], vn.u, l) + value(ps.vp[0], vn.v, l) + value(ps.wp_imag[0], vn.w, l) +
                            value(ps.pp, vn.p, l));
  }
}

}  // namespace trelk::test
