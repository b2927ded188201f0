// Shared pieces of the Krylov time-stepper eigen-solvers: the state vector of a perturbation
// field, the projected eigenproblem of a Krylov block, the ranking of its eigenvalues, the
// reports and result files, and the call frame both solvers run in.
#pragma once
#include <array>
#include <complex>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "stability/krylov/krylov_restart.hpp"
#include "timeint/pert_vectors.hpp"

namespace trelk {

struct var_map;

using krylov_cplx = std::complex<double>;

// ---- State vector (krylov_vectors.cpp) ----

// One block of the state vector: a part of the field at levels 0..3, its place in the vector
// and the weights it is stored with (null: 1). The vector holds rows 0..head-1 of the part's
// column and then, from row tail_at on, the rest of its len entries: the rows head..tail_at-1
// (the prescribed boundary nodes) are left out when the layout keeps the free nodes only.
struct krylov_block {
  std::array<pert_array, 4>* levels = nullptr;
  std::int64_t offset = 0, len = 0;
  std::int64_t head = 0, tail_at = 0;
  const double* weight = nullptr;
  const double* inv_weight = nullptr;
  // The variable's assembled diagonal mass and its global numbering (row r is node r + 1).
  const std::vector<double>* mass = nullptr;
  const var_map* numbering = nullptr;
};

// f(vector index, column row) over the rows of block b: the head run, then the tail run.
template <class F>
void for_block_rows(const krylov_block& b, F f) {
  for (std::int64_t i = 0; i < b.head; ++i) f(i, i);
  const std::int64_t shift = b.tail_at - b.head;
  for (std::int64_t i = b.head; i < b.len; ++i) f(i, i + shift);
}

// Which rows of a part the vector holds: every node (the Krylov solvers), or the free
// boundary nodes and the interiors (the Arnoldi solver).
enum class layout_rows { every_node, free_nodes };

// The blocks of field k in their order, u' real, v' real, w' imaginary, s' real, then with a
// complex field u' imaginary, v' imaginary, w' real, s' imaginary, as far as the field has
// them; and the parts the vector leaves out (at zero wavenumber the decoupled ones), with the
// rows they would have. clears_left_out: unpacking a level clears those parts there, so the
// field holds exactly the vector.
struct krylov_layout {
  std::int32_t k = 0;
  std::int64_t n = 0;
  std::vector<krylov_block> blocks;
  std::vector<krylov_block> left_out;
  bool clears_left_out = true;
};

// The layout of field k over the rows asked for, weighted by the assembled diagonal mass
// when mass_weighted (every node only).
krylov_layout KRYLOV_FIELD_LAYOUT(std::int32_t k, bool mass_weighted, layout_rows rows = layout_rows::every_node);
// x := the weighted level of the field.
void PACK_KRYLOV_LEVEL(const krylov_layout& L, std::size_t level, double* x);
// The level := x mapped back by the inverse weights at the rows of the vector; the parts left
// out are cleared there when the layout says so. Nothing else is written.
void UNPACK_KRYLOV_LEVEL(const krylov_layout& L, const double* x, std::size_t level);
// The skip mask of field k: its eigenvalue calculation is finished.
bool KRYLOV_FIELD_FINISHED(std::int32_t k);
void MARK_KRYLOV_FIELD_FINISHED(std::int32_t k);
// Every field of this process unfinished again: an analysis that stops once its fields are
// finished leaves no mark that would end the next analysis at once.
void CLEAR_KRYLOV_FIELDS_FINISHED();
// Columns from..from+count-1 of the basis, with their growth factors, to to..to+count-1.
void KRYLOV_SHIFT_COLUMNS(krylov_basis& b, std::int32_t from, std::int32_t to, std::int32_t count);
// An eigenvector w into the field: level 0 := w unpacked with the parts left out cleared at
// the rows they would have, levels 1 and 2 := level 0 for every velocity and scalar part the
// field stores, and the pressure cleared.
void WRITE_KRYLOV_EIGENVECTOR(const krylov_layout& L, const double* w);

// ---- Projected eigenproblem (krylov_projection.cpp) ----

// The eigenproblem of a Krylov block V of m + 1 unit columns v_0..v_m, column i + 1 being
// the operator applied to column i divided by norms[i + 1]: the R factor of V = Q R, the
// projected operator H = Q(:, 0..m-1)^T A Q(:, 0..m-1), its eigenvalues mu with their
// eigenvectors Y (column j at j*m) and the residual estimates |hres| |Y(m-1, j)|. The Ritz
// vectors read the block, which must stay as it was.
struct krylov_eigen {
  std::int32_t m = 0;
  std::int64_t n = 0;
  const double* v = nullptr;  // the block, n x (m + 1)
  std::vector<double> r;      // (m + 1) x (m + 1), upper triangular, non-negative diagonal
  std::vector<double> h;      // m x m
  double hres = 0.0;
  std::vector<krylov_cplx> mu, y;
  std::vector<double> resid;
  // |R(0:m-1, 0:m-1)^-1 Y(:, j)| / |Y(:, j)|: the size of the coefficients of Ritz vector j in
  // the window's unit vectors, large when it is formed by cancelling nearly parallel ones.
  std::vector<double> coef;
};

// Fills e from the block; false with fault set when a divisor is zero or not finite or the
// eigen-decomposition fails.
bool KRYLOV_PROJECT(const double* block, std::int64_t n, std::int32_t m, const double* norms, krylov_eigen& e,
                    std::string& fault);

// The real vector of eigenvalue j (0-based) of the block: the real part of the Ritz vector
// Q Y(:, j) when Im mu_j >= 0, else minus its imaginary part.
void KRYLOV_RITZ_REAL(const krylov_eigen& e, std::int32_t j, double* w);

// The size of the coefficients of the Ritz vectors of a window V = Q R in its unit vectors:
// for each column j of Y (m x m, column j at j m), |R(0:m-1, 0:m-1)^-1 Y(:, j)| / |Y(:, j)|,
// R upper triangular with leading dimension ldr; infinite for a zero column.
std::vector<double> KRYLOV_RITZ_COEF(const double* r, std::int32_t ldr, std::int32_t m, std::span<const krylov_cplx> y);

// Whether a Ritz vector of coefficient size coef is resolved by its window: it is not formed
// of parts of the window at the level of the operator's rounding (coef below 1e12). A value
// whose vector is not is an estimate of rounding, which no number of steps makes converge.
bool krylov_resolved(double coef);
// The same for eigenvalue j of the block.
bool krylov_resolved(const krylov_eigen& e, std::int32_t j);

// Every index of the Ritz values mu, ranked from the most wanted: the values that are not
// rounding(j) before any that is, each group by decreasing modulus whatever the residuals;
// stable, so of equal moduli the one stored first ranks higher.
std::vector<std::int32_t> KRYLOV_RANKING(std::span<const krylov_cplx> mu,
                                         const std::function<bool(std::int32_t)>& rounding);

// The leading count eigenvalues, the first count of KRYLOV_RANKING with the values the window
// does not resolve as rounding; ascending (the largest last); each conjugate pair of equal
// residuals ordered so that the member with positive imaginary part stands higher. 0-based
// indices into mu.
std::vector<std::int32_t> KRYLOV_LEADING(const krylov_eigen& e, std::int32_t count);

// 2-norm and in-place scaling of n doubles.
double krylov_norm2(const double* x, std::int64_t n);
void krylov_scale(double* x, std::int64_t n, double factor);

// The run ends with the fault of field k's eigenvalue calculation.
[[noreturn]] void KRYLOV_FAULT(std::int32_t k, const std::string& what);
// A norm that is to divide: ends the run unless it is finite and positive.
void krylov_check_divisor(std::int32_t k, double value, const char* what);

// ---- Reports and result files (krylov_report.cpp) ----

// One eigenvalue row of a report: mu, its residual.
struct krylov_value {
  double re = 0.0, im = 0.0, resid = 0.0;
};

// The eigenvalue lines of a main step, largest modulus first, in the g0.(|tol| + 2) form.
void SAY_KRYLOV_EIGENVALUES(std::span<const krylov_value> leading_largest_first, std::int32_t tol, double inv_T);
// "Converged? Yes/No" for a single leading value, else the converged count.
void SAY_KRYLOV_CONVERGENCE(std::int32_t mm, std::int32_t nconv, std::int32_t tol);
// The eigenvalue file: its header and one row per value in the given order, the rows
// numbered from first_number by number_step. False when it could not be written.
bool WRITE_KRYLOV_EIGENVALUE_FILE(const std::string& name, std::span<const krylov_value> rows,
                                  std::int32_t first_number, std::int32_t number_step, double threshold, double inv_T);
// Says that the eigenvalues go to the file and writes text as it, whole or not at all; a
// failure is reported (false) and the run goes on. A result table that fails is noted by the
// caller (NOTE_UNWRITTEN_RESULT), so that the analysis does not end as a success.
bool WRITE_EIGENVALUE_TABLE(const std::string& name, const std::string& text);
// "Eigenvalue c = Re mu + i |Im mu|, magnitude = |mu|" (" - i" for a negative imaginary part),
// with_rates adding ", growth rate = sigma, angular freq. = omega"; the g0.8 forms.
std::string EIGENVALUE_TEXT(std::int32_t c, const krylov_value& v, double inv_T, bool with_rates);
// The line of an eigenvalue in the list of a field's result, followed by mark.
void SAY_KRYLOV_CONVERGED(std::int32_t k, std::int32_t c, const krylov_value& v, double inv_T,
                          std::string_view mark = {});
// The mark of a value in the result of an iteration that ended without converging:
// " (converged)" for a residual within threshold, else " (not converged: residual r)".
std::string KRYLOV_CONVERGENCE_MARK(double resid, double threshold);
// Eigenvector c of the field: w into the field, then its restart and Tecplot files.
void WRITE_KRYLOV_EIGENVECTOR_FILES(const krylov_layout& L, const std::string& stem, std::int32_t c, const double* w);

// The file-name stem of field k: the trimmed prefix, "field", k in four digits, "_".
std::string krylov_field_stem(std::string_view prefix, std::int32_t k);
// base with the number in four digits (more when it needs them) before its extension.
std::string krylov_numbered_name(const std::string& base, std::string_view insert, std::int64_t number);

// ---- Call frame (barkley_eigs.cpp) ----

// The frame of one step of an eigen-solver, Krylov or Arnoldi: the banner, field_step(k) for
// every perturbation field of every process in turn, then, once every field is finished, the
// lines saying that all `what` have been output and the end of the run (regular status);
// otherwise the line back to time integration.
void EIGEN_SOLVER_FRAME(const std::function<void(std::int32_t)>& field_step, std::string_view what);

struct krylov_call {
  std::int32_t nev = 0, kdim = 0, tol = 0;
  double T = 0.0, threshold = 0.0, inv_T = 0.0;
  std::string prefix;
  bool mass_precond = false;
  bool deflated = false;
};

struct field_watch;

// The main step of the deflated solver on field k's loaded basis, watched by w.
void DEFLATED_KRYLOV_MAIN_STEP(const krylov_call& c, const krylov_layout& L, const std::string& stem, krylov_basis& b,
                               field_watch& w);

}  // namespace trelk
