// Pieces of the Arnoldi eigen-solver step shared by its files: the call's settings, and the
// extraction and output of a converged field's eigenmodes.
#pragma once
#include <cstdint>
#include <string>

#include "stability/krylov_internal.hpp"

namespace trelk {

struct arnoldi_call {
  std::int32_t nev = 0, ncv = 0, tol_exp = 0;
  double T = 0.0;  // not positive: the interval is unknown and no rates are given
  std::string prefix;
  bool first = false;  // the first solver step of the analysis in this run
};

// Field k's converged iteration, loaded in arnoldi_state with the layout L: the Ritz values
// and vectors extracted by DNEUPD and reported, the field marked finished; then either the
// optimal growth of an svd analysis, or every Ritz vector into the field and its restart and
// Tecplot files, and the eigenvalue table <stem>eigenvalues.dat.
void EXTRACT_ARNOLDI_MODES(const arnoldi_call& c, const krylov_layout& L, const std::string& stem);

}  // namespace trelk
