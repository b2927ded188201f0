// The claims of the help texts held to the program: the options a topic documents, typed into
// the executable on small cases and shown taken by what the command prints or writes, and the
// refusals a topic names, shown refused with their message. A handler passes over an option it
// does not know with a warning, which no taken line may print; each taken line also carries a
// mark that only the documented option leaves: its value echoed, a file of the name it gives, or
// the refusal of a value out of its documented range.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "help/help.hpp"
#include "support/harness.hpp"
#include "support/meshgen.hpp"

namespace trelk {
namespace {

namespace fs = std::filesystem;

enum class outcome { taken, refused };

// One line typed. A taken line's reply holds `shows` and no error, a refused line's reply holds
// `shows` (the refusal); `file` is a file the line must write, holding `holds`; `lacks` a text
// its reply must not hold.
struct claim {
  const char* topic;
  const char* line;
  outcome kind;
  const char* shows;
  const char* file = nullptr;
  const char* holds = nullptr;
  const char* lacks = nullptr;
};

constexpr outcome taken = outcome::taken, refused = outcome::refused;

// Texts that a taken line never prints: an error, an option or argument the handler did not
// take, or an option left without its value.
const char* const refusal_marks[] = {"rror",          "not recogni",   "Unknown option", "WARNING: option",
                                     "not executed",  "not actioned",  "not initiated",  "No action taken",
                                     "not an option", "extra argument"};

// A case: its set-up, the claims in the order typed, the exit status of the run and the lines
// it ends with before the memory report (empty: none that names commands not carried out).
struct claim_case {
  const char* name;
  std::string cfg, mesh_name, mesh;
  std::vector<claim> claims;
  int status;
  std::string ends;
};

const std::string sheet_corners = "-p1 -0.5 -0.5 -p2 -0.5 0.5 -p3 0.5 0.5 -p4 0.5 -0.5";

// A lid-driven box [-1, 1]^2 of 2 x 2 elements with a scalar held at 1 and 0 on its sides.
claim_case cavity_case() {
  const std::string sheet = "sheet " + sheet_corners;
  static const std::vector<std::string> sheets = {sheet + " -n 3 -f s.dat -u u -avg", sheet + " -minmax",
                                                  sheet + " -n 1", "sheet -p1 -0.5 -0.5 -p2 -0.5 0.5 -p3 0.5 0.5"};
  return {"cavity",
          "mesh_file box.msh\ngvar_n 5\ngvar_rkv 10\nbtag 1 vel 1 0 0\nbtag 2 vel 1 0 0\nbtag 4 vel 1 0 0\n"
          "btag 3 vel 1 '1-x^4' 0\nbtag 2 s 1 0\nbtag 4 s 1 1\nbtag 1 s 2 0\nbtag 3 s 2 0\n",
          "box.msh",
          test::mesh_rect(2, 2, -1.0, 1.0, -1.0, 1.0, {1, 2, 3, 4}),
          {
              {"vartg", "vartg", refused, "Error: Solution not initialized (use \"INIT\"). VARTG not initiated..."},
              {"base", "base", refused, "Error: Solution not initialized (use \"INIT\"). \"BASE\" command not executed..."},
              {"ompflags", "ompflags 1 0", taken,
               "Pre-CHOLMOD/UMFPACK loop execution will be PARALLEL.\n"
               "       Post-CHOLMOD/UMFPACK loop execution will be SEQUENTIAL.\n"
               "       This build of Trelk runs both loops sequentially: the flags are recorded, and have no effect."},
              {"ompflags", "ompflags 1", refused, "post-solve flag"},
              {"freezek", "freezek 0 7", taken,
               "FREEZEK: Field number 0 is frozen (no time integration).\n     FREEZEK: There is no field number 7 "
               "(the fields are numbered 0 to 0): it is not frozen.",
               nullptr, nullptr, "Field number 7"},
              {"freezek", "freezek", taken, nullptr, nullptr, nullptr, "FREEZEK"},
              {"spreadscalar", "spreadscalar -r 2 -p 0.5", taken,
               "* New range of scalar field = 2.00000000000\n      * Rescaling pivoting around value = 0.500000000000"},
              {"spreadscalar2", "spreadscalar2 -r 0", taken, "Zero value supplied to \"-r\" option - SPREADSCALAR deactivated."},
              {"spreadscalar3", "spreadscalar3 -r -1", taken,
               "Negative value supplied to \"-r\" option - SPREADSCALAR deactivated."},
              {"spreadscalar", "spreadscalar", taken, "SPREADSCALAR deactivated."},
              {"stepexp", "stepexp", refused, "Error! \"STEPEXP\" command cannot be executed until solution initialized"},
              {"buoyancy", "buoyancy -g 0 -1 -a 1", taken, "Boussinesq buoyancy coefficient = 1.00000000000000"},
              {"init", "init", taken, "Initialization completed"},
              {"vartg", "vartg", refused, "Error: VARTG needs a base flow stored by the \"BASE\" command."},
              {"circf", "circf -r 0.5 -k 4 -n 3 -u u -f c.dat", taken,
               "   1.00000000000000   ", "peak_wavenumber_c.dat", "pk_wavenumber", "   3.00000000000000   "},
              {"circf", "circf -r 0.5 -k 1", refused, "\"-k\" takes from 2 to"},
              {"circf", "circf -r 0.5 -n 2001", refused, "\"-n\" takes from 1 to 2000 circles"},
              {"circf", "circf -r 2", refused, "lies outside the mesh: the disc of radius 2"},
              {"circf", "circf", refused, "\"-r\" needs a radius above 0"},
              {"circf", "circf -r 0.5 -u u+", refused, "could not be compiled"},
              {"save", "save -v -f sv.dat", taken, nullptr, "sv_semtex_ascii.dat"},
              {"line", "line -p1 -0.5 0 -p2 0.5 0 -n 4 -f l.dat -avg", taken,
               "* Number of data points along line to be interpolated = 4\n"
               "       * Coordinate for start of line = (-0.50000, 0.0000)\n"
               "       * Coordinate for end of line = (0.50000, 0.0000)\n"
               "       * \"-avg\" option specified",
               "l.dat"},
              {"sample", "sample -x 0.1 0.2 -f p.dat", taken, "* Coordinate (x, y, z) = (0.1, 0.2, 0)", "p.dat"},
              {"moments", "moments -b 3 -x 0 0 -f m.dat", taken, "Writing moments to new file \"m.dat\".", "m.dat", "M_z"},
              {"forces", "forces 3 f.dat", taken, "Writing forces to new file \"f.dat\".", "f.dat",
               "Fp_x", nullptr},
              {"forces", "forces", refused, "\"FORCES\" requires a boundary number"},
              {"sheet", sheets[0].c_str(), taken,
               "* Sheet vertex 4 = (0.50000, -0.50000)\n       * \"-u\" option specified", "s.dat", nullptr,
               "Point outside domain"},
              {"sheet", sheets[1].c_str(), taken, "\"-minmax\" option specified", "sheet.dat"},
              {"sheet", sheets[2].c_str(), refused, "a sheet needs from 2 to 46340 points"},
              {"sheet", sheets[3].c_str(), refused, "All of \"-p1\", \"-p2\", \"-p3\" and \"-p4\""},
              {"stepexp", "stepexp 2", taken, "  2: t = "},
              {"stepexp", "stepexp 0", refused, "Error: Zero time steps specified."},
              // The criterion, met at the end of the loop's first STEP, lets the iteration run to
              // its end and makes no second one.
              {"stopcrit", "stopcrit 1", taken, "Time steps will cease if \"max_du\" falls below 1.0"},
              {"stopcrit", "loop 3\nstep 1\nstep 1\nendl", taken,
               "cessated. *****\n\n step 1\n\n   t = ", nullptr, nullptr, "loop iterations remaining"},
              {"stopcrit", "stopcrit -1", taken, "time stepping will not be cessated"},
              {"step", "step -1", refused, "Error! Backward steps need a base flow that is frozen (\"FREEZE\""},
              {"base", "base", taken, "Current flow field extracted and set as a base flow.", nullptr, nullptr,
               "already stored"},
              {"step", "step -1", refused,
               "Error! Backward steps about a stored base flow need the forward checkpoints of the variational"},
              {"step", "step 0", refused, "Error: Zero time steps specified."},
              {"base", "base", taken, "Warning: A base flow is already stored"},
              {"vartg", "vartg", refused, "Error: VARTG has no adjoint of an active scalar"},
              {"freeze", "freeze s", taken, "Base flow scalar field now frozen.", nullptr, nullptr, "velocity field now frozen"},
              {"reconstore", "reconstore -n 1 -f r.dat", taken, "Filename: \"r.dat\"", "r.dat"},
              {"reconload", "reconload -f r.dat", taken, "Loading data from file \"r.dat\"."},
              {"vartg", "vartg", refused, "Error: VARTG cannot be used while a loaded reconstruction gives the base flow"},
              {"freeze", "freeze", taken, "Base flow velocity field now frozen."},
              {"vartg", "vartg", refused, "Error: VARTG cannot be used with a frozen velocity field"},
              {"step", "step -1", taken, "   t = "},
          },
          1,
          "     Trelk ends with status 1: 20 commands were not carried out: line 1 \"vartg\" (refused), "
          "line 2 \"base\" (refused), line 4 \"ompflags 1\" (refused), line 11 \"stepexp\" (refused), "
          "line 14 \"vartg\" (refused), and 15 more."};
}

// An axisymmetric box with the axis at y = 0 and a stress-free wall at y = 1 ("v" Dirichlet,
// "u" Neumann, no "w"), which fields of nonzero azimuthal wavenumber cannot take.
claim_case axisymmetric_case() {
  return {"axisymmetric",
          "mesh_file axi.msh\ngvar_n 4\nbtag 1 vel 1 0 0 0\nbtag 2 vel 1 0 0 0\nbtag 4 vel 1 0 0 0\n"
          "btag 3 u 2 0\nbtag 3 v 1 0\n",
          "axi.msh",
          test::mesh_rect(2, 1, 0.0, 2.0, 0.0, 1.0, {1, 2, 3, 4}),
          {
              {"axi", "axi", taken, "Using cylindrical coordinate system."},
              {"pert", "pert 1", taken, nullptr},
              {"init", "init", refused, "Error! Boundary 3 gives v and w different condition types"},
          },
          1,
          "     Trelk terminating: the solver could not be initialised.\n"
          "     Trelk ends with status 1: 1 command was not carried out: line 3 \"init\" (refused)."};
}

// One hexahedron: every command that the help says hexahedral meshes refuse, each counted as
// not carried out (wvel too: w is always computed there, and nothing switches).
claim_case hexahedral_case() {
  std::string cfg = "mesh_file hex.msh\ngvar_n 3\n";
  for (int id = 1; id <= 6; ++id) cfg += "btag " + std::to_string(id) + " vel 1 0 0 0\n";
  return {"hexahedral",
          cfg,
          "hex.msh",
          test::mesh_box(1, 1, 1, {0.0, 1.0, 0.0, 1.0, 0.0, 1.0}, {1, 2, 3, 4, 5, 6}),
          {
              {"axi", "axi", refused, "Cylindrical coordinates only available for 2D"},
              {"axirotate", "axirotate 1", refused, "\"AXIROTATE\" only works for two-dimensional computations"},
              {"coriolis", "coriolis 1", refused, "\"CORIOLIS\" currently only works in 2D"},
              {"elecvtx", "elecvtx 1 0.5 0.5 0.1", refused, "ELECVTX can only be employed in a 2D simulation"},
              {"elecvtxgrid", "elecvtxgrid 1 2 2 0.1", refused, "ELECVTX can only be employed in a 2D simulation"},
              {"forceflow", "forceflow 1 1", refused, "3D hexahedral simulation detected."},
              {"fourier", "fourier 4 1", refused, "this mesh is not two-dimensional"},
              {"pert", "pert 1", refused, "Perturbation fields cannot be established in three-dimensional computations"},
              {"pert2", "pert2 -fst 1 -lst 2 -n 2", refused, "Perturbation fields cannot be established"},
              {"overint", "overint", refused, "\"OVERINT\" command can only be employed in a 2D simulation"},
              {"wvel", "wvel", refused, "WVEL can only be invoked for 2D computations"},
              {"stokes", "stokes", refused, "\"STOKES\" is not implemented in the 3D hexahedral solver"},
              {"init", "init", taken, "Initialization completed"},
              {"save", "save -v", refused, "this mesh is hexahedral"},
              {"terms", "terms", refused, "TERMS command is only currently implemented for 2D Cartesian simulations"},
              {"energies", "energies", refused, "ENERGIES can only be employed in a 2D simulation"},
              {"moments", "moments -b 1", refused, "\"MOMENTS\" command currently only works in 2D"},
              {"circf", "circf -r 0.2", refused, "\"CIRCF\" only works in 2D Cartesian simulations"},
              {"bndrysamp", "bndrysamp 1", refused, "\"BNDRYSAMP\" currently only works in 2D simulations"},
              {"fluxloc", "fluxloc -s -b 1", refused, "FLUXLOC not currently implemented in 3D"},
              {"avg_one_dir", "avg_one_dir -u x", refused, "\"AVG_ONE_DIR\" requires the simulation to be 2D"},
              {"nu_horiz_2d", "nu_horiz_2d", refused, "NUSSELT command can only be employed in a 2D simulation"},
              {"nu_xsect_2d", "nu_xsect_2d", refused, "NUSSELT command can only be employed in a 2D simulation"},
              {"pert_ke_evol", "pert_ke_evol", refused, "PERT_KE_EVOL can only be employed in a 2D simulation"},
              {"endo", "endo", refused, "ENDO requires a 2D simulation"},
              {"stepexp", "stepexp", refused, "\"STEPEXP\" command can only be run in a 2D simulation"},
              {"tg", "tg", refused, "Transient growth solver not initiated"},
              {"line", "line -p1 0.2 0.2 0.2 -p2 0.8 0.8 0.8 -n 3 -f l3.dat", taken,
               "* Coordinate for end of line = (0.80000, 0.80000, 0.80000)", "l3.dat"},
          },
          1,
          "     Trelk ends with status 1: 26 commands were not carried out: line 1 \"axi\" (refused), "
          "line 2 \"axirotate 1\" (refused), line 3 \"coriolis 1\" (refused), "
          "line 4 \"elecvtx 1 0.5 0.5 0.1\" (refused), line 5 \"elecvtxgrid 1 2 2 0.1\" (refused), and 21 more."};
}

// The channel of the tests: Stokes flow with an outflow, which converges in a few iterations.
claim_case stokes_case() {
  return {"stokes",
          "mesh_file chan.msh\ngvar_n 5\ngvar_rkv 1\nbtag 1 vel 1\nbtag 3 vel 1\nbtag 4 vel 1 'y*(1-y)'\n"
          "btag 2 p 1\nbtag 2 vel 3\n",
          "chan.msh",
          test::mesh_rect(2, 1, 0.0, 2.0, 0.0, 1.0, {1, 2, 3, 4}),
          {
              {"stokes", "stokes -efirst 0", refused, "needs a positive finite under-relaxation factor"},
              {"stokes", "stokes -efloor -1", refused, "needs a positive finite under-relaxation factor"},
              {"stokes", "stokes -m", refused, "Option \"-m\" of \"STOKES\" has no value."},
              {"stokes", "stokes -m 7 -to -6 -ti -11 -efirst 0.9 -efloor 1e-4 -i", taken,
               "* Maximum number of iterations = 7\n     * Outer iteration convergence tolerance = 1e-6\n"
               "     * Inner (PCG) iteration convergence tolerance = 1e-11\n"
               "     * Initial under-relaxation factor, epsi = 0.9000000000\n"
               "     * Under-relaxation factor floor, floor(epsi) = 0.1000000000E-03",
               "tecp_PCG_iter000001_cycle_000001.plt"},
              {"stokes", "stokes", refused, "Error! \"INIT\" must not be called if a steady-state solution"},
          },
          1,
          "     Trelk ends with status 1: 4 commands were not carried out: line 1 \"stokes -efirst 0\" (refused), "
          "line 2 \"stokes -efloor -1\" (refused), line 3 \"stokes -m\" (refused), line 5 \"stokes\" (refused)."};
}

// The box of the first case with settings typed before and after init: the run-setting and
// model-switch commands, the diagnostics with the files they write, and the refusals of commands
// that need perturbation fields, a Fourier run or another mesh. A time step of 0 in the file is
// repaired at init, and a user variable named twice keeps its first value (the statement that
// names it again is not carried out). Of the refused lines, "help nosuch" is carried out: 32 in
// all, and with that statement 33.
claim_case settings_case() {
  claim_case k = cavity_case();
  k.name = "settings";
  k.cfg += "gvar_dt 0\ngvar_usrvar aa 2\ngvar_usrvar aa 3\n";
  k.claims = {
      {"add", "add -u dudx", refused, "Error: derivatives of the fields are not available before \"INIT\""},
      {"add", "add -u 1", taken, "Parsed function \"1\" for addition to u-velocity field."},
      {"advect", "advect di", taken, "Advection term using divergence form."},
      {"advect", "advect", taken, "Advection term switched off."},
      {"advect", "advect co", taken, "Advection term using convective (non-conservative) form."},
      {"axi", "axi", refused, "Cylindrical coordinates need the whole mesh at y >= 0"},
      {"buoyancy", "buoyancy -a 2 -c -1", taken,
       "Centrifugal buoyancy term not activated.\n       Gravity vector = <1.0000, 0.0000, 0.0000>"},
      {"fixscalar", "fixscalar 0.5", taken, "Fixed scalar domain integral value = 0.5000000"},
      {"gradtype", "gradtype 4", taken,
       "Gradient derivative evaluation method to be chosen by the speed test at INIT (4 is not one of the methods "
       "1-3)."},
      {"gradtype", "gradtype 3", taken, nullptr},
      {"order", "order -v 0 -p 7", taken,
       "The velocity field will be computed to order 1.\n"
       "     The pressure boundary condition will be computed to order 3."},
      {"overint", "overint -n 3", taken,
       "Over-integration of advection/convection terms switched off: 3 points per direction are not more than\n"
       "       the 5 element quadrature points"},
      {"overint", "overint", taken, "8 x 8 interpolation points."},
      {"poisson", "poisson 9", taken, "Reverting to default solve strategy."},
      {"tol", "tol", taken, "No tolerance specified: the default Laplace/Helmholtz tolerance 1e-10 is used."},
      {"vismat", "vismat", taken, "will be created when INIT is called.", "x_laplace_matrix_pre_fact_field_0000.tiff"},
      {"elecvtxgrid", "elecvtxgrid -n 100000", refused, "(at most 3162 per side). ELECVTXGRID not actioned."},
      {"scalar", "scalar diff 0", refused, "The scalar diffusion coefficient must be positive: coefficient not changed."},
      {"set", "set dt -1", refused, "The time step must be positive: dt not changed."},
      {"set", "set re 50", taken, "New reciprocal kinematic viscosity RKV = 50"},
      {"set", "dt 0.004", refused, "Command not recognized"},
      {"loop", "loop 0\ntic\nendl", taken, "Stopwatch timer has started.", nullptr, nullptr, "loop iterations remaining"},
      {"macro", "macro nofile.mac", refused, "Macro file \"nofile.mac\" not found."},
      {"help", "help nosuch", refused, "Command not recognised or description not found."},
      {"forceflow", "forceflow -o f.dat", refused, "No \"FORCEFLOW\" forcing output written to file."},
      {"forceflow", "forceflow -b 9", refused,
       "Illegal boundary number \"9\" specified: the boundaries of this mesh are 1 to 4."},
      {"forceflow", "forceflow -b 0", taken, "* FORCEFLOW switched off (\"-b 0\"): no flowrate is forced."},
      {"fourier", "fourier", refused, "the number of Fourier modes is missing"},
      {"fscale", "fscale 2", refused, "\"FSCALE\" requires a spectral element-Fourier 3D computation"},
      {"boostconv", "boostconv", refused, "\"BOOSTCONV\" not initiated..."},
      {"track", "track steps 0", refused, "must be at least 1 - no change made."},
      {"stab", "stab", refused, "No active perturbation fields - no multipliers calculated."},
      {"avg_one_dir", "avg_one_dir", refused, "Solution not initialized (use \"INIT\")."},
      {"gvar_dt", "init", taken, "Invalid time step reset to dt = 0.005"},
      {"gradtype", "overint", refused, "Error: \"OVERINT\" must be called before \"INIT\"..."},
      {"gvar_usrvar", "int -u aa", taken, "integral = 8\n"},
      {"flowrate", "flowrate", taken, nullptr, "flowrate.dat", "bndry004"},
      {"flowrate", "flowrate -x", refused, "the file name \"-x\" begins with \"-\""},
      {"forces", "forces 1 -x", refused, "the file name \"-x\" begins with \"-\""},
      {"tecp", "tecp -k abc", refused, "\"abc\" is not a valid value - \"TECP\" not actioned."},
      {"tecp", "tecp -vars nosuch -f nv.plt", taken, "Included variables:  scalar\n", "nv.plt"},
      {"flux", "flux", taken, nullptr, "flux_scalar.dat", "abs_flux_bndry004"},
      {"fluxloc", "fluxloc -b 9", taken, "Re-setting to boundary number 4 instead.", "fluxloc_scalar.dat", "flux"},
      {"bndrysamp", "bndrysamp -b 3", taken, "Writing variables t, x, y, u, v, p, s, gradients", "bndrysamp.dat",
       "ds/dn"},
      {"bndrysamp", "bndrysamp -b 5", refused, "Invalid boundary number 5 specified."},
      {"buoyancy", "buoyancy -g 0 -1 -a 1", taken, "Gravity vector = <0.0000, -1.0000, 0.0000>"},
      {"ke_evol", "ke_evol -f k.dat", taken, "<u.(-alpha*g*s)> =", "k.dat", "<u.(nu*del(u))>"},
      {"current", "current", refused, "Quasi-static MHD solver not active"},
      {"l2", "l2 -f l.dat", taken, "Parsed function \"u^2+v^2\" for integration.", "l.dat"},
      {"mask", "mask -u u", refused, "could not be compiled. \"MASK\" command not executed..."},
      {"mask", "mask -u 0.5 -k 7", taken, "Applying mask to base flow..."},
      {"meshpts", "meshpts -f mp.dat", taken, "Writing mesh points to file \"mp.dat\".", "mp.dat",
       "                        y\n"},
      {"minmax", "minmax -w -s", taken, "cannot output min/max data for w-velocity", nullptr, nullptr, "u-vel"},
      {"nu_xsect_2d", "nu_xsect_2d -b 1", refused, "requires the third velocity component"},
      {"nu_horiz_2d", "nu_horiz_2d -x 0 0 -y -1 1", refused, "the first and last \"-x\" stations are equal"},
      {"rand", "rand -k 1", refused, "is greater than the number of linearized perturbation fields"},
      {"rand", "rand -l -0.01", taken, "with magnitude = 0.1E-01"},
      {"tecp", "tecp -k 5", refused, "is greater than number of active fields (0)."},
      {"tecp", "tecp -s -f b.plt", taken, "\"b_0001.plt\"", "b_0001.plt"},
      {"tecpresid", "tecpresid -f tr.plt", taken, nullptr, "tr.plt"},
      {"terms", "terms -p tt_", taken, "\"tt_tecp.plt\"", "tt_maxvals.dat", "max(|s div(u)|)"},
      {"timeavg", "timeavg -p ta_ -save", taken, "Saving time-averaged data to new file \"ta_restart.dat\".", "ta_save.dat"},
      {"timeavgrs", "timeavgrs -o -p tr_", taken, "new file \"tr_restart.dat\"",
       "tr_domain_integral_Reynolds_stresses.dat", "avg(u's')"},
      {"coriolis", "coriolis -o 1 -b 0.5", taken, "Geometry curvature = 0.50000"},
      {"freeze", "freeze x", taken, "Base flow velocity field is not frozen", nullptr, nullptr, "now frozen"},
      {"ceiling", "ceiling -s 0.9", taken, "ceiling on scalar = 0.9"},
      {"ceiling", "step 1", taken, "   t = "},
      {"ceiling", "minmax -s", taken, "/ 0.900000000000000"},
      {"resid", "resid -f r.dat", taken, "<resid_s> =", "r.dat", "resid_vel"},
      {"wemb_psi", "wemb_psi", refused, "WEMB_PSI can only be employed in an SE-Fourier 3D simulation"},
      {"samplef", "samplef -x 0 0", refused, "SAMPLEF can only be called during SE/Fourier computations"},
      {"dmd", "dmd -qq 101", refused, "at most 100 power iterations"},
      {"svd", "svd", refused, "No perturbation fields are active (use \"PERT\"). SVD solver not initiated..."},
      {"arnoldi", "arnoldi 1 4 a_", refused, "No perturbation fields are active (use \"PERT\")."},
      {"pert_ke_evol", "pert_ke_evol", refused, "requires an active linearised perturbation field"},
      {"fixscalar", "fixscalar", taken, "Fixing of the scalar domain integral switched off."},
  };
  k.status = 1;
  k.ends =
      "     Trelk ends with status 1: 33 commands were not carried out: line 14 of trelk.cfg \"gvar_usrvar aa 3\" "
      "(refused), line 1 \"add -u dudx\" (refused), line 6 \"axi\" (refused), line 17 \"elecvtxgrid -n 100000\" "
      "(refused), line 18 \"scalar diff 0\" (refused), and 28 more.";
  return k;
}

// The channel as a spectral element-Fourier run of three non-zero modes over the span 3: the
// files of the mode diagnostics, the signed mean mode of intf (-1 over the volume 2 x 3) and the
// commands a Fourier run refuses. The refused load comes last: a load that loads nothing ends
// the run.
claim_case fourier_case() {
  return {"fourier",
          "mesh_file chan.msh\ngvar_n 5\ngvar_rkv 10\ngvar_dt 0.01\nbtag 1 vel 1 0 0 0\nbtag 3 vel 1 0 0 0\n"
          "btag 4 vel 1 '4*y*(1-y)' 0 0\nbtag 2 vel 3\nbtag 2 p 1 0\n",
          "chan.msh",
          test::mesh_rect(2, 1, 0.0, 2.0, 0.0, 1.0, {1, 2, 3, 4}),
          {
              {"fourier", "fourier -k 3 -f 1", refused, "does not offer the axis filter \"-f\""},
              {"fourier", "fourier -k 3 -x", refused, "option \"-x\" not recognised"},
              {"fourier", "fourier -k 3 -mode 2 -span 3", taken,
               "* Fourier modes = 4 (the mean mode and 3 non-zero modes)\n"
               "       * Span = 3 (fundamental wavenumber = 2.0943951023932)\n       * Physical planes = 8"},
              {"init", "init", taken, "Initialization completed"},
              {"step", "step 2", taken, "   t = "},
              {"samplef", "samplef -x 1 0.5 -f sf.dat", taken, nullptr, "sf.dat", "k   3_w_IMz\n"},
              {"autocorrf", "autocorrf -x 1 0.5", taken, nullptr, "autocorrf.dat", "autocorr_w"},
              {"energyf", "energyf -f ef.dat", taken, nullptr, "ef.dat", "E_   3"},
              {"intf", "intf -u -1", taken, nullptr, "integralf.dat", "  -6.00000000000000"},
              {"fscale", "fscale 0", refused, "Invalid remapping integer 0 supplied."},
              {"wemb_psi", "wemb_psi", refused, "WEMB_PSI can only be executed in cylindrical coordinates"},
              {"tecp", "tecp -m 9", refused, "mode 9 is not stored (the highest is mode 3)."},
              {"rand", "rand", refused, "Command \"rand\" is not available in a spectral-element"},
              {"timeavg", "timeavg", refused, "Command \"timeavg\" is not available in a spectral-element"},
              {"track", "track tecp", refused, "Command \"track tecp\" is not available"},
              {"load", "load -f none.dat -k 1", refused, "greater than number of active fields (0)."},
          },
          1,
          "     Trelk terminating: no restart file was loaded, and the commands after LOAD would act on another flow.\n"
          "     Trelk ends with status 1: 9 commands were not carried out: line 1 \"fourier -k 3 -f 1\" (refused), "
          "line 2 \"fourier -k 3 -x\" (refused), line 10 \"fscale 0\" (refused), line 11 \"wemb_psi\" (refused), "
          "line 12 \"tecp -m 9\" (refused), and 3 more; the run ended at line 16 \"load -f none.dat -k 1\" (refused)."};
}

// The channel with a field of wavenumber 1 and one of wavenumber 0: the norm and integral of a
// field of non-zero wavenumber (its w counted; "1" integrates to twice the area 2 times the
// wavelength 2 pi), the field numbers each command falls back to, and the refusals of the
// analyses that need another base flow or other values.
claim_case perturbation_case() {
  return {"perturbation",
          "mesh_file chan.msh\ngvar_n 5\ngvar_rkv 10\ngvar_dt 0.01\nbtag 1 vel 1 0 0\nbtag 3 vel 1 0 0\n"
          "btag 4 vel 1 '4*y*(1-y)' 0\nbtag 2 vel 3\nbtag 2 p 1 0\n",
          "chan.msh",
          test::mesh_rect(2, 1, 0.0, 2.0, 0.0, 1.0, {1, 2, 3, 4}),
          {
              {"pert", "pert 1 0", taken, "2       0.0000000000000000                 Infinity"},
              {"fourier", "fourier -k 2", refused, "perturbation fields are declared (\"PERT\")"},
              {"init", "init", taken, "Initialization completed"},
              {"l2", "l2 -k 1", taken, "Parsed function \"u^2+v^2+w^2\" for integration."},
              {"l2", "l2 -k 2", taken, "Parsed function \"u^2+v^2\" for integration."},
              {"int", "int -u 1 -k 1", taken, "integral = 25.1327412287183\n"},
              {"avg_one_dir", "avg_one_dir -k -1 -var u", taken,
               "Applying mask to base flow...\n     Applying mask to perturbation field number 1...\n"
               "     Applying mask to perturbation field number 2..."},
              {"mask", "mask -k 9 -u 1", taken, "Applying mask to perturbation field number 2..."},
              {"rand", "rand -k 3", refused, "Specified field number 3 is greater than the number"},
              {"tecp", "tecp -k 3", refused, "is greater than number of active fields (2)."},
              {"tg", "tg", refused, "FREEZE, RECONLOAD or analytic base flow must be used with TG"},
              {"lsa", "lsa -adjoint", refused, "Backward steps need a base flow that is frozen (\"FREEZE\""},
              {"svd", "svd -fields x", refused, "the energy of \"-fields\" holds no component of the flow"},
              {"svd", "svd -times -3 0 1", refused, "logarithmically spaced time horizons need positive ends"},
              {"dmd", "dmd", refused, "cannot be used with active linearised perturbation field"},
              {"arnoldi", "arnoldi 1 2 a_", refused, "needs from nev + 2 = 3 to"},
              {"arnoldi", "arnoldi 1 4 a_ -16", refused, "the tolerance exponent must be -15 or above"},
              {"nonlinear", "nonlinear", taken, "Nonlinear term switched ON (requires \"PERT\")."},
              {"step", "step 2", taken, "   t = "},
              {"stab", "stab", taken, "Mode m = 0.00000000000000 has |mu| =", "floq_mult.dat", "k0002"},
              {"pert_ke_evol", "pert_ke_evol -k 5", taken, "Defaulting to perturbation field 1.",
               "pert_KE_evol_pert_KE_evol_terms_tot.dat", "tot_KE"},
          },
          1,
          "     Trelk ends with status 1: 10 commands were not carried out: line 2 \"fourier -k 2\" (refused), "
          "line 9 \"rand -k 3\" (refused), line 10 \"tecp -k 3\" (refused), line 11 \"tg\" (refused), "
          "line 12 \"lsa -adjoint\" (refused), and 5 more."};
}

// One element on the unit square, RKV 1, started from u = y: the particle table, the statistics
// of three samples, the second after "add -u y" and the third with no step after it, and the
// line of an init that drops a stepped flow. With u' = u - mean after each call, the printed
// rates 2/RKV int s'_ij s'_ij are (du'/dy)^2 = 0, 1/4 and 1/9, their running mean 0, 1/8 and
// (0 + 1/4 + 1/9)/3 = 13/108, where the fluctuations about the final mean would give 2/9. At
// the end, a wvel that the rotating frame refuses.
claim_case statistics_case() {
  return {"statistics",
          "mesh_file box.msh\ngvar_n 4\ngvar_rkv 1\ngvar_dt 0.01\nbtag 1 vel 1 0 0\nbtag 2 vel 1 0 0\n"
          "btag 3 vel 1 0 0\nbtag 4 vel 1 0 0\ngvar_init_field 'y' 0\n",
          "box.msh",
          test::mesh_rect(1, 1, 0.0, 1.0, 0.0, 1.0, {1, 2, 3, 4}),
          {
              {"track", "track seed 0.5", taken, "Seeding flow with particles with a spacing of 0.500000"},
              {"track", "track saveold tr.dat", taken, "Writing particle data to file \"tr.dat\"", "tr.dat",
               "             ID                   x                   y\n              1  0.2500000000        0.2500000000"
               "      \n"},
              {"init", "init", taken, "Initialization completed", nullptr, nullptr, "Note: the flow stepped"},
              {"timeavgrs", "timeavgrs", taken,
               "Time average dissipation  = 0.00000000000000\n       Instantaneous dissipation = 0.00000000000000",
               nullptr, nullptr, "Writing time-averages"},
              {"add", "add -u y", taken, "Parsed function \"y\" for addition to u-velocity field."},
              {"timeavgrs", "timeavgrs -o", taken,
               "Time average dissipation  = 0.125000000000000\n       Instantaneous dissipation = 0.250000000000000",
               "timeavgRS_domain_integral_time_averages.dat", "avg(dissipation)"},
              {"timeavgrs", "timeavgrs", taken,
               "Time average dissipation  = 0.120370370370370\n       Instantaneous dissipation = 0.111111111111111",
               nullptr, nullptr, "Writing"},
              {"init", "init", taken, "Initialization completed", nullptr, nullptr, "Note: the flow stepped"},
              {"step", "step 2", taken, "   t = 0.2E-01, "},
              {"wvel", "wvel", taken, nullptr},
              {"init", "init", taken,
               "     Note: the flow stepped to t = 0.2E-01 is not kept: INIT starts again from the initial fields at "
               "t = 0.\n           To keep a flow, SAVE it before INIT and before any change that needs INIT, and LOAD "
               "it after INIT.\n"},
              // Words the command list names as no commands.
              {"help", "steady", refused, "Command not recognized"},
              {"help", "lsa_1d", refused, "Command not recognized"},
              {"help", "shiftscalar", refused, "Command not recognized"},
              // The rotating frame keeps w on: wvel cannot switch it off.
              {"axirotate", "axirotate 1", taken, "Angular velocity of rotating frame = 1.0000"},
              {"wvel", "wvel", refused, "AXIROTATE is active - WVEL is required and will remain active. WVEL not actioned."},
          },
          1,
          "     Trelk ends with status 1: 4 commands were not carried out: line 12 \"steady\" (not recognised), "
          "line 13 \"lsa_1d\" (not recognised), line 14 \"shiftscalar\" (not recognised), line 16 \"wvel\" "
          "(refused)."};
}

// What each line of a case printed, in order: the text between its echo and the next prompt.
std::vector<std::string> replies_of(const std::string& output, const std::vector<claim>& claims) {
  const std::string prompt = " \n   Enter command: > ";
  std::vector<std::string> replies;
  std::size_t at = output.find(prompt);
  for (const claim& c : claims) {
    if (at == std::string::npos) {
      ADD_FAILURE() << "no prompt for " << c.line;
      replies.emplace_back();
      continue;
    }
    const std::size_t start = at + prompt.size();
    const std::size_t echo_end = output.find('\n', start);
    const std::string first_line = std::string(c.line).substr(0, std::string(c.line).find('\n'));
    EXPECT_EQ(output.substr(start, echo_end - start), " " + first_line);
    // A loop's body lines are read without a prompt of their own.
    at = output.find(prompt, echo_end);
    replies.push_back(output.substr(echo_end + 1, at == std::string::npos ? std::string::npos : at - echo_end - 1));
  }
  return replies;
}

// then, when given, checks the files of the run in its folder.
void check_case(const claim_case& k, const std::function<void(const test::scratch_dir&)>& then = {}) {
  test::scratch_dir dir{"help_claims"};
  dir.write(k.mesh_name, k.mesh);
  dir.write("trelk.cfg", k.cfg);
  std::string script;
  for (const claim& c : k.claims) script += std::string(c.line) + "\n";
  const test::run_result r = test::run_trelk(dir.path, script);
  EXPECT_EQ(r.status, k.status) << k.name;
  if (k.ends.empty()) {
    EXPECT_EQ(r.output.find("Trelk ends with status"), std::string::npos) << k.name;
  } else {
    EXPECT_NE(r.output.find("\n" + k.ends + "\n     Current memory usage: "), std::string::npos)
        << k.name << " ends:\n" << r.output.substr(r.output.size() - std::min<std::size_t>(r.output.size(), 1500));
  }
  EXPECT_FALSE(test::has_sanitizer_report(r.output)) << k.name;
  const std::vector<std::string> replies = replies_of(r.output, k.claims);
  for (std::size_t i = 0; i < k.claims.size() && i < replies.size(); ++i) {
    const claim& c = k.claims[i];
    const std::string& reply = replies[i];
    const std::string where = std::string(k.name) + ", help " + c.topic + ": " + c.line + "\n" + reply;
    EXPECT_NE(FIND_HELP_TOPIC(c.topic), nullptr) << where;
    if (c.shows != nullptr) {
      EXPECT_NE(reply.find(c.shows), std::string::npos) << where;
    }
    if (c.lacks != nullptr) {
      EXPECT_EQ(reply.find(c.lacks), std::string::npos) << where;
    }
    if (c.kind == taken) {
      for (const char* mark : refusal_marks) EXPECT_EQ(reply.find(mark), std::string::npos) << mark << " in " << where;
    }
    if (c.file != nullptr) {
      EXPECT_TRUE(fs::exists(dir.path / c.file)) << c.file << " of " << where;
      if (c.holds != nullptr) {
        EXPECT_NE(dir.read(c.file).find(c.holds), std::string::npos) << c.file << " of " << where;
      }
    }
  }
  if (then) then(dir);
}

// Plane Poiseuille flow at Re = 1000 in a box periodic in x over 2 pi (one wavelength of
// alpha = 1, two of alpha = 2), the base flow frozen, the walls y = -1, 1 across 4 elements at
// y = -cos(pi j / 4): the box holds every alpha_k = k, and tg answers for the most amplified.
// Over T = 5 that is alpha = 2, whose growth comes as an equal pair (the wave and its shift by a
// quarter wavelength), which -nev 2 lists. Under the sanitizers at N = 7.
claim_case periodic_box_case() {
  const double pi = std::numbers::pi;
  return {"periodic box",
          std::string("mesh_file box.msh\ngvar_n ") + (test::sanitized_build ? "7" : "8") +
              "\ngvar_rkv 1000\ngvar_dt 0.02\nbtag 1 vel 1 0 0\nbtag 3 vel 1 0 0\nbtag 2 vel 4\nbtag 4 vel 4\n"
              "btag 2 p 4\nbtag 4 p 4\ngvar_init_field '1-y^2' 0\n",
          "box.msh",
          test::mesh_2d(2, 4,
                        [pi](double u, double v) {
                          return std::array<double, 2>{2.0 * pi * u, -std::cos(pi * v)};
                        },
                        {1, 2, 3, 4}),
          {
              {"freeze", "freeze", taken, "Base flow velocity field now frozen."},
              {"pert", "pert 0", taken, nullptr},
              {"init", "init", taken, "Initialization completed"},
              {"tg", "tg -nev 2 -ncv 10 -tol -6 -Nsteps 250", taken,
               "* Transient growth time horizon \"tau\" = 5 ",
               "tg_field0001_eigenvalues.dat", "yes\n"},
          },
          0,
          ""};
}

// The rows of an eigenvalue table: |mu| and whether it converged.
std::vector<std::pair<double, bool>> growths_of(const std::string& table) {
  std::vector<std::pair<double, bool>> rows;
  std::istringstream in(table);
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::istringstream row(line);
    double num = 0.0, re = 0.0, im = 0.0, modulus = 0.0;
    std::string converged;
    row >> num >> re >> im >> modulus;
    for (std::string item; row >> item;) converged = item;
    rows.emplace_back(modulus, converged == "yes");
  }
  return rows;
}

TEST(HelpClaims, TwoDimensionalCartesianCase) { check_case(cavity_case()); }
TEST(HelpClaims, AxisymmetricAzimuthalFields) { check_case(axisymmetric_case()); }
TEST(HelpClaims, HexahedralMeshesRefuse) { check_case(hexahedral_case()); }
TEST(HelpClaims, StokesOptions) { check_case(stokes_case()); }
TEST(HelpClaims, SettingsDiagnosticsAndRefusals) { check_case(settings_case()); }
TEST(HelpClaims, SpectralElementFourierRun) { check_case(fourier_case()); }
TEST(HelpClaims, PerturbationFields) { check_case(perturbation_case()); }
TEST(HelpClaims, ParticlesStatisticsAndInit) { check_case(statistics_case()); }

// What the help of buoyancy says of a negative Froude number: replaced by 0 with a warning, the
// command carried out and the gravity term on, so that the flow is the one without "-c" to every
// digit, and not the one without buoyancy: the scalar box of the first case, 20 steps. The
// derivative and gradient methods are given, so that the speed test of init, which timing
// decides, cannot give the runs methods that round apart.
TEST(HelpClaims, ANegativeFroudeNumberLeavesTheGravityTermOn) {
  const claim_case box = cavity_case();
  test::scratch_dir dir{"help_claims_froude"};
  dir.write(box.mesh_name, box.mesh);
  dir.write("trelk.cfg", box.cfg);
  std::vector<std::string> integrals;
  for (const std::string buoyancy : {"", "buoyancy -g 0 -1 -a 2 -c -1\n", "buoyancy -g 0 -1 -a 2\n"}) {
    const test::run_result r =
        test::run_trelk(dir.path, "derivtype 1\ngradtype 1\n" + buoyancy + "init\nstep 20\nint -u v\n");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("Trelk ends with status"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Centrifugal buoyancy term not activated.") != std::string::npos,
              buoyancy.find("-c -1") != std::string::npos);
    const std::string mark = "integral = ";
    const std::size_t at = r.output.rfind(mark);
    ASSERT_NE(at, std::string::npos) << r.output;
    integrals.push_back(r.output.substr(at + mark.size(), r.output.find('\n', at) - at - mark.size()));
  }
  std::printf("  int v: %s without buoyancy, %s with -c -1, %s without -c\n", integrals[0].c_str(),
              integrals[1].c_str(), integrals[2].c_str());
  EXPECT_EQ(integrals[1], integrals[2]);
  EXPECT_NE(integrals[1], integrals[0]);
}

// What the help of tg says of a box periodic in x: its growths are those of the most amplified
// harmonic, in equal pairs. The growth of alpha = 2 over T = 5 from the Orr-Sommerfeld equation;
// alpha = 1 grows less than half as much. Measured: 7.91227 at N = 8 (-1.0e-4), 7.91052 at N = 7
// (-3.3e-4); the bound is 1e-3.
TEST(HelpClaims, APeriodicBoxAnswersForItsMostAmplifiedHarmonic) {
  // Reference values: scripts/poiseuille_growth.py 1000 5 --box 2*pi 12
  const double alpha2 = 7.9130421798, alpha1 = 3.9527283999;
  // End of reference values.
  check_case(periodic_box_case(), [&](const test::scratch_dir& dir) {
    const std::vector<std::pair<double, bool>> rows = growths_of(dir.read("tg_field0001_eigenvalues.dat"));
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& [g, converged] : rows) {
      EXPECT_TRUE(converged);
      EXPECT_NEAR(g, alpha2, 1e-3 * alpha2);
      EXPECT_GT(g, 1.5 * alpha1);
    }
    // The pair: conjugates of equal modulus at N = 8; at N = 7 the mesh splits it by 6.4e-6.
    EXPECT_NEAR(rows[0].first, rows[1].first, 1e-4 * alpha2);
    std::printf("  tg -nev 2 over T = 5: %.8f and %.8f (alpha = 2: %.8f, alpha = 1: %.8f)\n", rows[0].first,
                rows[1].first, alpha2, alpha1);
  });
}

}  // namespace
}  // namespace trelk
