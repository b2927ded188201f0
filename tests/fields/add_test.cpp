#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "command/commands.hpp"
#include "fields/field_workers.hpp"
#include "fields_fixture.hpp"

namespace trelk::test {

namespace {

class Add : public diag_case {};

// u of level L at (x, y): (L + 1) x y + 0.5, so that each level differs.
double u_of(std::size_t L, double x, double y) { return static_cast<double>(L + 1) * x * y + 0.5; }

}  // namespace

// Formulas over the base flow: each level from its own values at its own time t - L dt, level
// 3, v and the pressure untouched, Dirichlet nodes included.
TEST_F(Add, BaseFlowFormulasPerLevel) {
  setup(mesh_rect(2, 2, 0.0, 2.0, -1.0, 1.0, {1, 2, 3, 4}), "gvar_n 5\n");
  stepping_state.t = 0.7;
  run_settings.dt = 0.1;
  struct row {
    std::string line;
    std::function<double(std::size_t L, double x, double y, double u)> expected;
  };
  const double t = 0.7, dt = 0.1;
  const std::vector<row> rows = {
      {"add -u u", [](std::size_t, double, double, double u) { return 2 * u; }},
      {"add -u t", [&](std::size_t L, double, double, double u) { return u + (t - static_cast<double>(L) * dt); }},
      {"add -u sr", [](std::size_t, double, double, double u) { return u; }},
      {"add -u 1", [](std::size_t, double, double, double u) { return u + 1; }},
      {"add -U -y", [](std::size_t, double, double y, double u) { return u - y; }},
      {"add -u dudx*dvdy+dudz", [](std::size_t L, double, double y, double u) { return u + static_cast<double>(L + 1) * y * 3; }},
      {"add -i 2 -u 1 -k -1", [](std::size_t, double, double, double u) { return u + 1; }},
  };
  for (const row& r : rows) {
    for (std::size_t L = 0; L < 4; ++L) {
      set_field(flow_fields.u[L], var_numbering.u, [&](double x, double y, double) { return u_of(L, x, y); });
      set_field(flow_fields.v[L], var_numbering.v, [](double, double y, double) { return 3 * y; });
    }
    const vectors_by_name before = all_vectors();
    captured([&] { DO_ADD(make_line(r.line)); });
    const vectors_by_name after = all_vectors();
    for (const std::string& name : changed(before, after))
      EXPECT_TRUE(name == "u L0" || name == "u L1" || name == "u L2") << r.line << ": " << name;
    for (std::size_t L = 0; L < 3; ++L) {
      const std::vector<double> expected = at_nodes(var_numbering.u, [&](double x, double y, double) {
        return r.expected(L, x, y, u_of(L, x, y));
      });
      EXPECT_LT(max_abs_diff(flow_fields.u[L], expected), 1e-13) << r.line << " level " << L;
    }
  }
}

// The announcements: one line per formula (the scalar's only with the scalar), the user
// variables put in; a value option at the end of the line is ignored with a warning.
TEST_F(Add, AnnouncesEachFormulaAsCompiled) {
  setup(mesh_rect(1, 1, 0.0, 1.0, 0.0, 1.0, {1, 2, 3, 4}), "gvar_n 3\ngvar_usrvar a 2\n");
  EXPECT_EQ(captured([] { DO_ADD(make_line("add")); }),
            "     Parsed function \"0.0\" for addition to u-velocity field.\n"
            "     Parsed function \"0.0\" for addition to v-velocity field.\n"
            "     Parsed function \"0.0\" for addition to w-velocity field.\n");
  EXPECT_EQ(captured([] { DO_ADD(make_line("add -u a*x -w")); }),
            "     WARNING: option \"-w\" needs a value after it; the option is ignored.\n"
            "     Parsed function \"(2)*x\" for addition to u-velocity field.\n"
            "     Parsed function \"0.0\" for addition to v-velocity field.\n"
            "     Parsed function \"0.0\" for addition to w-velocity field.\n");
  setup(mesh_rect(1, 1, 0.0, 1.0, 0.0, 1.0, {1, 2, 3, 4}), "gvar_n 3\ngvar_scalar_diff 1\n");
  EXPECT_TRUE(has(captured([] { DO_ADD(make_line("add -s 1")); }),
                  "     Parsed function \"1\" for addition to scalar field.\n"));
}

// A formula that does not compile changes no vector at all, and its slots are given back; a
// refused field index changes nothing either.
TEST_F(Add, FormulaErrorChangesNothing) {
  setup(mesh_rect(2, 1, 0.0, 2.0, 0.0, 1.0, {1, 2, 3, 4}), "gvar_n 4\n", pert_fields({1.0}));
  fill_all_vectors();
  const vectors_by_name before = all_vectors();
  const int slots = slots_in_use();
  for (const char* line : {"add -u 1 -v 2*(x -w 3", "add -k 1 -u 1 -w y+", "add -k 1+ -u 1"}) {
    const std::string out = captured([&] { DO_ADD(make_line(line)); });
    EXPECT_TRUE(changed(before, all_vectors()).empty()) << line;
    EXPECT_EQ(slots_in_use(), slots) << line;
    EXPECT_TRUE(has(out, "not executed") || has(out, "not actioned")) << line << "\n" << out;
  }
  const std::string out = captured([] { DO_ADD(make_line("add -v 2*(x")); });
  EXPECT_TRUE(has(out, "     Parsed function \"2*(x\" for addition to v-velocity field.\n"
                       "     Error: the function \"2*(x\" could not be compiled. \"ADD\" command not executed...\n"))
      << out;
}

// Stored, not summed: at a node shared by several elements the last of them gives the value.
// u = |y - 1| on a 4 x 2 grid over [0, 4] x [0, 2] has dudy = -1 below y = 1 and +1 above, so
// the nodes on y = 1 (elements 3 and 7 share some of them) take the upper row's +1.
TEST_F(Add, SharedNodeTakesTheLastElement) {
  setup(mesh_rect(4, 2, 0.0, 4.0, 0.0, 2.0, {1, 2, 3, 4}), "gvar_n 4\n");
  set_field(flow_fields.u[0], var_numbering.u, [](double, double y, double) { return std::fabs(y - 1); });
  captured([] { DO_ADD(make_line("add -u dudy")); });
  const std::vector<double> expected = at_nodes(var_numbering.u, [](double, double y, double) {
    return std::fabs(y - 1) + (y > 1 - 1e-12 ? 1.0 : -1.0);
  });
  EXPECT_LT(max_abs_diff(flow_fields.u[0], expected), 1e-12);
}

// Where the values go: the field an index selects and the part -i selects, by the storage of
// perturbation fields with and without the swirl.
TEST_F(Add, FieldIndexAndImaginaryParts) {
  struct row {
    std::string line;
    std::string target;  // the one vector whose levels 0..2 gain 1; empty: nothing changes
  };
  // Fields 1 (m = 1.5) and 2 (m = 0), no swirl: w lives in wp_imag, nothing in up_imag.
  setup(mesh_rect(2, 1, 0.0, 2.0, 0.0, 1.0, {1, 2, 3, 4}), "gvar_n 4\n", pert_fields({1.5, 0.0}));
  const std::vector<row> rows = {
      {"add -k 5 -u 1", "u"},          {"add -k -1 -u 1", "u"},         {"add -k 0 -u 1", "u"},
      {"add -k 1.5 -u 1", "up k2"},    {"add -k 2-1 -u 1", "up k1"},    {"add -i -u 1", "u"},
      {"add -k 1 -w 1", ""},           {"add -k 1 -i -w 1", "wp_imag k1"}, {"add -k 1 -i -u 1", ""},
      {"add -k 2 -i -w 1", ""},        {"add -k 1 -v 1", "vp k1"},
  };
  fill_all_vectors();
  for (const row& r : rows) {
    const vectors_by_name before = all_vectors();
    captured([&] { DO_ADD(make_line(r.line)); });
    const vectors_by_name after = all_vectors();
    std::vector<std::string> expected;
    if (!r.target.empty())
      for (int L = 0; L < 3; ++L) expected.push_back(r.target + " L" + std::to_string(L));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(changed(before, after), expected) << r.line;
    for (const std::string& name : expected)
      EXPECT_LT(max_abs_diff(after.at(name), before.at(name), 1.0), 1e-15) << r.line << " " << name;
  }

  // With the swirl and m = 2: -i goes to u_im; dudz of the real part is -m u_im.
  setup(mesh_rect(2, 1, 0.0, 2.0, 0.0, 1.0, {1, 2, 3, 4}), "gvar_n 4\n", pert_fields({2.0}, true));
  fill_all_vectors();
  vectors_by_name before = all_vectors();
  captured([] { DO_ADD(make_line("add -k 1 -i -u 1")); });
  EXPECT_EQ(changed(before, all_vectors()), (std::vector<std::string>{"up_imag k1 L0", "up_imag k1 L1", "up_imag k1 L2"}));
  before = all_vectors();
  captured([] { DO_ADD(make_line("add -k 1 -u dudz")); });
  for (int L = 0; L < 3; ++L) {
    const std::string l = " k1 L" + std::to_string(L);
    std::vector<double> expected = before.at("up" + l);
    for (std::size_t i = 0; i < expected.size(); ++i) expected[i] -= 2.0 * before.at("up_imag" + l)[i];
    EXPECT_LT(max_abs_diff(all_vectors().at("up" + l), expected), 1e-14) << L;
  }
}

// Before init the fields can take values, but derivatives need the operators that init builds.
TEST(AddBeforeInit, DerivativesRefused) {
  scratch_dir dir("add_before_init");
  const setup_run r = run_setup(dir, "mesh_file m.msh\ngvar_n 3\n", "m.msh", mesh_rect(1, 1, 0.0, 1.0, 0.0, 1.0, {1, 2, 3, 4}));
  ASSERT_FALSE(r.stopped) << r.output;
  captured([] { DO_ADD(make_line("add -u 1")); });
  for (double u : flow_fields.u[0]) ASSERT_EQ(u, 1.0);
  const std::string out = captured([] { DO_ADD(make_line("add -u dudx")); });
  EXPECT_TRUE(has(out, "derivatives of the fields are not available before \"INIT\"")) << out;
  for (double u : flow_fields.u[0]) ASSERT_EQ(u, 1.0);
}

}  // namespace trelk::test
