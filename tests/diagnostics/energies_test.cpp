// The energies command: its refusals, the lines and the table row of an unstably stratified
// box (E_a of T = -gamma z is beta gamma L H^3 / 6, E_k of a uniform flow U^2 A / 2), rows
// appended, the file option, and a table that cannot be written.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "command/commands.hpp"
#include "diagnostics/diag_fixture.hpp"

namespace trelk::test {

namespace {

// Gives the tests a stratified box whose energies are known in closed form, and a reader for the
// tables the command leaves in the case's folder.
class Energies : public diag_case {
 protected:
  // [0, 2] x [0, 1.5], 8 x 8 elements of N = 5, T = -2 z, u = 3, beta = 0.5, gravity -y.
  void stratified() {
    setup(mesh_rect(8, 8, 0.0, 2.0, 0.0, 1.5, {1, 2, 3, 4}), "gvar_n 5\ngvar_scalar_diff 1\n");
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(model_switches.isScalar);
    model_switches.isBuoyancy = true;
    model_switches.buoy_coeff = 0.5;
    model_switches.gravity = {0.0, -1.0, 0.0};
    set_field(flow_fields.s[0], var_numbering.s, [](double, double y, double) { return -2.0 * y; });
    set_field(flow_fields.u[0], var_numbering.u, [](double, double, double) { return 3.0; });
  }
  // A file that cannot be opened gives no lines, so a wrong name shows up as a wrong count.
  std::vector<std::string> lines(const std::string& name) const {
    std::ifstream in(dir.path / name);
    std::vector<std::string> v;
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
  }
};

// Reads the number after the first occurrence of a label. A missing label gives NAN, which fails
// an EXPECT_NEAR; stod skips the blanks before the number and stops at the first character after
// it.
double value_after(const std::string& out, const std::string& label) {
  const std::size_t at = out.find(label);
  return at == std::string::npos ? NAN : std::stod(out.substr(at + label.size()));
}

}  // namespace

TEST_F(Energies, RefusalsChangeNothing) {
  stratified();
  struct refusal {
    std::function<void()> make;
    const char* said;
  };
  // Each case takes away one thing the command needs. Gravity (0, 0, 1) is not a zero vector, but
  // it has no part in the x-y plane and is refused as zero.
  const refusal cases[] = {
      {[] { stepping_state.solution_initialized = false; },
       "     Error: Solution not initialized (use \"INIT\"). ENERGIES not executed...\n"},
      {[] { model_switches.isBuoyancy = false; }, "     Error: ENERGIES can only be employed in a Boussinesq simulation...\n"},
      {[] { model_switches.gravity = {0.0, 0.0, 1.0}; },
       "     Error: Gravity vector is zero (use BUOYANCY to set gravity). ENERGIES not executed...\n"},
      {[] { set_field(flow_fields.s[0], var_numbering.s, [](double, double, double) { return 1.0; }); },
       "     Error: The temperature field is uniform - no stratification to analyse. ENERGIES not executed...\n"},
      {[] { mesh_data.Ndimension = 3; }, "     Error: ENERGIES can only be employed in a 2D simulation...\n"},
  };
  for (const refusal& c : cases) {
    // Set up again for each case, so that a switch or field changed by the one before does not
    // decide the message.
    stratified();
    c.make();
    const std::string out = captured([] { DO_ENERGIES(make_line("energies")); });
    // Put back before the checks and the next setup, since the mesh has two dimensions.
    mesh_data.Ndimension = 2;
    EXPECT_EQ(out, c.said);
    EXPECT_FALSE(exists("energies_2d_plane.dat"));
    EXPECT_FALSE(exists("T_zref_data.dat"));
  }
}

TEST_F(Energies, LinesAndTableRows) {
  stratified();
  const std::string out = captured([] { DO_ENERGIES(make_line("energies")); });
  // With beta = 0.5, gamma = 2, L = 2 and H = 1.5, E_a = 0.5 * 2 * 2 * 3.375 / 6 = 1.125; with U =
  // 3 and area 2 * 1.5 = 3, E_k = 0.5 * 9 * 3 = 13.5.
  const double exact_Ea = 0.5 * 2.0 * 2.0 * 1.5 * 1.5 * 1.5 / 6.0, exact_Ek = 0.5 * 9.0 * 3.0;
  const double Ea = value_after(out, "       Available potential energy E_a  = ");
  const double A = value_after(out, "       Integrated APE density (should equal E_a) = ");
  std::printf("8 x 8 box: E_a %.12f (exact %.12f), APE integral %.12f\n", Ea, exact_Ea, A);
  EXPECT_NEAR(Ea, exact_Ea, 5e-4 * exact_Ea);
  EXPECT_NEAR(A, exact_Ea, 5e-4 * exact_Ea);
  EXPECT_NEAR(value_after(out, "       Total kinetic energy E_k        = "), exact_Ek, 1e-12);
  // 64 elements of 5 x 5 nodes give 1600 entries: a node shared by several elements is counted in
  // each of them.
  EXPECT_TRUE(has(out, "       Sorting T(z_ref) data...\n       Size of T(z_ref) data vector = 1600\n")) << out;
  EXPECT_TRUE(has(out, "%\n\n     Writing integrated energies to new file \"energies_2d_plane.dat\".\n")) << out;
  EXPECT_TRUE(exists("T_zref_data.dat"));

  const std::vector<std::string> t = lines("energies_2d_plane.dat");
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0], "                        t                   tot_vb                   tot_Ek                   tot_Ep"
                  "                   tot_Eb                   tot_Ea           tot_APEdensity     tot_APEdensity_error");
  // Eight columns of 25 characters. Fatal, because the cuts at 125 (tot_Ea) and 175
  // (tot_APEdensity_error) need the full row.
  ASSERT_EQ(t[1].size(), 200u);
  EXPECT_NEAR(std::stod(t[1].substr(125, 25)), Ea, 1e-12 * Ea);
  // The error is a fraction in the table and a percentage on the screen.
  EXPECT_NEAR(std::stod(t[1].substr(175, 25)) * 100.0,
              value_after(out, "       Error in integrated APE density vs total E_a = "), 1e-9);

  const std::string again = captured([] { DO_ENERGIES(make_line("energies -x 3 -FILE e2.dat")); });
  EXPECT_TRUE(has(again, "     Writing integrated energies to new file \"e2.dat\".\n")) << again;
  // An -f without a name writes to the default table, not to the e2.dat of the call before: the
  // default then holds its header and two rows, e2.dat still its header and one.
  captured([] { DO_ENERGIES(make_line("energies -f")); });
  EXPECT_EQ(lines("energies_2d_plane.dat").size(), 3u);
  EXPECT_EQ(lines("e2.dat").size(), 2u);
}

TEST_F(Energies, TableThatCannotBeWrittenWritesNothing) {
  stratified();
  // The table's folder does not exist. The temperature file must not be left behind either, so the
  // failure has to be found before that file is written.
  const std::string out = captured([] { DO_ENERGIES(make_line("energies -f no_such_folder/e.dat")); });
  EXPECT_TRUE(has(out, "     Error: could not write to file \"no_such_folder/e.dat\".\n")) << out;
  EXPECT_FALSE(exists("T_zref_data.dat"));
}

}  // namespace trelk::test
