#include "sparse/solver.hpp"

#include <cholmod.h>
#include <dlfcn.h>
#include <umfpack.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/console.hpp"
#include "base/format.hpp"
#include "base/msg_passing.hpp"
#include "base/run_outcome.hpp"
#include "base/text_utils.hpp"
#include "state/run_settings.hpp"

namespace trelk {

using ss_long = SuiteSparse_long;

// CHOLMOD holds the positive-definite factor, UMFPACK the two LU factors. Index arrays are
// 64-bit so that large three-dimensional factors never overflow.
struct linsolver_factor {
  cholmod_common common{};
  bool common_started = false;
  cholmod_sparse* a_chol = nullptr;  // the upper triangle, only until it is factorised
  cholmod_factor* l_chol = nullptr;
  // Solve buffers for one, two and four right-hand-side columns, reused by CHOLMOD.
  cholmod_dense* x1 = nullptr;
  cholmod_dense* y1 = nullptr;
  cholmod_dense* e1 = nullptr;
  cholmod_dense* x2 = nullptr;
  cholmod_dense* y2 = nullptr;
  cholmod_dense* e2 = nullptr;
  cholmod_dense* x4 = nullptr;
  cholmod_dense* y4 = nullptr;
  cholmod_dense* e4 = nullptr;

  // A singular operator bordered by its constraint row, solved through the Cholesky factor of
  // the leading block S11 (every free unknown but the last one, m): S1m and Sm1, the couplings
  // of unknown m with the others, its diagonal Smm, z = S11^-1 (1 - S1m) and
  // d = 1 - Smm - Sm1 z; and the right-hand-side and solution columns of S11 (two, grown for more).
  bool bordered = false;
  std::vector<double> s1m, sm1, z;
  double smm = 0.0, d = 1.0;
  std::vector<double> block_b, block_x;

  // UMFPACK's compressed-column copy of the matrix, which its solve takes as an argument.
  std::vector<ss_long> ap, ai;
  std::vector<double> ax;
  void* symbolic = nullptr;
  void* numeric = nullptr;
  double control[UMFPACK_CONTROL]{};
  double info[UMFPACK_INFO]{};
  std::vector<ss_long> wi;
  std::vector<double> w;

  // n x 2 columns of real and imaginary parts for complex solves, and a copy of a
  // right-hand side that shares its storage with the solution.
  std::vector<double> split_b, split_x;
  std::vector<double> b_copy;

  linsolver_factor() = default;
  linsolver_factor(const linsolver_factor&) = delete;
  linsolver_factor& operator=(const linsolver_factor&) = delete;
  ~linsolver_factor();
};

namespace {

// The program runs one thread. CHOLMOD may have been built with OpenMP regions of a fixed
// thread count, which no thread-count setting overrides; where the OpenMP runtime is
// present, every parallel region is made inactive instead.
void run_library_sequentially() {
  static bool done = false;
  if (done) return;
  done = true;
  using set_levels_fn = void (*)(int);
  if (void* sym = dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"))
    reinterpret_cast<set_levels_fn>(sym)(0);
}

void free_cholmod(linsolver_factor& f) {
  if (!f.common_started) return;
  cholmod_l_free_sparse(&f.a_chol, &f.common);
  cholmod_l_free_factor(&f.l_chol, &f.common);
  for (cholmod_dense** d : {&f.x1, &f.y1, &f.e1, &f.x2, &f.y2, &f.e2, &f.x4, &f.y4, &f.e4})
    cholmod_l_free_dense(d, &f.common);
}

void free_umfpack(linsolver_factor& f) {
  if (f.numeric != nullptr) umfpack_dl_free_numeric(&f.numeric);
  if (f.symbolic != nullptr) umfpack_dl_free_symbolic(&f.symbolic);
  f.ap = {};
  f.ai = {};
  f.ax = {};
}

// Library statuses as solver codes; warnings that leave a usable factor count as success.
std::int32_t cholmod_code(int status) {
  switch (status) {
    case CHOLMOD_OK:
    case CHOLMOD_DSMALL:
      return 0;
    case CHOLMOD_NOT_POSDEF:
      return LINSOLVER_ERR_ZERO_PIVOT;
    case CHOLMOD_OUT_OF_MEMORY:
      return LINSOLVER_ERR_MEMORY;
    case CHOLMOD_TOO_LARGE:
      return LINSOLVER_ERR_INT_OVERFLOW;
    case CHOLMOD_INVALID:
      return LINSOLVER_ERR_INPUT;
    default:
      return status < 0 ? LINSOLVER_ERR_INTERNAL : 0;
  }
}

std::int32_t umfpack_code(ss_long status) {
  switch (status) {
    case UMFPACK_OK:
    case UMFPACK_WARNING_determinant_underflow:
    case UMFPACK_WARNING_determinant_overflow:
      return 0;
    case UMFPACK_WARNING_singular_matrix:
      return LINSOLVER_ERR_ZERO_PIVOT;
    case UMFPACK_ERROR_out_of_memory:
      return LINSOLVER_ERR_MEMORY;
    case UMFPACK_ERROR_ordering_failed:
      return LINSOLVER_ERR_REORDERING;
    case UMFPACK_ERROR_invalid_Numeric_object:
    case UMFPACK_ERROR_invalid_Symbolic_object:
    case UMFPACK_ERROR_argument_missing:
    case UMFPACK_ERROR_n_nonpositive:
    case UMFPACK_ERROR_invalid_matrix:
    case UMFPACK_ERROR_different_pattern:
    case UMFPACK_ERROR_invalid_system:
    case UMFPACK_ERROR_invalid_permutation:
      return LINSOLVER_ERR_INPUT;
    case UMFPACK_ERROR_file_IO:
      return -11;
    default:
      return status < 0 ? LINSOLVER_ERR_INTERNAL : 0;
  }
}

bool by_cholmod(const linsolver& s) { return s.mtype == LINSOLVER_SPD || (s.factor != nullptr && s.factor->bordered); }

std::string desc_of(const linsolver& s) {
  const char* text = s.mtype == LINSOLVER_SPD              ? "CHOLMOD symm. pos.-def."
                     : s.mtype == LINSOLVER_SYM_INDEFINITE ? "UMFPACK symm. indef."
                     : by_cholmod(s)                       ? "CHOLMOD bordered symm. struct."
                                                           : "UMFPACK symm. struct.";
  return pad_right(text, 32);
}

void start_cholmod(linsolver_factor& f) {
  if (f.common_started) return;
  run_library_sequentially();
  cholmod_l_start(&f.common);
  f.common_started = true;
  f.common.print = 0;
  f.common.error_handler = nullptr;
  f.common.supernodal = CHOLMOD_SUPERNODAL;
}

// The leading block of order k of mat (rows and columns 1..k) in CHOLMOD's lower-triangle
// compressed-column form. For the upper triangle stored by rows these are the same arrays,
// zero-based: the entries of row i at and right of the diagonal are those of column i at and
// below it. Columns right of the block are left out, and so are those left of the diagonal
// when full rows are stored. Null when a row's columns are not strictly ascending, leave the
// matrix or (upper triangle) lie left of the diagonal, or when memory runs out.
cholmod_sparse* lower_block(const csr_matrix& mat, std::int32_t k, bool full_rows, cholmod_common& c) {
  const std::int32_t n = csr_rows(mat);
  const std::int64_t nnz = csr_nnz(mat);
  if (k > n || nnz < 0 || static_cast<std::int64_t>(mat.col.size()) < nnz ||
      static_cast<std::int64_t>(mat.val.size()) < nnz)
    return nullptr;
  std::size_t nz = 0;
  for (std::int32_t i = 0; i < k; ++i) {
    std::int32_t prev = -1;
    for (std::int32_t p = mat.row[i] - 1; p < mat.row[i + 1] - 1; ++p) {
      const std::int32_t j = mat.col[p] - 1;
      if (j <= prev || j >= n || (j < i && !full_rows)) return nullptr;
      prev = j;
      if (j >= i && j < k) ++nz;
    }
  }
  cholmod_sparse* a = cholmod_l_allocate_sparse(static_cast<std::size_t>(k), static_cast<std::size_t>(k),
                                                std::max<std::size_t>(nz, 1), 1, 1, -1, CHOLMOD_REAL, &c);
  if (a == nullptr) return nullptr;
  auto* ap = static_cast<ss_long*>(a->p);
  auto* ai = static_cast<ss_long*>(a->i);
  auto* ax = static_cast<double*>(a->x);
  ss_long q = 0;
  for (std::int32_t i = 0; i < k; ++i) {
    ap[i] = q;
    for (std::int32_t p = mat.row[i] - 1; p < mat.row[i + 1] - 1; ++p) {
      const std::int32_t j = mat.col[p] - 1;
      if (j < i || j >= k) continue;
      ai[q] = j;
      ax[q++] = mat.val[p];
    }
  }
  ap[k] = q;
  return a;
}

// CHOLMOD's solve of ncol columns of n values held one after another in b, into x (distinct
// from b); false when the solve fails.
bool cholmod_columns(linsolver_factor& f, std::size_t n, const double* b, double* x, int ncol) {
  cholmod_dense bd{};
  bd.nrow = n;
  bd.ncol = static_cast<std::size_t>(ncol);
  bd.nzmax = n * static_cast<std::size_t>(ncol);
  bd.d = n;
  bd.x = const_cast<double*>(b);  // read only
  bd.xtype = CHOLMOD_REAL;
  bd.dtype = CHOLMOD_DOUBLE;
  // Work of its own per column count, so that alternating counts reallocate nothing.
  cholmod_dense** xh = ncol == 1 ? &f.x1 : ncol == 2 ? &f.x2 : &f.x4;
  cholmod_dense** yh = ncol == 1 ? &f.y1 : ncol == 2 ? &f.y2 : &f.y4;
  cholmod_dense** eh = ncol == 1 ? &f.e1 : ncol == 2 ? &f.e2 : &f.e4;
  f.common.status = CHOLMOD_OK;
  const int ok = cholmod_l_solve2(CHOLMOD_A, f.l_chol, &bd, nullptr, xh, nullptr, yh, eh, &f.common);
  if (!ok || *xh == nullptr || f.common.status < 0) return false;
  const auto* xs = static_cast<const double*>((*xh)->x);
  for (int c = 0; c < ncol; ++c) std::copy(xs + c * (*xh)->d, xs + c * (*xh)->d + n, x + c * n);
  return true;
}

// Whether mat is the bordered system as the assembly stores it for a singular operator under
// the first strategy (order m + 1, m >= 2): full rows 1..m of S, each ending with 1 in column
// m + 1, and the row m + 1 that is zero but for 1 in columns m and m + 1. The couplings of
// unknown m go to f. S must also be one connected piece (its leading block S11 is then
// positive definite, while a piece without unknown m would leave S11 singular).
bool bordered_form(const csr_matrix& mat, linsolver_factor& f) {
  const std::int32_t n = csr_rows(mat), m = n - 1, last = m - 1;  // zero-based: unknown m, the border
  const std::int64_t nnz = csr_nnz(mat);
  if (m < 2 || nnz < 0 || static_cast<std::int64_t>(mat.col.size()) < nnz ||
      static_cast<std::int64_t>(mat.val.size()) < nnz)
    return false;
  f.s1m.assign(static_cast<std::size_t>(last), 0.0);
  f.sm1.assign(static_cast<std::size_t>(last), 0.0);
  f.smm = 0.0;
  // The pieces of S, by union-find over its non-zero couplings.
  std::vector<std::int32_t> piece(static_cast<std::size_t>(m));
  for (std::int32_t i = 0; i < m; ++i) piece[static_cast<std::size_t>(i)] = i;
  auto root = [&](std::int32_t i) {
    while (piece[static_cast<std::size_t>(i)] != i)
      i = piece[static_cast<std::size_t>(i)] = piece[static_cast<std::size_t>(piece[static_cast<std::size_t>(i)])];
    return i;
  };
  std::int32_t pieces = m;
  for (std::int32_t i = 0; i < n; ++i) {
    std::int32_t prev = -1;
    bool border_one = false, last_one = false;
    for (std::int32_t p = mat.row[i] - 1; p < mat.row[i + 1] - 1; ++p) {
      const std::int32_t j = mat.col[p] - 1;
      const double v = mat.val[p];
      if (j <= prev || j >= n) return false;
      prev = j;
      if (j == m) {
        if (v != 1.0) return false;
        border_one = true;
      } else if (i == m) {  // the constraint row
        if (j == last ? v != 1.0 : v != 0.0) return false;
        last_one = last_one || j == last;
      } else {
        if (i == last && j < last) f.sm1[static_cast<std::size_t>(j)] = v;
        if (j == last && i < last) f.s1m[static_cast<std::size_t>(i)] = v;
        if (i == last && j == last) f.smm = v;
        const std::int32_t a = root(i), b = root(j);
        if (v != 0.0 && a != b) {
          piece[static_cast<std::size_t>(a)] = b;
          --pieces;
        }
      }
    }
    if (!border_one || (i == m && !last_one)) return false;
  }
  return pieces == 1;
}

// The bordered system S x + lambda 1 = b, x_m + lambda = c through the Cholesky factor of S11:
// x_m = c - lambda and x1 = z1 - lambda z with z1 = S11^-1 (b1 - c S1m), where row m gives
// lambda = (b_m - c Smm - Sm1 z1) / d. False, with nothing held, when mat is not of this form
// or CHOLMOD finds S11 not positive definite: the LU factorisation then takes the system.
bool factorise_bordered(linsolver& s) {
  linsolver_factor& f = *s.factor;
  const std::int32_t k = s.n - 2;  // order of S11
  bool ok = bordered_form(s.mat, f);
  if (ok) {
    start_cholmod(f);
    f.common.status = CHOLMOD_OK;
    f.a_chol = lower_block(s.mat, k, true, f.common);
    if (f.a_chol != nullptr) f.l_chol = cholmod_l_analyze(f.a_chol, &f.common);
    ok = f.l_chol != nullptr && f.common.status >= 0 && cholmod_l_factorize(f.a_chol, f.l_chol, &f.common) &&
         f.common.status >= 0 && f.l_chol->minor == f.l_chol->n;
  }
  if (ok) {
    const auto kk = static_cast<std::size_t>(k);
    f.block_b.assign(2 * kk, 0.0);
    f.block_x.assign(2 * kk, 0.0);
    f.z.assign(kk, 0.0);
    for (std::size_t i = 0; i < kk; ++i) f.block_b[i] = 1.0 - f.s1m[i];
    ok = cholmod_columns(f, kk, f.block_b.data(), f.z.data(), 1);
    double sz = 0.0;
    for (std::size_t i = 0; i < kk; ++i) sz += f.sm1[i] * f.z[i];
    f.d = 1.0 - f.smm - sz;
    ok = ok && std::isfinite(f.d) && f.d != 0.0;
  }
  if (!ok) {
    free_cholmod(f);
    f.s1m = {};
    f.sm1 = {};
    f.z = {};
    f.block_b = {};
    f.block_x = {};
    return false;
  }
  cholmod_l_free_sparse(&f.a_chol, &f.common);  // the solves need only L
  f.bordered = true;
  return true;
}

// ncol columns of the bordered system (order m + 1 each, one after another in b) into x.
bool solve_bordered(linsolver_factor& f, std::size_t n, const double* b, double* x, int ncol) {
  const std::size_t m = n - 1, last = m - 1, k = m - 1;
  if (f.block_b.size() < k * static_cast<std::size_t>(ncol)) {  // grown once for more columns
    f.block_b.resize(k * static_cast<std::size_t>(ncol));
    f.block_x.resize(k * static_cast<std::size_t>(ncol));
  }
  for (int c = 0; c < ncol; ++c) {
    const double* bc = b + c * n;
    double* r = f.block_b.data() + c * k;
    for (std::size_t i = 0; i < k; ++i) r[i] = bc[i] - bc[m] * f.s1m[i];
  }
  if (!cholmod_columns(f, k, f.block_b.data(), f.block_x.data(), ncol)) return false;
  for (int c = 0; c < ncol; ++c) {
    const double* bc = b + c * n;
    const double* z1 = f.block_x.data() + c * k;
    double* xc = x + c * n;
    double sz = 0.0;
    for (std::size_t i = 0; i < k; ++i) sz += f.sm1[i] * z1[i];
    const double border = bc[m], lambda = (bc[last] - border * f.smm - sz) / f.d;
    for (std::size_t i = 0; i < k; ++i) xc[i] = z1[i] - lambda * f.z[i];
    xc[last] = border - lambda;
    xc[m] = lambda;
  }
  return true;
}

// The entries of mat as zero-based triplets; false when a column lies outside 1..n.
// With expand, the off-diagonal entries of the stored triangle are mirrored.
bool gather_triplets(const csr_matrix& mat, bool expand, std::vector<ss_long>& ti, std::vector<ss_long>& tj,
                     std::vector<double>& tx) {
  const std::int32_t n = csr_rows(mat);
  const std::int64_t nnz = csr_nnz(mat);
  if (nnz < 0 || static_cast<std::int64_t>(mat.col.size()) < nnz || static_cast<std::int64_t>(mat.val.size()) < nnz)
    return false;
  const std::size_t room = static_cast<std::size_t>(expand ? 2 * nnz : nnz);
  ti.clear();
  tj.clear();
  tx.clear();
  ti.reserve(room);
  tj.reserve(room);
  tx.reserve(room);
  for (std::int32_t i = 0; i < n; ++i)
    for (std::int32_t k = mat.row[i] - 1; k < mat.row[i + 1] - 1; ++k) {
      const std::int32_t j = mat.col[k] - 1;
      if (j < 0 || j >= n) return false;
      ti.push_back(i);
      tj.push_back(j);
      tx.push_back(mat.val[k]);
      if (expand && j != i) {
        ti.push_back(j);
        tj.push_back(i);
        tx.push_back(mat.val[k]);
      }
    }
  return true;
}

// Symbolic analysis. CHOLMOD: supernodal, of the stored upper triangle, taken as it stands
// (through triplets, which sort and sum, only when its rows are not in order). UMFPACK: of
// the full matrix, mirrored from the upper triangle for the indefinite type.
std::int32_t analyse(linsolver& s) {
  linsolver_factor& f = *s.factor;
  const ss_long n = s.n;
  std::vector<ss_long> ti, tj;
  std::vector<double> tx;
  if (s.mtype == LINSOLVER_SPD) {
    start_cholmod(f);
    f.common.status = CHOLMOD_OK;
    f.a_chol = lower_block(s.mat, s.n, false, f.common);
    if (f.a_chol == nullptr) {
      if (!gather_triplets(s.mat, false, ti, tj, tx)) return LINSOLVER_ERR_INPUT;
      cholmod_triplet t{};
      t.nrow = t.ncol = static_cast<std::size_t>(n);
      t.nzmax = t.nnz = tx.size();
      t.i = ti.data();
      t.j = tj.data();
      t.x = tx.data();
      t.stype = 1;  // upper triangle; duplicates are summed
      t.itype = CHOLMOD_LONG;
      t.xtype = CHOLMOD_REAL;
      t.dtype = CHOLMOD_DOUBLE;
      f.common.status = CHOLMOD_OK;
      f.a_chol = cholmod_l_triplet_to_sparse(&t, tx.size(), &f.common);
    }
    if (f.a_chol == nullptr) return f.common.status < 0 ? cholmod_code(f.common.status) : LINSOLVER_ERR_INTERNAL;
    f.l_chol = cholmod_l_analyze(f.a_chol, &f.common);
    if (f.l_chol == nullptr) return f.common.status < 0 ? cholmod_code(f.common.status) : LINSOLVER_ERR_INTERNAL;
    return cholmod_code(f.common.status);
  }
  if (!gather_triplets(s.mat, s.mtype == LINSOLVER_SYM_INDEFINITE, ti, tj, tx)) return LINSOLVER_ERR_INPUT;
  const auto nz = static_cast<ss_long>(tx.size());
  umfpack_dl_defaults(f.control);
  f.control[UMFPACK_PRL] = 0;
  // No iterative refinement: with these well-scaled operators it gains less than one digit
  // and makes every solve of the time step three to four times dearer.
  f.control[UMFPACK_IRSTEP] = 0;
  f.ap.assign(static_cast<std::size_t>(n) + 1, 0);
  f.ai.assign(static_cast<std::size_t>(std::max<ss_long>(nz, 1)), 0);
  f.ax.assign(f.ai.size(), 0.0);
  // Duplicates are summed and each column sorted, as the factorisation requires.
  ss_long status = umfpack_dl_triplet_to_col(n, n, nz, ti.data(), tj.data(), tx.data(), f.ap.data(), f.ai.data(),
                                            f.ax.data(), nullptr);
  if (status != UMFPACK_OK) return umfpack_code(status);
  status = umfpack_dl_symbolic(n, n, f.ap.data(), f.ai.data(), f.ax.data(), &f.symbolic, f.control, f.info);
  return umfpack_code(status);
}

std::int32_t factorise_numerically(linsolver& s) {
  linsolver_factor& f = *s.factor;
  if (s.mtype == LINSOLVER_SPD) {
    if (f.a_chol == nullptr || f.l_chol == nullptr) return LINSOLVER_ERR_INPUT;
    f.common.status = CHOLMOD_OK;
    const int ok = cholmod_l_factorize(f.a_chol, f.l_chol, &f.common);
    if (!ok) return f.common.status < 0 ? cholmod_code(f.common.status) : LINSOLVER_ERR_INTERNAL;
    // A factor that stopped at a non-positive pivot is no factor, whatever the status says.
    if (f.l_chol->minor < f.l_chol->n) return LINSOLVER_ERR_ZERO_PIVOT;
    const std::int32_t code = cholmod_code(f.common.status);
    if (code == 0) cholmod_l_free_sparse(&f.a_chol, &f.common);  // the solves need only L
    return code;
  }
  if (f.symbolic == nullptr) return LINSOLVER_ERR_INPUT;
  const ss_long status = umfpack_dl_numeric(f.ap.data(), f.ai.data(), f.ax.data(), f.symbolic, &f.numeric, f.control,
                                            f.info);
  const std::int32_t code = umfpack_code(status);
  if (code == 0) {
    umfpack_dl_free_symbolic(&f.symbolic);
    f.wi.assign(static_cast<std::size_t>(s.n), 0);
    f.w.assign(5 * static_cast<std::size_t>(s.n), 0.0);  // room enough also with refinement
  }
  return code;
}

// Releases what the failed attempt of the current type holds.
std::int32_t release_attempt(linsolver& s) {
  if (s.mtype == LINSOLVER_SPD)
    free_cholmod(*s.factor);
  else
    free_umfpack(*s.factor);
  return 0;
}

std::int64_t factor_nonzeros(const linsolver& s) {
  const linsolver_factor& f = *s.factor;
  if (by_cholmod(s)) return static_cast<std::int64_t>(f.common.lnz);
  ss_long lnz = 0, unz = 0, n_row = 0, n_col = 0, nz_udiag = 0;
  if (f.numeric == nullptr ||
      umfpack_dl_get_lunz(&lnz, &unz, &n_row, &n_col, &nz_udiag, f.numeric) != UMFPACK_OK)
    return 0;
  return static_cast<std::int64_t>(lnz) + unz - std::min(n_row, n_col);
}

// The fallback from the positive-definite to the indefinite type.
void switch_to_indefinite(linsolver& s) {
  std::int32_t err = release_attempt(s);
  LINSOLVER_ERR_MSG(LINSOLVER_LIBRARY(s), err, false,
                    "    Error! Failure when attempting release of memory for alternative factorization attempt.");
  s.mtype = LINSOLVER_SYM_INDEFINITE;
  err = analyse(s);
  LINSOLVER_ERR_MSG(LINSOLVER_LIBRARY(s), err, true,
                    "    Error! Failure of INDEFINITE SYMMETRIC analysis & symbolic factorization. Program "
                    "terminating.");
}

[[noreturn]] void solve_failure(const linsolver& s, std::int32_t code) {
  LINSOLVER_ERR_MSG(LINSOLVER_LIBRARY(s), code == 0 ? LINSOLVER_ERR_INTERNAL : code, true,
                    "    Error! Failure of the sparse direct solve. Program terminating.");
  KILL_TRELK();  // not reached: the message routine has ended the run
}

void check_lengths(const linsolver& s, std::size_t nb, std::size_t nx) {
  const auto n = static_cast<std::size_t>(s.n);
  if (nb >= n && nx >= n && s.factor != nullptr) return;
  say("         ***** Please contact the developer: a sparse solve was given vectors shorter than its "
      "order " + fmt_i(s.n) + ", or an operator that was never factorised.");
  COMMAND_NOT_CARRIED_OUT(not_carried_out::failed);
  KILL_TRELK();
}

// Solves for ncol columns of n values held one after another in b, into x. b and x are
// distinct. CHOLMOD takes all columns in one call; UMFPACK one column per call.
void solve_columns(const linsolver& s, const double* b, double* x, int ncol) {
  linsolver_factor& f = *s.factor;
  const auto n = static_cast<std::size_t>(s.n);
  if (f.bordered || s.mtype == LINSOLVER_SPD) {
    const bool ok = f.bordered ? solve_bordered(f, n, b, x, ncol) : cholmod_columns(f, n, b, x, ncol);
    if (!ok) solve_failure(s, cholmod_code(f.common.status));
    return;
  }
  for (int c = 0; c < ncol; ++c) {
    const ss_long status = umfpack_dl_wsolve(UMFPACK_A, f.ap.data(), f.ai.data(), f.ax.data(), x + c * n, b + c * n,
                                             f.numeric, f.control, f.info, f.wi.data(), f.w.data());
    if (status != UMFPACK_OK) solve_failure(s, umfpack_code(status));
  }
}

}  // namespace

linsolver_factor::~linsolver_factor() {
  free_cholmod(*this);
  if (common_started) cholmod_l_finish(&common);
  free_umfpack(*this);
}

void linsolver_factor_release::operator()(linsolver_factor* f) const {
  std::default_delete<linsolver_factor>()(f);
}

void LINSOLVER_FACTORISE(linsolver& solver, bool is_singular) {
  solver.n = csr_rows(solver.mat);
  // A new factorisation replaces the old one, whose memory goes first.
  solver.factor.reset();
  if (solver.n == 0) return;
  solver.factor = std::unique_ptr<linsolver_factor, linsolver_factor_release>(
      std::make_unique<linsolver_factor>().release());
  std::int32_t err = 0;

  if (is_singular && run_settings.poisson_strategy == 1) {
    solver.mtype = LINSOLVER_STRUCT_SYMMETRIC;
    // The constraint row borders a positive definite block, which the Cholesky factor takes;
    // the LU factorisation of the whole matrix serves any other matrix of this type.
    if (!factorise_bordered(solver)) {
      err = analyse(solver);
      if (err == 0) err = factorise_numerically(solver);
    }
    LINSOLVER_ERR_MSG(LINSOLVER_LIBRARY(solver), err, true,
                      "    Error! Failure of structurally symmetric matrix solver preparation. Program terminating.");
  } else {
    solver.mtype = LINSOLVER_SPD;
    err = analyse(solver);
    LINSOLVER_ERR_MSG(LINSOLVER_LIBRARY(solver), err, false,
                      "    Failure in POSITIVE-DEFINITE analysis & symbolic factorization: Attempting INDEFINITE...");
    if (err < 0) switch_to_indefinite(solver);
    err = factorise_numerically(solver);
    LINSOLVER_ERR_MSG(LINSOLVER_LIBRARY(solver), err, false, "    Error! Failure in numerical factorization.");
    if (err < 0) {
      if (solver.mtype == LINSOLVER_SPD) {
        say("            Attempting a last-ditch INDEFINITE SYMMETRIC matrix factorization...");
        switch_to_indefinite(solver);
        err = factorise_numerically(solver);
        LINSOLVER_ERR_MSG(LINSOLVER_LIBRARY(solver), err, true,
                          "    Error! Failure of INDEFINITE SYMMETRIC numerical factorization. Program terminating.");
      } else {
        say("     Error! Failure of ALL factorization options. Program terminating.");
        COMMAND_NOT_CARRIED_OUT(not_carried_out::failed);
        KILL_TRELK();
      }
    }
  }
  solver.nnz_factor = factor_nonzeros(solver);
  solver.solver_desc = desc_of(solver);
}

const char* LINSOLVER_LIBRARY(const linsolver& solver) { return by_cholmod(solver) ? "CHOLMOD" : "UMFPACK"; }

void LINSOLVER_SOLVE_D(const linsolver& solver, std::span<const double> b, std::span<double> x) {
  if (solver.n < 1) return;
  check_lengths(solver, b.size(), x.size());
  const double* bp = b.data();
  if (bp == x.data()) {  // the solution may not overwrite the right-hand side while it is read
    linsolver_factor& f = *solver.factor;
    f.b_copy.assign(b.begin(), b.begin() + solver.n);
    bp = f.b_copy.data();
  }
  solve_columns(solver, bp, x.data(), 1);
}

namespace {
// Complex right-hand sides solved against the real factor as two real columns each (the real
// and the imaginary part), all columns in one solve.
void solve_complex_columns(const linsolver& solver, std::span<const std::span<const std::complex<double>>> b,
                           std::span<const std::span<std::complex<double>>> x) {
  linsolver_factor& f = *solver.factor;
  const auto n = static_cast<std::size_t>(solver.n);
  const std::size_t m = b.size();
  f.split_b.resize(2 * m * n);
  f.split_x.resize(2 * m * n);
  for (std::size_t c = 0; c < m; ++c)
    for (std::size_t r = 0; r < n; ++r) {
      f.split_b[2 * c * n + r] = b[c][r].real();
      f.split_b[(2 * c + 1) * n + r] = b[c][r].imag();
    }
  solve_columns(solver, f.split_b.data(), f.split_x.data(), static_cast<int>(2 * m));
  for (std::size_t c = 0; c < m; ++c)
    for (std::size_t r = 0; r < n; ++r) x[c][r] = {f.split_x[2 * c * n + r], f.split_x[(2 * c + 1) * n + r]};
}
}  // namespace

void LINSOLVER_SOLVE_Z(const linsolver& solver, std::span<const std::complex<double>> b,
                       std::span<std::complex<double>> x) {
  if (solver.n < 1) return;
  check_lengths(solver, b.size(), x.size());
  const std::span<const std::complex<double>> bs[1] = {b};
  const std::span<std::complex<double>> xs[1] = {x};
  solve_complex_columns(solver, bs, xs);
}

void LINSOLVER_SOLVE_Z_PAIR(const linsolver& solver, std::span<const std::complex<double>> b1,
                            std::span<std::complex<double>> x1, std::span<const std::complex<double>> b2,
                            std::span<std::complex<double>> x2) {
  if (solver.n < 1) return;
  check_lengths(solver, std::min(b1.size(), b2.size()), std::min(x1.size(), x2.size()));
  const std::span<const std::complex<double>> bs[2] = {b1, b2};
  const std::span<std::complex<double>> xs[2] = {x1, x2};
  solve_complex_columns(solver, bs, xs);
}

void OUTPUT_LINSOLVER_FACTORISE(const linsolver& solver) {
  const std::string head = "       Proc " + fmt_i(process_info.rank) + ": ";
  if (solver.n < 1) {
    say(head + "empty system (no unknowns) - nothing factorised.");
    return;
  }
  const double n = solver.n;
  const double fill = 100.0 * static_cast<double>(solver.nnz_factor) /
                      (static_cast<double>(static_cast<std::int64_t>(solver.n) + 1) * n);
  const double per_row = static_cast<double>(solver.nnz_factor) / n - 1.0;
  say(head + trim_trailing(solver.solver_desc) + " LU factorisation - " + fmt_i(solver.nnz_factor) +
      " non-zeroes (" + fmt_f(fill, 0, 4) + "% filled); " + fmt_f(per_row, 0, 5) + " per row.");
}

void LINSOLVER_ERR_MSG(std::string_view library, std::int32_t error, bool fatal, std::string_view message) {
  if (error == 0) return;
  const char* text;
  switch (error) {
    case -1: text = ": Input inconsistent"; break;
    case -2: text = ": Not enough memory"; break;
    case -3: text = ": Reordering problem"; break;
    case -4: text = ": Zero pivot - numerical factorisation or iterative refinement problem"; break;
    case -5: text = ": Unclassified internal error (helpful, I know...)"; break;
    case -6: text = ": Preordering failed (matrix types 11 & 13 only)"; break;
    case -7: text = ": Diagonal matrix problem"; break;
    case -8: text = ": 32-bit integer overflow error"; break;
    case -9: text = ": Not enough memory for out-of-core (OOC) computation"; break;
    case -10: text = ": Problems with opening OOC temporary files"; break;
    case -11: text = ": Read/write problems with the OOC data file"; break;
    default: text = ": Unknown error/warning code has been returned."; break;
  }
  say("    " + std::string(library) + " error " + fmt_i(error) + text);
  if (!message.empty()) {
    std::string line(1, ' ');
    line += trim_trailing(message);
    say(line);
  }
  if (!fatal) return;
  COMMAND_NOT_CARRIED_OUT(not_carried_out::failed);
  KILL_TRELK();
}

}  // namespace trelk
