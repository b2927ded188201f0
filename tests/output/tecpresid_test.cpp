// The residual field file: the change over the last step in place of the flow, written by
// the field writer, the flow bit for bit as before afterwards (also when the file fails);
// and the tecpresid command's options.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "output/tec_fixture.hpp"
#include "output/tec_reader.hpp"

namespace trelk::test {

namespace {

namespace fs = std::filesystem;
using names = std::vector<std::string>;

// Every vector of the flow, compared bit for bit.
bool same_flow(const flow_fields_t& a, const flow_fields_t& b) {
  const auto same = [](const std::vector<double>& x, const std::vector<double>& y) {
    return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), [](double p, double q) {
             return std::memcmp(&p, &q, sizeof p) == 0;
           });
  };
  for (std::size_t l = 0; l < 4; ++l)
    if (!same(a.u[l], b.u[l]) || !same(a.v[l], b.v[l]) || !same(a.w[l], b.w[l]) || !same(a.s[l], b.s[l])) return false;
  return same(a.p, b.p) && same(a.e, b.e);
}

}  // namespace

TEST(TecResiduals, TheStepsChangeInPlaceOfTheFlow) {
  tec_setup(mesh_rect(2, 1, 0.0, 2.0, 0.0, 1.0, {1, 2, 3, 4}), 4, "btag 1 s 1 '1'\n");
  tec_prepare();
  ASSERT_TRUE(model_switches.isScalar);
  model_switches.isMHD = true;
  flow_fields.e.assign(static_cast<std::size_t>(var_numbering.e.Nglobal), 0.0);
  const var_numbering_t& vn = var_numbering;
  set_field(flow_fields.u[0], vn.u, [](double x, double y, double) { return x + y * y; });
  set_field(flow_fields.u[1], vn.u, [](double x, double, double) { return x; });
  set_field(flow_fields.v[0], vn.v, [](double x, double, double) { return 2.0 + x; });
  set_field(flow_fields.v[1], vn.v, [](double x, double, double) { return x; });
  set_field(flow_fields.p, vn.p, [](double x, double, double) { return 7.0 * x; });
  set_field(flow_fields.s[0], vn.s, [](double, double y, double) { return 3.0 + y; });
  set_field(flow_fields.s[1], vn.s, [](double, double, double) { return 3.0; });
  set_field(flow_fields.e, vn.e, [](double x, double y, double) { return x * y; });
  const flow_fields_t before = flow_fields;

  scratch_dir dir("tecpresid");
  const fs::path file = dir.path / "r.plt";
  std::string out = captured([&] {
    TECP_RESIDUALS(file.string(), select_vars({TEC_VEL, TEC_P, TEC_VORT, TEC_USER}), "u+v");
  });
  EXPECT_TRUE(contains(out, "     Copying current-time flow field vectors into temporary storage\n")) << out;
  EXPECT_TRUE(contains(out, "     Copying current-time flow field vectors back from temporary storage\n")) << out;
  EXPECT_TRUE(same_flow(flow_fields, before));
  const tec_read_file f = read_tec_file(file);
  EXPECT_EQ(f.names, names({"X", "Y", "U", "V", "P", "vort_z", "scalar", "elecpotfld", "user_specified"}));
  EXPECT_LT(max_error(f.var("U"), at_nodes([](double, double y, double) { return y * y; })), 1e-6);
  EXPECT_EQ(max_error(f.var("V"), 2.0), 0.0);
  EXPECT_EQ(max_error(f.var("P"), 0.0), 0.0);
  EXPECT_LT(max_error(f.var("vort_z"), at_nodes([](double, double y, double) { return -2.0 * y; })), 1e-5);
  EXPECT_LT(max_error(f.var("scalar"), at_nodes([](double, double y, double) { return y; })), 1e-6);
  EXPECT_EQ(max_error(f.var("elecpotfld"), 0.0), 0.0);
  EXPECT_LT(max_error(f.var("user_specified"), at_nodes([](double, double y, double) { return y * y + 2.0; })), 1e-6);

  // Equal levels: no change, and zero pressure.
  flow_fields.u[1] = flow_fields.u[0];
  flow_fields.v[1] = flow_fields.v[0];
  captured([&] { TECP_RESIDUALS(file.string(), TEC_DEFAULT_VARS, ""); });
  const tec_read_file g = read_tec_file(file);
  for (const char* n : {"U", "V", "P", "vort_z"}) EXPECT_EQ(max_error(g.var(n), 0.0), 0.0) << n;

  // A file that cannot be written changes nothing either.
  const flow_fields_t now = flow_fields;
  out = captured([&] { TECP_RESIDUALS((dir.path / "no_such_folder" / "r.plt").string(), TEC_DEFAULT_VARS, ""); });
  EXPECT_TRUE(contains(out, "           File write failed!\n")) << out;
  EXPECT_TRUE(contains(out, "back from temporary storage\n")) << out;
  EXPECT_TRUE(same_flow(flow_fields, now));
}

// On hexahedra w is a variable like u and v: its residual is w0 - w1.
TEST(TecResiduals, ThreeDimensionalRunsDifferenceW) {
  tec_setup(mesh_box(1, 1, 1, {0.0, 1.0, 0.0, 1.0, 0.0, 1.0}, {1, 2, 3, 4, 5, 6}), 3);
  ALLOC_FLOW_VECTORS();
  const var_numbering_t& vn = var_numbering;
  set_field(flow_fields.w[0], vn.w, [](double, double, double z) { return 1.0 + z; });
  set_field(flow_fields.w[1], vn.w, [](double, double, double) { return 1.0; });
  const flow_fields_t before = flow_fields;
  scratch_dir dir("tecpresid3d");
  captured([&] { TECP_RESIDUALS((dir.path / "r.plt").string(), select_vars({TEC_VEL}), ""); });
  EXPECT_TRUE(same_flow(flow_fields, before));
  const tec_read_file f = read_tec_file(dir.path / "r.plt");
  EXPECT_EQ(f.names, names({"X", "Y", "Z", "U", "V", "W"}));
  EXPECT_LT(max_error(f.var("W"), at_nodes([](double, double, double z) { return z; })), 1e-6);
}

struct presid_case {
  const char* line;
  const char* file;
  names expected;
  const char* said;  // a line the command prints
};

TEST(TecResiduals, CommandOptions) {
  tec_setup(mesh_rect(2, 1, 0.0, 2.0, 0.0, 1.0, {1, 2, 3, 4}), 4);
  tec_prepare();
  stepping_state.solution_initialized = false;
  scratch_dir before_init("tecpresid_init");
  std::string out = run_commands(before_init.path, "tecpresid\n");
  EXPECT_TRUE(contains(out, "     Error: Solution not initialized (use \"INIT\"). \"TECPRESID\" command not executed...\n"))
      << out;
  EXPECT_FALSE(fs::exists(before_init.path / "tecpresid.plt"));

  stepping_state.solution_initialized = true;
  const presid_case cases[] = {
      {"tecpresid", "tecpresid.plt", {"X", "Y", "U", "V", "P", "vort_z"}, "Writing Tecplot flow field data"},
      // No second streamfunction here: strfn2 and psi2 select the first.
      {"tecpresid -v strfn2", "tecpresid.plt", {"X", "Y", "strfn"}, "streamfunction\n"},
      {"tecpresid -k 1 -v PSI2 vel", "tecpresid.plt", {"X", "Y", "U", "V", "strfn"}, "Included variables:  vel"},
      {"tecpresid -f r.plt -v vel -u u+v", "r.plt", {"X", "Y", "U", "V", "user_specified"}, "Parsed function \"u+v\""},
      {"tecpresid -File R2.plt -v p -f", "R2.plt", {"X", "Y", "P"},
       "     WARNING: option \"-f\" needs a value after it; the option is ignored.\n"},
  };
  for (const presid_case& c : cases) {
    scratch_dir dir("tecpresid_cmd");
    out = run_commands(dir.path, std::string(c.line) + "\n");
    ASSERT_TRUE(fs::exists(dir.path / c.file)) << c.line << "\n" << out;
    EXPECT_EQ(read_tec_file(dir.path / c.file).names, c.expected) << c.line;
    EXPECT_TRUE(contains(out, c.said)) << c.line << "\n" << out;
  }
}

}  // namespace trelk::test
