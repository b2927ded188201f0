// The variational search for the nonlinear optimal disturbance: field 0 of the flow is the
// disturbance; its forward phases run the full equations about the stored base flow and its
// adjoint phases step back over the recomputed forward solution. Disturbance vectors hold
// level 0 of u, v, [w], [s] one block after another, each in its variable's global numbering.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "command/command_line.hpp"

namespace trelk {

// Where each block of a disturbance vector lies: w with a third velocity component (a
// three-dimensional mesh or the swirl velocity), s with the scalar. n is the whole length.
struct disturbance_layout {
  std::int64_t off_v = 0, off_w = 0, off_s = 0, n = 0;
  bool has_w = false, has_s = false;
};
disturbance_layout DISTURBANCE_LAYOUT();
// Level 0 of the flow into x, and x back into level 0 (levels 1, 2 := level 0 with levels).
void PACK_DISTURBANCE(std::span<double> x);
void UNPACK_DISTURBANCE(std::span<const double> x, bool levels);

// The quadrature weight of every elemental node: its elemental mass, times 2 pi r in an
// axisymmetric run (so that integrals cover the full revolution and the axis adds nothing).
// Built once per analysis and passed to both measures below.
std::vector<double> VARTG_QUADRATURE_WEIGHTS();
// <a, b> = sum over elemental nodes i and the present blocks c of w(i) a_c(i) b_c(i): the
// mass-weighted inner product, without a factor 1/2, the scalar block included.
double INT_EIGVEC_BY_EIGVEC(std::int64_t n, std::span<const double> a, std::span<const double> b,
                            const std::vector<double>& wts);
// The kinetic energy 1/2 integral of |u|^2 of level 0 of field 0; the scalar never counts.
double GET_PERT_EK(const std::vector<double>& wts);

// An analysis that does not converge ends: one vartg command runs at most
// VARTG_MAX_ITERATIONS iterations, and stops once VARTG_STALL_ITERATIONS iterations have
// passed without a new smallest residual <(dL/du0)^2>/lambda^2. A state file's iteration count
// may be at most VARTG_LAST_SAVED_ITERATION, so that counting on from it cannot overflow.
constexpr std::int32_t VARTG_MAX_ITERATIONS = 1000;
constexpr std::int32_t VARTG_STALL_ITERATIONS = 50;
constexpr std::int32_t VARTG_LAST_SAVED_ITERATION = 2147483647 - VARTG_MAX_ITERATIONS;

// The iteration's state: what the state file carries.
struct vartg_state {
  std::int32_t iteration = 0;
  double epsi = 0.0, growth = 0.0, growth_prev = 0.0;
  std::vector<double> u0, u0_next, dLdu0, v0;
};
// What a state belongs to. An iteration taken up under another set-up would go on from the
// guess, step size and growths of another problem, and could report at once a convergence
// this one never made.
struct vartg_setup {
  std::int64_t n = 0;  // the disturbance vector's length
  double E0 = 0.0;     // the target energy
  std::int32_t Nsteps = 0;
  double dt = 0.0;     // the horizon is T = Nsteps dt
  double RKV = 0.0;
  bool has_w = false, has_s = false, cylindrical = false, three_d = false;
  std::int32_t Nelem = 0, N = 0;  // elements and nodes per element edge
  std::uint64_t mesh_stamp = 0;   // fingerprint of the node coordinates
  std::uint64_t base_stamp = 0;   // fingerprint of the stored base flow
};
// The set-up of an analysis of E0 and Nsteps with the layout l, from the present run
// settings, model switches, mesh, geometry and base flow.
vartg_setup VARTG_SETUP(std::int32_t Nsteps, double E0, const disturbance_layout& l);
// The state file's name: the prefix without leading and trailing blanks, then "restart.dat",
// cut to 255 characters.
std::string vartg_state_file_name(const std::string& prefix);
// Bytes of a state file for vectors of length n: VARTG_STATE_HEAD_BYTES + 32 n.
constexpr std::int64_t VARTG_STATE_HEAD_BYTES = 98;
std::int64_t vartg_state_bytes(std::int64_t n);
// Writes the state file whole or not at all: the marker "#!TRLVTG01"; n, iteration (I4),
// epsi, growth, growth_prev (R8); the set-up: E0, dt, RKV (R8), Nsteps, Nelem, N and the
// flags w 1, s 2, cylindrical 4, three-dimensional 8 (I4), the two fingerprints (U8); then
// the four vectors. It reports what it does; false after the lines of a failure.
bool SAVE_VARTG(const std::string& prefix, const vartg_setup& setup, const vartg_state& s);
// Reads it when it exists: found is true once the file has been opened. A file without the
// marker (one written before files recorded their set-up), of another set-up (each value
// that differs is named), shorter than its length says, or whose state no analysis leaves (an
// iteration count outside 0 .. VARTG_LAST_SAVED_ITERATION, epsi outside (0, 1], a growth that
// is negative or not finite, a vector entry that is not finite) gives nothing at all (found
// false, s unchanged) with the lines saying why, so that the analysis starts from the flow.
void LOAD_VARTG(const std::string& prefix, const vartg_setup& setup, vartg_state& s, bool& found);

// One forward phase over the checkpoint intervals, each interval's start state stored as its
// checkpoint; one adjoint phase from the flow (the state at T, levels flat) back to the start,
// each interval recomputed from its checkpoint into the per-step store first. Both need the
// checkpoints made by VARTG_SNAPSHOT_INIT with vartg_active set; iteration only numbers the lines.
void VARTG_FORWARD_PHASE(std::int32_t iteration);
void VARTG_ADJOINT_PHASE(std::int32_t iteration);

// The settings of a vartg command line, every value outside its range replaced by its default;
// false when the line is refused (a prefix that begins with "-").
struct vartg_settings {
  std::int32_t Nsteps = 1000, tol_exp = -7;
  std::string prefix = "varTG_";
  double E0 = 1.0, epsi0 = 0.5, epsi_floor = 1e-5;
};
bool VARTG_OPTIONS(const command_line_t& cl, vartg_settings& o);

// The whole analysis; returns to the command loop once it has converged, or has stopped
// without converging (its iteration cap or a stalled residual), or cannot update. A refused
// stepping call, or a state or restart file that cannot be written, stops the analysis
// (STOP_ANALYSIS).
void DRIVER_VARTG(std::int32_t Nsteps, std::int32_t tol_exp, const std::string& prefix, double E0, double epsi0,
                  double epsi_floor);

}  // namespace trelk
