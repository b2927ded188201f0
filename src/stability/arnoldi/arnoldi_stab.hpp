// The Arnoldi eigen-solver step of the stability analyses: one reverse-communication step of
// the implicitly restarted Arnoldi method per perturbation field, between two integrations of
// the fields over T; the eigenmodes of a converged field; the reports of the solver's codes.
#pragma once
#include <complex>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace trelk {

// One solver step for every perturbation field of this process. A field's iteration lives in
// its restart file <prefix>fieldNNNN_arnoldi_restart.dat between calls: the state is rebuilt,
// the file loaded, the integrated field (level 0 at the free nodes: the operator's result)
// handed to DNAUPD, the state saved and the next vector to integrate left in the field. A
// field whose iteration converges gets its eigenmodes written (or, in an svd analysis, its
// optimal growth computed) and is no longer stepped; the run ends once every field has.
// first_call: the first step after the fields were declared (or lsa began); a saved
// iteration is then taken up without a DNAUPD step (its pending vector goes back into the
// field, a converged one writes its modes again). Cleared on return. T <= 0: the interval is
// not known, and no growth rates are reported. The tolerance is 10^tol_exp. An iteration
// taken up from a file that converges is confirmed by a new one started from its Ritz
// vectors; one whose residual no longer falls (solver_watch) ends with its estimates written.
void ARNOLDI_ITER(double T, std::int32_t tol_exp, std::int32_t nev, std::int32_t ncv, std::string_view prefix,
                  bool& first_call);

// Whether the Arnoldi solver can take nev wanted values and ncv vectors for every
// perturbation field of this process; else why not, with the sizes it needs, in `why`.
bool ARNOLDI_SIZES_FIT(std::int32_t nev, std::int32_t ncv, std::string& why);

// The status of DNAUPD: nothing for 0; otherwise its lines, the closing lines and the end of
// the run with an error status. iparam5 is printed for codes 1 and -9999.
void ERRORREPORT_DNAUPD(std::int32_t info, std::int32_t iparam5);
// The status of DNEUPD: nothing for 0, otherwise its lines; always returns.
void ERRORREPORT_DNEUPD(std::int32_t ierr);

// The optimal-growth computation that an svd analysis hands a converged field to: field k,
// nconv Ritz vectors of length n (column i at i n, the real columns as DNEUPD left them), the
// Ritz values, and the field's file prefix. It is OPTIMAL_GROWTH_OF_FIELD; tests put a recorder
// of the hand-over in its place and restore it.
using optimal_growth_fn = void (*)(std::int32_t k, std::int32_t nconv, std::int32_t n, const std::string& field_prefix,
                                   std::span<const std::complex<double>> ritz_vectors,
                                   std::span<const std::complex<double>> ritz_values);
extern optimal_growth_fn COMPUTE_SVD;

}  // namespace trelk
