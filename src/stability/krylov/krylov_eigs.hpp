// The Krylov time-stepper eigen-solvers (Barkley et al. 2008): the leading
// eigenvalues of the linearised evolution operator over an interval T, one solver step per
// turn of the stability drivers' loop, the integration of the fields in between.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace trelk {

// One solver step for every perturbation field of this process: the field, as the last
// integration over T left it, extends its Krylov sequence (kept in the field's Krylov
// restart file), the projected eigenproblem is solved and reported, and the field is left
// normalised as the start of the next integration, its time levels 0..2 alike. A field whose
// nev leading eigenvalues, those of largest modulus, have converged (residual <= 10^tol)
// writes its eigenvectors and is marked finished; when every field is, the run ends
// (regular status). first_solver_call set (or a field new to the analysis): a field with a
// restart file takes up its saved sequence, saying so, and nothing else is done; the
// sequence counts its residuals only once its window holds this run's integrations alone.
// first_solver_call is cleared on return. An iteration whose residual no longer falls
// (solver_watch) ends with its estimates written. mass_precond weights the state vectors by
// the assembled diagonal mass. nev > kdim, a vanishing or non-finite norm and a failed
// eigen-decomposition end the run with an error.
void BARKLEY_EIGS(std::int32_t nev, std::int32_t kdim, double T, std::int32_t tol, std::string_view prefix,
                  bool mass_precond, bool& first_solver_call);

// The same with deflation: eigenvectors whose residual is within the threshold are locked in
// front of the Krylov block and projected out of it and of every start vector, and a block
// that locks a vector starts again from its newest one; every step writes numbered
// eigenvalue and Tecplot files; a field finishes once the nev values of largest modulus,
// among the locked ones and the block's, are locked (or ends unconverged when the locked
// vectors fill the storage first). A sequence taken up from a file starts a new block from
// its start vector and its locked vectors, which are locked again only when this run's
// integrations find them.
// Whether the Krylov solvers can take nev wanted values with a sequence of kdim + 1 vectors
// for every perturbation field of this process, in the memory of this machine; else why not,
// with the sizes it needs, in `why`. Checked before the analysis starts.
bool KRYLOV_SIZES_FIT(std::int32_t nev, std::int32_t kdim, bool mass_precond, std::string& why);

void BARKLEY_EIGS_DEFLATE(std::int32_t nev, std::int32_t kdim, double T, std::int32_t tol, std::string_view prefix,
                          bool& first_solver_call);

}  // namespace trelk
