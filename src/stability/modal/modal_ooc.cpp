// The out-of-core decomposition routine of the pod and dmd commands: after the acquisition's
// last snapshot, the randomised SVD read block by block from the snapshot file, then the POD
// output (energies over every singular value of the sketch) or the DMD stages with their two
// passes over the shifted snapshots, and the end of the run.
#include <algorithm>
#include <string>
#include <vector>

#include "base/console.hpp"
#include "base/format.hpp"
#include "base/msg_passing.hpp"
#include "stability/modal/modal_decomp.hpp"
#include "stability/modal/modal_internal.hpp"
#include "stability/modal/ooc_rsvd.hpp"

namespace trelk {

void DO_DMD_OOC(bool& first_entry, const args_t& a) {
  if (!ACQUIRE_SNAPSHOT(first_entry, a)) return;
  const std::string& label = modal_acquisition.label;
  const auto [m, n, k] = modal::say_decomposition_heading(a, true);
  say("     Evaluating SVD using randomised SVD algorithm...");
  const double start = GET_TIME_SECOND();
  snapshot_stream file;
  ooc_triplets t;
  OOC_RSVD(m, n, k, a.oversample, a.power_iters, a.blocksize_mb, a.debug, file, t);
  const std::span<const double> sigma(t.s);
  SAY_SINGULAR_RATIO(sigma.first(static_cast<std::size_t>(k)));
  if (a.mode == 0) {
    // X' = [x_2 .. x_{n+1}]: each sweep reads x_1, then the blocks of the plan one snapshot on.
    DMD_STAGES(a, m, n, k, sigma, t.U, t.VT, t.l,
               [&](std::span<double> x1, const dmd_block_fn& block) { DATA_PASS(file, t.plan, 1, x1, block); });
  } else if (a.mode == 1) {
    // The energies are shares of every value of the sketch, the k listed and the l - k further.
    double total = 0.0;
    for (const double s : t.s) total += s * s;
    POD_OUTPUT(a, m, n, k, sigma, t.U, m, t.VT, t.l, "sqr_singular_vals.dat", total);
  } else {
    say("     Invalid value of internal parameter args%mode = " + fmt_i(a.mode) + ". No " + label +
        " output generated.");
  }
  MODAL_CLOSING(label, start);
}

}  // namespace trelk
