#include "base/format.hpp"
#include "command/commands.hpp"
#include "diag_fixture.hpp"

namespace trelk::test {

namespace {

class MinMax : public diag_case {
 protected:
  std::string run(const std::string& args) {
    return captured([&] { DO_MINMAX(make_line("minmax " + args)); });
  }
};

const std::string none = "       MINMAX error: no active fields specified for output - MINMAX not executed.\n";

}  // namespace

// u = x - 1 and s = y^2 on [0, 2] x [0, 1]: the extremes over every node, Dirichlet nodes
// included, in the order u, v, w, s whatever the order of the options.
TEST_F(MinMax, ExtremesInFieldOrder) {
  setup(mesh_rect(2, 2, 0.0, 2.0, 0.0, 1.0, {1, 2, 3, 4}), "gvar_n 4\nbtag 1 s 1 1\n");
  set_field(flow_fields.u[0], var_numbering.u, [](double x, double, double) { return x - 1; });
  set_field(flow_fields.s[0], var_numbering.s, [](double, double y, double) { return y * y; });
  EXPECT_EQ(run("-s -u -u"), "     u-vel min/max =  " + fmt_g0(-1.0, 15) + " / " + fmt_g0(1.0, 15) + "\n" +
                                 "     scalar min/max = " + fmt_g0(0.0, 15) + " / " + fmt_g0(1.0, 15) + "\n");
  run("-u -s");
  const std::vector<std::string> lines = split_lines(table("minmax.dat"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], pad_left("t", 25) + pad_left("u_min", 25) + pad_left("u_max", 25) + pad_left("s_min", 25) +
                          pad_left("s_max", 25));
  EXPECT_EQ(lines[1], fmt_g(0.0, 25, 15, 4) + fmt_g(-1.0, 25, 15, 4) + fmt_g(1.0, 25, 15, 4) + fmt_g(0.0, 25, 15, 4) +
                          fmt_g(1.0, 25, 15, 4));
  EXPECT_EQ(lines[2], lines[1]);
  EXPECT_EQ(run("-V -F Ext.dat"), "     v-vel min/max =  " + fmt_g0(0.0, 15) + " / " + fmt_g0(0.0, 15) + "\n");
  EXPECT_EQ(split_lines(table("Ext.dat"))[0], pad_left("t", 25) + pad_left("v_min", 25) + pad_left("v_max", 25));
}

TEST_F(MinMax, InactiveFieldsAndRefusals) {
  setup(mesh_rect(2, 1, 0.0, 2.0, 0.0, 1.0, {1, 2, 3, 4}), "gvar_n 3\n");
  EXPECT_EQ(run(""), none);
  EXPECT_EQ(run("-w -s -f x.dat"),
            "       MINMAX warning: cannot output min/max data for w-velocity as that field is not active.\n"
            "       MINMAX warning: cannot output min/max data for scalar field as it is not active.\n" +
                none);
  EXPECT_EQ(run("x.dat -q"),
            "     WARNING: \"x.dat\" is an extra argument of \"MINMAX\"; it is ignored.\n"
            "     WARNING: \"-q\" is not an option of \"MINMAX\"; it is ignored.\n" +
                none);
  EXPECT_TRUE(has(run("-w -v -f w.dat"), "w-velocity as that field is not active.\n     v-vel min/max ="));
  EXPECT_EQ(split_lines(table("w.dat"))[0].size(), 75u);
  EXPECT_TRUE(has(run("-u -f"), "WARNING: option \"-f\" needs a value after it; the option is ignored."));
  EXPECT_TRUE(exists("minmax.dat"));
  stepping_state.solution_initialized = false;
  EXPECT_EQ(run("-u -f x.dat"), "     Error: Solution not initialized (use \"INIT\"). MINMAX command not executed.\n");
  EXPECT_FALSE(exists("x.dat"));
  setup(mesh_box(1, 1, 1, {0, 1, 0, 1, 0, 1}, {1, 2, 3, 4, 5, 6}), "gvar_n 3\n");
  set_field(flow_fields.w[0], var_numbering.w, [](double, double, double z) { return 3 * z; });
  EXPECT_EQ(run("-w"), "     w-vel min/max =  " + fmt_g0(0.0, 15) + " / " + fmt_g0(3.0, 15) + "\n");
}

}  // namespace trelk::test
