// Steady states by residual recombination (BoostConv, Citro, Luchini, Giannetti & Auteri 2017):
// the correction of the base flow between blocks of time steps, and the driver of the
// boostconv command that alternates it with the blocks until the flow is steady.
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

namespace trelk {

// The stored residuals of the correction, built by its first call; the driver starts every
// boostconv command from a fresh record.
// Vectors live in the space of the state vector: level 0 of u, v, [w], [s], every global node,
// multiplied by the diagonal global mass of its variable under weighting mode 2. Matrices are
// column-major, m x K or K x K.
struct boostconv_state_t {
  bool first_call = true;
  // Column slot holds a stored pair (r, xi). False until the second call stores the first.
  bool have_pair = false;
  std::int32_t nkrylov = 15;  // K, taken from the first call
  std::int64_t vec_len = 0;   // m
  std::int32_t slot = 0;      // one-based column of the newest pair
  bool discard_oldest = false;
  // Offsets of the u, v, w and s blocks in the state vector.
  std::int64_t off_u = 0, off_v = 0, off_w = 0, off_s = 0;
  std::vector<double> state;       // x: the flow as the last call left it
  std::vector<double> state_prev;  // x_prev: the flow at the call before
  std::vector<double> resid_vec;   // r, then the corrected residual xi
  std::vector<double> xi;          // the last xi
  std::vector<double> dR;          // residuals, once differenced: r_prev - r
  std::vector<double> dXi;         // corrected residuals, once differenced: xi_prev - r_prev + r
  std::vector<double> gram;        // dR^T dR
  std::vector<double> coef;        // dR^T r, then the least-squares coefficients
  // Work space of every later call, sized on the first: r kept, the factor of gram, its
  // pivots and one new row of gram.
  std::vector<double> work, gram_lu, gram_row;
  std::vector<int> ipiv;
  double resid_norm = 0.0;  // |r| of the last call (0 after the first, which has no residual)
  double state_norm = 0.0;  // |x_prev| of the last call, in the same weighting as r
};
extern boostconv_state_t boostconv_state;

// One correction of the base flow: with x_prev the flow at the previous call and r the change
// the block of steps since then made, the flow becomes x_prev + xi, xi = r + dXi c, where c
// minimises |r - dR c| over the K stored pairs. Levels 0, 1 and 2 of u, v, [w], [s] move by
// the same amount (level 3 and p are left). The first call only gathers the flow, the second
// stores (r, r) and leaves the flow as stepped. K and the discard mode (1: drop the pair of
// the smallest |c_j|, 2: the oldest) are read on the first call, the weighting mode (2: mass
// weighted) on every call. Prints the norms of r and xi.
void BOOSTCONV_MULTI(std::int32_t K, std::int32_t discard_mode, std::int32_t weighting_mode);
// The bytes the first call asks for with K pairs on a state vector of m values: five vectors
// of m, two m x K matrices, two K x K matrices, two vectors of K and the K pivots.
double BOOSTCONV_BYTES(std::int64_t m, std::int32_t K);

// The summary, then the passes: a correction, a block of steps, one row of
// <prefix>residual.dat, and on every hundredth pass <prefix>save.dat, <prefix>tecp.plt and
// <prefix>residuals_tecp.plt. Each call starts a computation of its own. The values of the
// state vector x carry a rounding of about eps |x_i|, so that a residual ||r_n|| within
// BOOSTCONV_ROUNDOFF_FACTOR eps ||x|| is the flow steady to round-off: the passes end with
// the line that BoostConv converged, the three files of that flow, and the return to the
// command loop. When ||r_n|| has not fallen below its smallest value for
// BOOSTCONV_STALL_PASSES passes, a smallest value within BOOSTCONV_FLOOR_FACTOR eps ||x||
// is the rounding floor of a flow whose solves amplify the rounding, and ends the passes in
// the same way; a larger one is a stall, which stops the analysis with the line that
// BoostConv did not converge. A refused stepping call, or a restart file that cannot be
// written, stops the analysis too.
constexpr std::int64_t BOOSTCONV_STALL_PASSES = 1000;
constexpr double BOOSTCONV_ROUNDOFF_FACTOR = 100.0;
constexpr double BOOSTCONV_FLOOR_FACTOR = 1e4;
void DRIVER_BOOSTCONV(std::int32_t K, std::int32_t nsteps, std::int32_t discard_mode, std::int32_t weighting_mode,
                      std::string_view prefix);

// What the tests put in place of a long run: a limit of passes after which the driver
// returns (0: none), a map in place of the time stepping (null: the step loop), and whether
// the passes go on past a flow steady to round-off (to watch the hundred-pass cycle on a flow
// that converges sooner).
struct boostconv_seam_t {
  std::int64_t pass_limit = 0;
  void (*stepper)(std::int32_t nsteps, bool forward) = nullptr;
  bool past_roundoff = false;
};
extern boostconv_seam_t boostconv_seam;

}  // namespace trelk
