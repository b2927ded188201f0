// Field files after the solver preparation: streamfunctions of the velocity and of the
// current, and perturbation fields with their storage cases and numbered series.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "output/tec_fixture.hpp"
#include "output/tec_reader.hpp"

namespace trelk::test {

namespace {

namespace fs = std::filesystem;
using names = std::vector<std::string>;

}  // namespace

// Uniform flow: psi = y - y_min and no eddy part; the current of u x B with B along z is
// (0, -u), whose streamfunction is x - x_min. Every streamfunction has its minimum at 0.
TEST(TecPrepared, Streamfunctions) {
  tec_setup(mesh_2d(3, 2, [](double s, double t) { return std::array<double, 2>{2.0 * s + 0.2 * t * t, 0.5 + t}; },
                    {1, 2, 3, 4}),
            6);
  tec_prepare();
  set_field(flow_fields.u[0], var_numbering.u, [](double, double, double) { return 1.0; });
  written_field w = write_field(0, select_vars({TEC_STRFN, TEC_STRFN2}));
  EXPECT_TRUE(contains(w.out, "Included variables:  streamfunction eddy_streamfunction\n")) << w.out;
  EXPECT_EQ(w.file.names, names({"X", "Y", "strfn", "eddy_strfn"}));
  const double err = max_error(w.file.var("strfn"), at_nodes([](double, double y, double) { return y - 0.5; }));
  std::printf("streamfunction of uniform flow: max error %.2e\n", err);
  EXPECT_LT(err, 1e-6);
  EXPECT_LT(max_error(w.file.var("eddy_strfn"), std::vector<double>(geometry.node_x.size(), 0.0)), 1e-6);
  for (const char* n : {"strfn", "eddy_strfn"}) {
    const std::vector<float>& v = w.file.var(n);
    EXPECT_EQ(*std::min_element(v.begin(), v.end()), 0.0f) << n;
  }

  model_switches.isMHD = true;
  model_switches.isWvel = true;
  model_switches.mhd_b = {0.0, 0.0, 1.0};
  w = write_field(0, select_vars({TEC_J, TEC_STRFN, TEC_STRFN2}));
  EXPECT_TRUE(contains(
      w.out, "Included variables:  elecpotfld J J_streamfunction J_eddy_streamfunction streamfunction eddy_streamfunction\n"))
      << w.out;
  const double xmin = *std::min_element(geometry.node_x.begin(), geometry.node_x.end());
  EXPECT_LT(max_error(w.file.var("J_strfn"), at_nodes([&](double x, double, double) { return x - xmin; })), 1e-6);
  EXPECT_LT(max_error(w.file.var("J_eddy_strfn"), std::vector<double>(geometry.node_x.size(), 0.0)), 1e-6);
}

// A perturbation field of a plane run without w: three-dimensional output with the
// out-of-phase swirl as "W_imaginary"; with w the complex mode's real parts, and its
// imaginary parts in the third-direction derivatives. Numbered files count per field.
TEST(TecPrepared, PerturbationFields) {
  const double m = 2.0;
  tec_setup(mesh_rect(2, 2, 0.0, 1.0, 0.0, 1.0, {1, 2, 3, 4}), 4);
  tec_prepare({m, 0.0});
  pert_state_t& ps = pert_state;
  set_pert(ps.up[0], 1, var_numbering.u, [](double x, double y, double) { return x * y; });
  set_pert(ps.vp[0], 1, var_numbering.v, [](double x, double, double) { return x; });
  set_pert(ps.wp_imag[0], 1, var_numbering.w, [&](double, double y, double) { return y / m; });
  set_pert(ps.pp, 1, var_numbering.p, [](double, double, double) { return 3.0; });
  written_field w = write_field(1, select_vars({TEC_VEL, TEC_P, TEC_DDX}));
  EXPECT_EQ(w.file.title, "Trelk 3D flow field data");
  EXPECT_EQ(w.file.zones[0].zone_type, 3);
  const names head = {"X", "Y", "Z", "U", "V", "W_imaginary", "P"};
  EXPECT_TRUE(std::equal(head.begin(), head.end(), w.file.names.begin())) << w.out;
  EXPECT_LT(max_error(w.file.var("U"), at_nodes([](double x, double y, double) { return x * y; })), 1e-6);
  EXPECT_LT(max_error(w.file.var("W_imaginary"), at_nodes([&](double, double y, double) { return y / m; })), 1e-6);
  EXPECT_LT(max_error(w.file.var("P"), std::vector<double>(geometry.node_x.size(), 3.0)), 1e-6);
  // du/dx + dv/dy - m w' = y + 0 - y = 0: the tensor is trace-free.
  EXPECT_LT(max_error(w.file.var("dw/dz"), at_nodes([](double, double y, double) { return -y; })), 1e-6);
  EXPECT_EQ(max_error(w.file.var("du/dz"), std::vector<double>(geometry.node_x.size(), 0.0)), 0.0);

  // Field 2 has wavenumber 0: nothing varies along the third direction.
  w = write_field(2, select_vars({TEC_DDX}));
  EXPECT_EQ(max_error(w.file.var("dw/dz"), std::vector<double>(geometry.node_x.size(), 0.0)), 0.0);

  // The MHD current of a two-dimensional perturbation is not computed: its names stay, zeros.
  model_switches.isMHD = true;
  w = write_field(1, select_vars({TEC_J, TEC_DISSIP}));
  EXPECT_TRUE(contains(w.out, "\n ***** NOT IMPLEMENTED YET IN \"TECP\" ROUTINE!!! *****\n")) << w.out;
  EXPECT_EQ(max_error(w.file.var("J_z"), std::vector<double>(geometry.node_x.size(), 0.0)), 0.0);
  EXPECT_EQ(max_error(w.file.var("dissip_J"), std::vector<double>(geometry.node_x.size(), 0.0)), 0.0);
  model_switches.isMHD = false;

  scratch_dir dir("tec_series");
  const std::string name = (dir.path / "tec_out.plt").string();
  std::string out;
  for (const std::int32_t k : {0, 0, 2})
    out += captured([&] { TEC_BIN(k, name, true, false, false, "", TEC_DEFAULT_VARS, 0.0); });
  EXPECT_TRUE(contains(out, "tec_out_0001.plt\"...") && contains(out, "tec_out_0002.plt\"...")) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 9);
  EXPECT_TRUE(fs::exists(dir.path / "tec_out_0002.plt"));
  EXPECT_EQ(read_tec_file(dir.path / "tec_out_0001.plt").title, "Trelk 3D flow field data");  // field 2 replaced it

  // The complex mode: real parts written, imaginary parts in the z-derivatives.
  tec_setup(mesh_rect(2, 2, 0.0, 1.0, 0.0, 1.0, {1, 2, 3, 4}), 4);
  model_switches.isWvel = true;
  tec_prepare({m});
  set_pert(pert_state.up[0], 1, var_numbering.u, [](double x, double, double) { return x; });
  set_pert(pert_state.wp[0], 1, var_numbering.w, [](double, double y, double) { return y; });
  set_pert(pert_state.up_imag[0], 1, var_numbering.u, [](double, double y, double) { return y * y; });
  set_pert(pert_state.vp_imag[0], 1, var_numbering.v, [](double x, double y, double) { return x * y; });
  set_pert(pert_state.wp_imag[0], 1, var_numbering.w, [&](double, double, double) { return 1.0 / m; });
  w = write_field(1, select_vars({TEC_VEL, TEC_DDX}));
  EXPECT_TRUE(w.file.has("W"));
  EXPECT_LT(max_error(w.file.var("W"), at_nodes([](double, double y, double) { return y; })), 1e-6);
  EXPECT_LT(max_error(w.file.var("du/dz"), at_nodes([&](double, double y, double) { return -m * y * y; })), 1e-6);
  EXPECT_LT(max_error(w.file.var("dv/dz"), at_nodes([&](double x, double y, double) { return -m * x * y; })), 1e-6);
  EXPECT_LT(max_error(w.file.var("dw/dz"), std::vector<double>(geometry.node_x.size(), -1.0)), 1e-6);
}

}  // namespace trelk::test
