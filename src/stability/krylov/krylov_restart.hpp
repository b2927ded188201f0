// The Krylov basis of one perturbation field and its restart file: the Krylov time-stepper
// eigen-solvers keep nothing in memory between their steps, so each field's sequence lives
// in "<stem>krylov_restart.dat", read at the start and rewritten at the end of every step.
#pragma once
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace trelk {

// One field's Krylov sequence. Vectors are columns 0..kdim of krylov_vec (state_len values
// each, column-major), every one of unit 2-norm when stored.
//   plain solver:    newest is the column of the newest vector; krylov_norm(j), j >= 1, the
//                    2-norm vector j had when it was appended (its predecessor's growth over
//                    one interval); nconv the converged leading count of the last step.
//   deflated solver: columns 0..nconv-1 hold the locked eigenvectors, the Krylov block
//                    columns nconv..nconv+newest; conv_* entry i belongs to locked column i,
//                    entries from nconv on to the last step's candidates.
// hist_prev1 and hist_prev2 are the time levels 1 and 2 that belong to the newest vector.
struct krylov_basis {
  std::int32_t iteration = 0;  // main steps completed; 0 after a fresh start
  std::int32_t state_len = 0;  // n
  std::int32_t kdim = 0;
  std::int32_t newest = 0;
  std::vector<double> krylov_vec;   // n x (kdim + 1)
  std::vector<double> krylov_norm;  // kdim + 1
  std::vector<double> hist_prev1, hist_prev2;
  std::int32_t nconv = 0;
  std::vector<double> conv_re, conv_im, conv_resid;  // kdim + 1 each
};

// The basis for n and kdim as the solvers start it before a load: counts 0, arrays zero,
// conv_resid the largest finite double.
void INIT_KRYLOV_BASIS(krylov_basis& b, std::int32_t n, std::int32_t kdim);

inline double* krylov_column(krylov_basis& b, std::int64_t j) {
  return b.krylov_vec.data() + j * static_cast<std::int64_t>(b.state_len);
}

// The restart file of a stem: the stem without trailing blanks, then "krylov_restart.dat".
std::string krylov_restart_name(std::string_view stem);

// Bytes of the data of a complete file written for n and kdim: 20 + 8 (kdim + 1)(n + 4) + 16 n;
// the checksum trailer follows them.
std::int64_t krylov_restart_bytes(std::int64_t n, std::int64_t kdim);

// Writes the basis, replacing an earlier file only once the new one is complete. A file that
// cannot be created or written is reported and ends the analysis (STOP_ANALYSIS), leaving an
// earlier file as it was.
void SAVE_BARKLEY_KRYLOV(std::string_view stem, const krylov_basis& b);

// Restores the basis from the stem's file when it exists and fits; state_len and kdim give
// the current sizes and are kept. A saved kdim other than the current one keeps the newest
// vectors that fit (and, with locked_front, the locked columns 0..nconv-1 in front of them).
// A damaged file (its checksum differs), one whose vector length, counts or size do not fit, that holds a value that is not
// finite or a vector in use without unit norm, is reported and changes nothing, so the
// caller starts afresh; loaded tells whether the basis came from the file. The items after
// hist_prev2 are optional: without them nconv and conv_* keep the caller's values.
void LOAD_BARKLEY_KRYLOV(std::string_view stem, krylov_basis& b, bool locked_front, bool& loaded);

}  // namespace trelk
