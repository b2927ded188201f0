#include <string>
#include <vector>

#include "command/commands.hpp"
#include "fields_fixture.hpp"

namespace trelk::test {

namespace {

class Mask : public diag_case {};

}  // namespace

// "-u 0" zeroes u at every level and node, boundary nodes included; a mask of position
// multiplies each global node by its value there; the messages in their order.
TEST_F(Mask, MultipliesEveryLevelByTheMask) {
  setup(mesh_rect(2, 2, 0.0, 2.0, -1.0, 1.0, {1, 2, 3, 4}), "gvar_n 4\ngvar_usrvar c 3\n");
  fill_all_vectors();
  vectors_by_name before = all_vectors();
  const int slots = slots_in_use();
  const std::string out = captured([] { DO_MASK(make_line("mask -u 0")); });
  EXPECT_EQ(out,
            "     Applying mask to base flow...\n"
            "     Parsed function \"0\" for u-velocity mask evaluation...\n"
            "     Parsed function \"1.0\" for v-velocity mask evaluation...\n"
            "     Parsed function \"1.0\" for w-velocity mask evaluation...\n"
            "     Parsed function \"1.0\" for scalar field mask evaluation...\n"
            "     Evaluating mask vectors...\n"
            "     Applying mask to requested fields...\n");
  EXPECT_EQ(changed(before, all_vectors()), (std::vector<std::string>{"u L0", "u L1", "u L2", "u L3"}));
  for (std::size_t L = 0; L < 4; ++L)
    for (double u : flow_fields.u[L]) ASSERT_EQ(u, 0.0);
  EXPECT_EQ(slots_in_use(), slots);

  // -V C*X: letter and text lower-cased, the user variable put in.
  before = all_vectors();
  captured([] { DO_MASK(make_line("mask -V C*X")); });
  const std::vector<double> m = at_nodes(var_numbering.v, [](double x, double, double) { return 3 * x; });
  for (std::size_t L = 0; L < 4; ++L) {
    std::vector<double> expected = before.at("v L" + std::to_string(L));
    for (std::size_t i = 0; i < expected.size(); ++i) expected[i] *= m[i];
    EXPECT_EQ(flow_fields.v[L], expected) << L;
  }
  EXPECT_EQ(slots_in_use(), slots);

  // A formula in error: shown, and nothing changes.
  before = all_vectors();
  const std::string bad = captured([] { DO_MASK(make_line("mask -u 2 -w sin(")); });
  EXPECT_TRUE(has(bad, "\"MASK\" command not executed...")) << bad;
  EXPECT_TRUE(changed(before, all_vectors()).empty());
  EXPECT_EQ(slots_in_use(), slots);

  stepping_state.solution_initialized = false;
  EXPECT_EQ(captured([] { DO_MASK(make_line("mask -u 0")); }),
            "     Error! Solution not initialized (use \"INIT\"): \"MASK\" command ignored.\n");
}

// The field index: negative masks every field, above the count the last field, and the
// parts of a perturbation field by its storage.
TEST_F(Mask, FieldSelection) {
  setup(mesh_rect(2, 1, 0.0, 2.0, 0.0, 1.0, {1, 2, 3, 4}), "gvar_n 4\n", pert_fields({1.0, 2.0}, true));
  struct row {
    std::string line, announced;
    std::vector<std::string> zeroed;  // vectors set to zero at levels 0..3
  };
  const std::vector<row> rows = {
      {"mask -k -1 -v 0", "all fields", {"v", "vp k1", "vp_imag k1", "vp k2", "vp_imag k2"}},
      {"mask -k 5 -w 0", "perturbation field number 2", {"wp k2", "wp_imag k2"}},
      {"mask -k 0.5 -u 0", "perturbation field number 1", {"up k1", "up_imag k1"}},
      {"mask -k 0.4 -u 0", "base flow", {"u"}},
  };
  for (const row& r : rows) {
    fill_all_vectors();
    const vectors_by_name before = all_vectors();
    const std::string out = captured([&] { DO_MASK(make_line(r.line)); });
    EXPECT_TRUE(has(out, "     Applying mask to " + r.announced + "...\n")) << r.line << "\n" << out;
    std::vector<std::string> expected;
    for (const std::string& v : r.zeroed)
      for (int L = 0; L < 4; ++L) expected.push_back(v + " L" + std::to_string(L));
    std::sort(expected.begin(), expected.end());
    const vectors_by_name after = all_vectors();
    EXPECT_EQ(changed(before, after), expected) << r.line;
    for (const std::string& name : expected)
      for (double x : after.at(name)) ASSERT_EQ(x, 0.0) << r.line << " " << name;
  }
}

}  // namespace trelk::test
