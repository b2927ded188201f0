// Pieces of the Arnoldi eigen-solver step shared by its files: the call's settings, and the
// extraction and output of a converged field's eigenmodes.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "stability/krylov/krylov_internal.hpp"

namespace trelk {

struct arnoldi_call {
  std::int32_t nev = 0, ncv = 0, tol_exp = 0;
  double T = 0.0;  // not positive: the interval is unknown and no rates are given
  std::string prefix;
  bool first = false;  // the first solver step of the analysis in this run
};

// How a field's iteration ended: converged, or ended by the watch before it did, with the
// number of wanted values it tested and the largest of their estimates in units of the
// threshold, at which they are extracted as they stand.
struct arnoldi_end {
  bool converged = true;
  std::int32_t wanted = 0;
  double worst = 0.0;
};

// The Ritz values mu and their vectors (columns of v, ldv apart, n rows; a complex pair as its
// real and imaginary parts in two columns, the value of positive imaginary part first) put in
// the order of the portion of the spectrum asked for (LM: largest modulus first, SM smallest,
// LR, SR by the real part, LI, SI by the size of the imaginary part), a pair kept together and
// equal keys in the order given: DNEUPD returns them in an order of its own.
void ORDER_RITZ_VALUES(std::string_view which, std::vector<krylov_value>& mu, std::span<double> v, std::int64_t ldv,
                       std::int64_t n);

// Field k's finished iteration, loaded in arnoldi_state with the layout L: the Ritz values
// and vectors extracted by DNEUPD and reported, the field marked finished; then either the
// optimal growth of an svd analysis, or every Ritz vector into the field and its restart and
// Tecplot files, and the eigenvalue table <stem>eigenvalues.dat.
void EXTRACT_ARNOLDI_MODES(const arnoldi_call& c, const krylov_layout& L, const std::string& stem,
                           const arnoldi_end& end = {});

}  // namespace trelk
