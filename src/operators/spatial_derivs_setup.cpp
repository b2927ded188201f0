// Building the derivative-operator store and choosing the methods: the parametric matrices
// (MAKE_DXIS); the one-dimensional, per-element sparse, dense and stacked forms; the timing and
// accuracy series of every method with their tables; the choice (the fastest or the user's)
// and the release of the forms no chosen method uses (MAKE_SPATIAL_DERIVS).
#include "operators/spatial_derivs.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/format.hpp"
#include "base/msg_passing.hpp"
#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"
#include "mesh/numbering.hpp"
#include "numerics/quadrature.hpp"
#include "numerics/random.hpp"
#include "operators/element.hpp"
#include "operators/spatial_derivs_internal.hpp"
#include "state/pert_settings.hpp"
#include "state/run_settings.hpp"

namespace trelk {

deriv_ops_t deriv_ops;

void MAKE_DXIS() {
  const mesh_data_t& md = mesh_data;
  const tensor_node_map& map = numbering.elem_num_map;
  const local_sort_t& ls = numbering.local_sort;
  const std::int32_t N = md.Nqdpts, npe = md.npe, ndim = md.Ndimension;
  if (ndim != 2 && ndim != 3) return;
  const auto D = [&](std::int32_t p, std::int32_t q) {
    return gll_basis.gll_deriv[static_cast<std::size_t>(p - 1) + static_cast<std::size_t>(N) * static_cast<std::size_t>(q - 1)];
  };
  csr_matrix* ops[3] = {&deriv_ops.dxi_csr, &deriv_ops.deta_csr, &deriv_ops.dzeta_csr};
  for (std::int32_t d = 0; d < ndim; ++d) INIT_CSR(*ops[d], npe, static_cast<std::int64_t>(N) * npe);
  if (ndim == 2) deriv_ops.dzeta_csr = csr_matrix{};

  // A dense row, read back in ascending column order: the stored entries of a row follow the
  // local node numbers, not the order along the tensor line.
  std::vector<double> dense(static_cast<std::size_t>(npe), 0.0);
  std::vector<std::int32_t> cols;
  std::vector<double> vals;
  const auto set_row = [&](csr_matrix& a, std::int32_t r, std::int32_t dir, std::int32_t i, std::int32_t j, std::int32_t k) {
    std::fill(dense.begin(), dense.end(), 0.0);
    for (std::int32_t m = 1; m <= N; ++m) {
      const std::int32_t c = dir == 0 ? map(i, m, k) : dir == 1 ? map(m, j, k) : map(i, j, m);
      const double v = dir == 0 ? D(j, m) : dir == 1 ? D(i, m) : D(k, m);
      dense[static_cast<std::size_t>(c - 1)] = v;
    }
    cols.clear();
    vals.clear();
    for (std::int32_t c = 1; c <= npe; ++c) {
      const double v = dense[static_cast<std::size_t>(c - 1)];
      if (std::fabs(v) > 1e-11) {
        cols.push_back(c);
        vals.push_back(v);
      }
    }
    SET_ROW_CSR(a, r, cols, vals);
  };
  // Rows arrive in increasing order, so no stored row ever moves.
  if (ndim == 2) {
    for (std::int32_t d = 0; d < 2; ++d)
      for (std::int32_t n = 1; n <= npe; ++n) {
        const std::size_t l = static_cast<std::size_t>(n - 1);
        set_row(*ops[d], map(ls.i[l], ls.j[l], ls.k[l]), d, ls.i[l], ls.j[l], ls.k[l]);
      }
  } else {
    for (std::int32_t n = 1; n <= npe; ++n) {
      const std::size_t l = static_cast<std::size_t>(n - 1);
      for (std::int32_t d = 0; d < 3; ++d) set_row(*ops[d], map(ls.i[l], ls.j[l], ls.k[l]), d, ls.i[l], ls.j[l], ls.k[l]);
    }
  }
  for (std::int32_t d = 0; d < ndim; ++d) TRIM_CSR(*ops[d]);
}

// ---------------------------------------------------------------------------------------
// The operator store and the timed choice of the methods.

namespace {

bool on_root() { return process_info.rank == 0; }
std::string proc_prefix() { return "       Proc " + fmt_i(process_info.rank); }

void release(aligned_vector& v) { aligned_vector().swap(v); }

void build_tp_operator() {
  deriv_ops_t& s = deriv_ops;
  const std::int32_t N = mesh_data.Nqdpts;
  s.tp_deriv_ld = static_cast<std::int32_t>(round_up_8(N));
  release(s.tp_deriv_mtx);
  s.tp_deriv_mtx.assign(uz(s.tp_deriv_ld) * uz(N), 0.0);
  for (std::int32_t j = 0; j < N; ++j)
    for (std::int32_t i = 0; i < N; ++i)
      s.tp_deriv_mtx[uz(i + static_cast<std::int64_t>(j) * s.tp_deriv_ld)] = gll_basis.gll_deriv[uz(i + j * N)];
  s.deriv_eval_type = 3;
}

// Physical d/dx, d/dy, d/dz of every element: the parametric matrices with their rows scaled
// by the element's inverse factors, summed over the parametric directions.
void build_csr_operators() {
  deriv_ops_t& s = deriv_ops;
  const geometry_t& G = geometry;
  const std::int32_t npe = mesh_data.npe, N = mesh_data.Nqdpts, nelem = mesh_data.Nelem;
  const bool three_d = mesh_data.Ndimension == 3;
  for (std::vector<csr_matrix>* v : {&s.dx_csr, &s.dy_csr, &s.dz_csr}) {
    for (csr_matrix& a : *v) FLUSH_CSR(a);
    v->clear();
    v->shrink_to_fit();
  }
  s.dx_csr.resize(uz(nelem));
  s.dy_csr.resize(uz(nelem));
  if (three_d) s.dz_csr.resize(uz(nelem));
  std::array<csr_matrix, 3> scaled;
  const csr_matrix* para[3] = {&s.dxi_csr, &s.deta_csr, &s.dzeta_csr};
  const std::vector<double>* fac[3][3] = {{&G.dxidx, &G.detadx, &G.dzetadx},
                                          {&G.dxidy, &G.detady, &G.dzetady},
                                          {&G.dxidz, &G.detadz, &G.dzetadz}};
  std::vector<csr_matrix>* out[3] = {&s.dx_csr, &s.dy_csr, &s.dz_csr};
  const std::int32_t ndim = three_d ? 3 : 2;
  for (std::int32_t e = 1; e <= nelem; ++e) {
    const std::size_t off = uz(elem_offset(e));
    for (std::int32_t d = 0; d < ndim; ++d) {
      for (std::int32_t q = 0; q < ndim; ++q)
        MATMUL_DIAG_CSR(scaled[uz(q)], std::span<const double>(*fac[d][q]).subspan(off, uz(npe)), *para[q], npe);
      csr_matrix& a = (*out[d])[uz(e - 1)];
      if (three_d)
        CSR_PLUS_CSR_PLUS_CSR(scaled[0], scaled[1], scaled[2], a, npe, npe, 3 * static_cast<std::int64_t>(npe) * N);
      else
        CSR_PLUS_CSR(scaled[0], scaled[1], a, npe, npe, 2 * static_cast<std::int64_t>(npe) * N);
      TRIM_CSR(a);
    }
  }
  for (csr_matrix& a : scaled) FLUSH_CSR(a);
}

// Relative agreement of the mapping factors under which two elements share a dense block:
// the factors of like elements, from vertices given to 15 digits, differ by some 1e-13.
constexpr double dense_share_tol = 1e-12;

// The dense forms cost Nelem npe² values per direction each; above 2^26 of them (512 MiB) or
// 2^24 per element they are not built.
bool dense_limit_holds() {
  const std::int64_t npe = mesh_data.npe, sq = npe * npe;
  return sq <= (std::int64_t{1} << 24) && mesh_data.Nelem * sq <= (std::int64_t{1} << 26);
}

template <class F>
void timed_step(const char* label, F&& work_to_do) {
  if (on_root()) say_part(label);
  const double t0 = GET_TIME_SECOND();
  work_to_do();
  if (on_root()) say(" completed in " + fmt_f(GET_TIME_SECOND() - t0, 0, 4) + " sec");
}

// Elements whose physical operators agree to rounding share one dense block: their inverse
// mapping factors, the only per-element ingredient of the operators, match within a few units
// of rounding of the element's largest factor. Sets dense_block and Ndense_blocks; the
// representative of a block is its lowest-numbered element.
void group_dense_blocks() {
  deriv_ops_t& s = deriv_ops;
  const geometry_t& G = geometry;
  const std::int32_t npe = mesh_data.npe, nelem = mesh_data.Nelem;
  const bool three_d = mesh_data.Ndimension == 3;
  std::vector<const std::vector<double>*> parts = {&G.dxidx, &G.detadx, &G.dxidy, &G.detady};
  if (three_d)
    parts = {&G.dxidx, &G.detadx, &G.dzetadx, &G.dxidy, &G.detady, &G.dzetady, &G.dxidz, &G.detadz, &G.dzetadz};
  const std::int32_t nparts = static_cast<std::int32_t>(parts.size());
  std::vector<double> sig(uz(static_cast<std::int64_t>(nelem) * nparts * npe));
  for (std::int32_t e = 0; e < nelem; ++e)
    for (std::int32_t p = 0; p < nparts; ++p)
      std::copy_n((*parts[uz(p)]).begin() + elem_offset(e + 1), npe,
                  sig.begin() + (static_cast<std::int64_t>(e) * nparts + p) * npe);
  std::vector<std::int32_t> rep;
  // One part per element: a factor that vanishes (an axis-aligned side) is compared against
  // the element's largest factor, not against itself.
  MATCH_DUPLICATE_SIGNATURES(sig, nparts * npe, 1, nelem, dense_share_tol, rep);
  s.dense_block.assign(uz(nelem), 0);
  s.Ndense_blocks = 0;
  for (std::int32_t e = 1; e <= nelem; ++e) {
    const std::int32_t r = rep[uz(e - 1)];
    s.dense_block[uz(e - 1)] = r == e ? s.Ndense_blocks++ : s.dense_block[uz(r - 1)];
  }
}

// The dense blocks of the operators ops, one per block of dense_block, from its representative.
void csr_to_dense(const std::vector<csr_matrix>& ops, aligned_vector& dense, std::int64_t ld) {
  const deriv_ops_t& s = deriv_ops;
  const std::int64_t npe = mesh_data.npe;
  release(dense);
  dense.assign(uz(ld * npe * s.Ndense_blocks), 0.0);
  // Blocks are numbered in the order of their representatives.
  std::int64_t written = 0;
  for (std::size_t e = 0; e < ops.size(); ++e) {
    const std::int64_t b = s.dense_block[e];
    if (b != written) continue;
    ++written;
    const csr_matrix& a = ops[e];
    double* blk = dense.data() + b * ld * npe;
    for (std::int64_t i = 0; i < npe; ++i)
      for (std::int32_t k = a.row[uz(i)] - 1; k < a.row[uz(i + 1)] - 1; ++k)
        blk[i + (a.col[uz(k)] - 1) * ld] = a.val[uz(k)];
  }
}

void build_dense_forms() {
  deriv_ops_t& s = deriv_ops;
  const std::int32_t npe = mesh_data.npe, ndim = mesh_data.Ndimension;
  const bool three_d = ndim == 3;
  timed_step("       Building full derivative matrices...", [&] {
    group_dense_blocks();
    csr_to_dense(s.dx_csr, s.dx_full, npe);
    csr_to_dense(s.dy_csr, s.dy_full, npe);
    if (three_d) csr_to_dense(s.dz_csr, s.dz_full, npe);
  });
  timed_step("       Building 64-byte-aligned derivative matrices...", [&] {
    s.aligned_ld = static_cast<std::int32_t>(round_up_8(npe));
    csr_to_dense(s.dx_csr, s.dx_aligned, s.aligned_ld);
    csr_to_dense(s.dy_csr, s.dy_aligned, s.aligned_ld);
    if (three_d) csr_to_dense(s.dz_csr, s.dz_aligned, s.aligned_ld);
  });
  timed_step("       Building elemental derivative matrices...", [&] {
    s.grad_full_ld = static_cast<std::int32_t>(round_up_8(static_cast<std::int64_t>(ndim) * npe));
    release(s.grad_full_mtx);
    s.grad_full_mtx.assign(uz(s.grad_full_ld) * uz(npe), 0.0);
    const csr_matrix* para[3] = {&s.dxi_csr, &s.deta_csr, &s.dzeta_csr};
    for (std::int32_t d = 0; d < ndim; ++d) {
      const csr_matrix& a = *para[d];
      for (std::int32_t i = 0; i < npe; ++i)
        for (std::int32_t k = a.row[uz(i)] - 1; k < a.row[uz(i + 1)] - 1; ++k)
          s.grad_full_mtx[uz(d * npe + i + static_cast<std::int64_t>(a.col[uz(k)] - 1) * s.grad_full_ld)] =
              a.val[uz(k)];
    }
  });
  s.dense_built = true;
}

// The random test fields and results of one call of the selection.
struct selection_data {
  std::vector<double> u, v;
  std::vector<cplx> z;
  std::array<std::vector<double>, 3> r;
  std::array<std::vector<cplx>, 2> c;
};

using label_table = std::array<const char*, 6>;

const label_table deriv_table_real = {
    "         1. Tensor-product/MATMUL test             - ", "         2. Tensor-product/DGEMV test              - ",
    "         3. CSR mat-vec product test               - ", "         4. FULL matrix DGEMV test                 - ",
    "         5. Aligned FULL matrix DGEMV test         - ", "         6. Tensor-product/strided DGEMM test      - "};
const label_table deriv_table_cplx = {
    "         1. Tensor-product/MATMUL test             - ", "         2. Tensor-product/DZGEMV test             - ",
    "         3. CSR mat-vec product test               - ", "         4. FULL matrix DZGEMV test                - ",
    "         5. Aligned FULL matrix DZGEMV test        - ", "         6. Tensor-product/strided DZGEMM test     - "};
const label_table deriv_early_real = {
    "         Tensor-product/MATMUL test - ending loop early at element ",
    "         Tensor-product/DGEMV test - ending loop early at element ",
    "         CSR ddx() test - ending loop early at element ",
    "         FULL matrix DGEMV test - ending loop early at element ",
    "         Aligned FULL matrix DGEMV test - ending loop early at element ",
    "         Tensor-product/strided DGEMM test - ending loop early at element "};
const label_table deriv_early_cplx = {
    "         Tensor-product/MATMUL test - ending loop early at element ",
    "         Tensor-product/DZGEMV test - ending loop early at element ",
    "         CSR mat-vec product test - ending loop early at element ",
    "         FULL matrix DZGEMV test - ending loop early at element ",
    "         Aligned FULL matrix DZGEMV test - ending loop early at element ",
    "         Tensor-product/strided DZGEMM test - ending loop early at element "};
const label_table deriv_auto_real = {": Proceeding with tensor-product/MATMUL method.",
                                     ": Proceeding with tensor-product method/DGEMV method.",
                                     ": Proceeding with sparse matrix-vector product method.",
                                     ": Proceeding with full matrix-vector product method.",
                                     ": Proceeding with aligned full matrix DGEMV() method.",
                                     ": Proceeding with tensor-product/strided DGEMM."};
const label_table deriv_auto_cplx = {": Proceeding with tensor-product/MATMUL method.",
                                     ": Proceeding with tensor-product method/DZGEMV method.",
                                     ": Proceeding with sparse matrix-vector product method.",
                                     ": Proceeding with full matrix-vector product method.",
                                     ": Proceeding with aligned full matrix DZGEMV() method.",
                                     ": Proceeding with tensor-product/strided DZGEMM."};
const label_table deriv_forced_real = {": Using user-selected tensor-product/MATMUL method.",
                                       ": Using user-selected tensor-product method/DGEMV method.",
                                       ": Using user-selected sparse matrix-vector product method.",
                                       ": Using user-selected full matrix-vector product method.",
                                       ": Using user-selected aligned full matrix DGEMV() method.",
                                       ": Using user-selected tensor-product/strided DGEMM method."};
const label_table deriv_forced_cplx = {": Using user-selected tensor-product/MATMUL method.",
                                       ": Using user-selected tensor-product method/DZGEMV method.",
                                       ": Using user-selected sparse matrix-vector product method.",
                                       ": Using user-selected full matrix-vector product method.",
                                       ": Using user-selected aligned full matrix DZGEMV() method.",
                                       ": Using user-selected tensor-product/strided DZGEMM method."};
const label_table grad_table_real = {"         1. Full matrix DGEMM test                 - ",
                                     "         2. Tensor-product/DGEMM test              - ",
                                     "         3. Tensor-product/DGEMM/elem-by-elem test - "};
const label_table grad_table_cplx = {"         1. Full matrix DZGEMM test                 - ",
                                     "         2. Tensor-product/DZGEMM test              - ",
                                     "         3. Tensor-product/DZGEMM elem-by-elem test - "};
const label_table grad_auto_real = {": Proceeding with full matrix DGEMM method.",
                                    ": Proceeding with tensor-product/DGEMM method.",
                                    ": Proceeding with tensor-product/DGEMM elem-by-elem method."};
const label_table grad_auto_cplx = {": Proceeding with full matrix DZGEMM method.",
                                    ": Proceeding with tensor-product/DZGEMM method.",
                                    ": Proceeding with tensor-product/DZGEMM elem-by-elem method."};
const label_table grad_forced_real = {": Using user-selected full matrix DGEMM method.",
                                      ": Using user-selected tensor-product/DGEMM method.",
                                      ": Using user-selected tensor-product/DGEMM elem-by-elem method."};
const label_table grad_forced_cplx = {": Using user-selected full matrix DZGEMM method.",
                                      ": Using user-selected tensor-product/DZGEMM method.",
                                      ": Using user-selected tensor-product/DZGEMM elem-by-elem method."};

// Every derivative of one element of the test field by the selected methods.
void differentiate_element(selection_data& sd, std::int32_t e, bool complex_series) {
  const std::size_t off = uz(elem_offset(e)), npe = uz(mesh_data.npe);
  if (complex_series) {
    const std::span<const cplx> z = std::span<const cplx>(sd.z).subspan(off, npe);
    DDX_CMPLX(std::span<cplx>(sd.c[0]).subspan(off, npe), e, z);
    DDY_CMPLX(std::span<cplx>(sd.c[1]).subspan(off, npe), e, z);
    return;
  }
  const std::span<const double> u = std::span<const double>(sd.u).subspan(off, npe);
  DDX_REAL(std::span<double>(sd.r[0]).subspan(off, npe), e, u);
  DDY_REAL(std::span<double>(sd.r[1]).subspan(off, npe), e, u);
  if (mesh_data.Ndimension == 3) DDZ(std::span<double>(sd.r[2]).subspan(off, npe), e, u);
}

// A method whose first pass (or call) takes less than this is timed again, warm, over as
// many passes as fill this time, and its time is the shortest of them: a single pass of a
// small mesh lasts a fraction of a millisecond, within the noise of the clock, the caches and
// the machine's other work, which only ever lengthen a pass, and would let the choice change
// from run to run.
constexpr double MIN_TIMED_SECONDS = 0.005;

// The shortest of the warm calls of work that fill MIN_TIMED_SECONDS, in seconds.
template <class F>
double shortest_warm_call(F&& work) {
  double shortest = 0.0;
  const double start = GET_TIME_SECOND();
  for (double t0 = start, t1 = start; t1 - start < MIN_TIMED_SECONDS; t0 = t1) {
    work();
    t1 = GET_TIME_SECOND();
    if (shortest == 0.0 || t1 - t0 < shortest) shortest = t1 - t0;
  }
  return shortest;
}

// Seconds per pass over all elements, with one clock reading per element: the first pass when
// it lasts MIN_TIMED_SECONDS or more (cut short and extrapolated beyond 2 s), otherwise the
// shortest warm pass.
double time_deriv_method(selection_data& sd, bool complex_series, const char* early_label) {
  const std::int32_t nelem = mesh_data.Nelem;
  const double t0 = GET_TIME_SECOND();
  double t = 0.0;
  for (std::int32_t e = 1; e <= nelem; ++e) {
    differentiate_element(sd, e, complex_series);
    t = GET_TIME_SECOND() - t0;
    if (t > 2.0) {
      say(early_label + fmt_i(e) + " of " + fmt_i(nelem));
      return t * nelem / e;
    }
  }
  if (t >= MIN_TIMED_SECONDS) return t;
  return shortest_warm_call([&] {
    for (std::int32_t e = 1; e <= nelem; ++e) {
      differentiate_element(sd, e, complex_series);
      static_cast<void>(GET_TIME_SECOND());
    }
  });
}

// The table of the available methods; returns the fastest, the lower number on equal times.
int print_table(const std::array<double, 7>& times, const std::vector<int>& available, const label_table& labels) {
  double tmin = times[uz(available.front())];
  int fastest = available.front();
  for (const int m : available)
    if (times[uz(m)] < tmin) {
      tmin = times[uz(m)];
      fastest = m;
    }
  for (const int m : available) {
    std::string line = labels[uz(m - 1)] + fmt_f(times[uz(m)], 0, 3);
    line += m == fastest ? " sec   >>> FASTEST <<<" : " sec (" + fmt_f(times[uz(m)] / tmin, 0, 3) + " times slower)";
    say(line);
  }
  return fastest;
}

// The selector from the fastest method or the user's request; a request the store cannot serve
// falls back silently.
void choose_method(std::int32_t& selector, int fastest, std::int32_t forced, const std::vector<int>& available,
                   int fallback, const label_table& auto_msg, const label_table& forced_msg) {
  if (forced == 0) {
    selector = fastest;
    say(proc_prefix() + auto_msg[uz(fastest - 1)]);
  } else if (std::find(available.begin(), available.end(), forced) == available.end()) {
    selector = fallback;
  } else {
    selector = forced;
    say(proc_prefix() + forced_msg[uz(forced - 1)]);
  }
}

std::vector<int> deriv_methods_available(bool dense) {
  return dense ? std::vector<int>{1, 2, 3, 4, 5, 6} : std::vector<int>{1, 2, 3, 6};
}

void deriv_series(selection_data& sd, bool complex_series, bool dense) {
  std::int32_t& selector = complex_series ? deriv_ops.deriv_eval_type_z : deriv_ops.deriv_eval_type;
  if (on_root())
    say(complex_series ? "       Testing speed of available spatial derivative evaluation methods (complex vectors)..."
                       : "       Testing speed of available spatial derivative evaluation methods (real vectors)...");
  std::array<double, 7> times{};
  const std::vector<int> available = deriv_methods_available(dense);
  for (const int m : available) {
    selector = m;
    times[uz(m)] = time_deriv_method(sd, complex_series, (complex_series ? deriv_early_cplx : deriv_early_real)[uz(m - 1)]);
  }
  const int fastest = print_table(times, available, complex_series ? deriv_table_cplx : deriv_table_real);
  choose_method(selector, fastest,
                complex_series ? run_settings.forced_deriv_eval_type_z : run_settings.forced_deriv_eval_type,
                available, 3, complex_series ? deriv_auto_cplx : deriv_auto_real,
                complex_series ? deriv_forced_cplx : deriv_forced_real);
}

std::string fixed6(double x) { return fmt_f(x, 0, 6); }

std::string sums_text(const std::array<double, 3>& s, bool three_d, const char* close) {
  std::string t = fixed6(s[0]) + ", " + fixed6(s[1]);
  if (three_d) t += ", " + fixed6(s[2]);
  return t + close;
}

// Adds to sums the squared differences from the reference derivatives of nodes [from, to),
// per direction.
void add_squared_differences(const selection_data& sd, const std::array<std::vector<double>, 3>& ref,
                             const std::array<std::vector<cplx>, 2>& cref, std::size_t from, std::size_t to,
                             bool complex_series, bool three_d, std::array<double, 3>& sums) {
  for (std::size_t n = from; n < to; ++n) {
    if (complex_series) {
      for (std::size_t d = 0; d < 2; ++d) sums[d] += std::norm(cref[d][n] - sd.c[d][n]);
    } else {
      for (std::size_t d = 0; d < (three_d ? 3u : 2u); ++d) {
        const double diff = ref[d][n] - sd.r[d][n];
        sums[d] += diff * diff;
      }
    }
  }
}

// Sums of squared differences of every method from method 1.
void deriv_accuracy(selection_data& sd, bool complex_series, bool dense) {
  std::int32_t& selector = complex_series ? deriv_ops.deriv_eval_type_z : deriv_ops.deriv_eval_type;
  const std::int32_t saved = selector, nelem = mesh_data.Nelem;
  const std::size_t npe = uz(mesh_data.npe);
  const bool three_d = !complex_series && mesh_data.Ndimension == 3;
  if (on_root())
    say(complex_series ? "       Testing accuracy of double precision complex derivative evaluation methods..."
                       : "       Testing accuracy of double precision real derivative evaluation methods...");
  selector = 1;
  for (std::int32_t e = 1; e <= nelem; ++e) differentiate_element(sd, e, complex_series);
  const std::array<std::vector<double>, 3> ref = sd.r;
  const std::array<std::vector<cplx>, 2> cref = sd.c;
  std::vector<std::array<double, 3>> err(7, std::array<double, 3>{});
  std::vector<int> tested = deriv_methods_available(dense);
  tested.erase(tested.begin());
  for (const int t : tested) {
    selector = t;
    for (std::int32_t e = 1; e <= nelem; ++e) {
      differentiate_element(sd, e, complex_series);
      const std::size_t off = uz(elem_offset(e));
      add_squared_differences(sd, ref, cref, off, off + npe, complex_series, three_d, err[uz(t)]);
    }
  }
  selector = saved;
  for (const int t : tested) {
    const std::string digit = fmt_i(t);
    if (complex_series)
      say(proc_prefix() + ": cmplx. deriv. err. norms b/w types 1 and " + digit + " (x,y) = (" +
          sums_text(err[uz(t)], false, ")."));
    else
      say(proc_prefix() + ": real deriv. err. norms b/w types 1 and " + digit + (three_d ? " (x,y,z) = (" : " (x,y) = (") +
          sums_text(err[uz(t)], three_d, ")"));
  }
}

// One gradient of the whole test field by the selected method.
void gradient_of_field(selection_data& sd, bool complex_series) {
  if (complex_series)
    GRADIENT_2D_CMPLX(sd.z, sd.c[0], sd.c[1]);
  else if (mesh_data.Ndimension == 3)
    GRADIENT_3D_ALL_ELEM(sd.u, sd.r[0], sd.r[1], sd.r[2]);
  else
    GRADIENT_2D_REAL(sd.u, sd.r[0], sd.r[1]);
}

void grad_series(selection_data& sd, bool complex_series, bool dense) {
  std::int32_t& selector = complex_series ? deriv_ops.grad_eval_type_z : deriv_ops.grad_eval_type;
  if (on_root())
    say(complex_series ? "       Testing speed of available complex gradient evaluation methods..."
                       : "       Testing speed of available gradient evaluation methods...");
  std::array<double, 7> times{};
  const std::vector<int> available = dense ? std::vector<int>{1, 2, 3} : std::vector<int>{2, 3};
  for (const int m : available) {
    selector = m;
    const double t0 = GET_TIME_SECOND();
    gradient_of_field(sd, complex_series);
    const double t = GET_TIME_SECOND() - t0;
    times[uz(m)] = t >= MIN_TIMED_SECONDS ? t : shortest_warm_call([&] { gradient_of_field(sd, complex_series); });
  }
  const int fastest = print_table(times, available, complex_series ? grad_table_cplx : grad_table_real);
  choose_method(selector, fastest,
                complex_series ? run_settings.forced_grad_eval_type_z : run_settings.forced_grad_eval_type, available,
                2, complex_series ? grad_auto_cplx : grad_auto_real, complex_series ? grad_forced_cplx : grad_forced_real);
}

// Every gradient method against the single-element derivatives of the selected method.
void grad_accuracy(selection_data& sd, bool complex_series, bool dense) {
  std::int32_t& selector = complex_series ? deriv_ops.grad_eval_type_z : deriv_ops.grad_eval_type;
  const std::int32_t saved = selector, nelem = mesh_data.Nelem;
  const bool three_d = !complex_series && mesh_data.Ndimension == 3;
  if (on_root())
    say(complex_series ? "       Testing accuracy of double precision complex gradient evaluation methods..."
                       : "       Testing accuracy of double precision real gradient evaluation methods...");
  for (std::int32_t e = 1; e <= nelem; ++e) differentiate_element(sd, e, complex_series);
  const std::array<std::vector<double>, 3> ref = sd.r;
  const std::array<std::vector<cplx>, 2> cref = sd.c;
  std::vector<std::array<double, 3>> err(4, std::array<double, 3>{});
  const std::vector<int> tested = dense ? std::vector<int>{1, 2, 3} : std::vector<int>{2, 3};
  const std::size_t n_all = uz(mesh_data.Nelemental);
  for (const int m : tested) {
    selector = m;
    gradient_of_field(sd, complex_series);
    add_squared_differences(sd, ref, cref, 0, n_all, complex_series, three_d, err[uz(m)]);
  }
  selector = saved;
  for (const int m : tested) {
    const std::string digit = fmt_i(m);
    if (complex_series)
      say(proc_prefix() + ": cmplx. gradient err. norms b/w method " + digit + " and reference case (x,y) = (" +
          sums_text(err[uz(m)], false, ")."));
    else
      say(proc_prefix() + ": real gradient err. norms b/w method " + digit + " and reference case" +
          (three_d ? " (x,y,z) = (" : " (x,y) = (") + sums_text(err[uz(m)], three_d, ")"));
  }
}

}  // namespace

void MAKE_SPATIAL_DERIVS() {
  deriv_ops_t& s = deriv_ops;
  const mesh_data_t& md = mesh_data;
  const bool three_d = md.Ndimension == 3;
  if (on_root()) {
    const std::int32_t nt = std::max(process_info.Nthreads, 1);
    say("       OpenMP distribution of mesh elements across threads for gradient calculations...");
    say("         Averaging " + fmt_f(static_cast<double>(md.Nelem) / nt, 0, 3) + " elements per thread over " +
        fmt_i(nt) + " thread" + (nt == 1 ? "" : "s") + ".");
  }
  build_tp_operator();
  build_csr_operators();
  setup_work();
  VMPI_SYNCH();
  const bool dense = dense_limit_holds();
  s.dense_built = false;
  if (dense) build_dense_forms();
  if (md.Nelem < 1) return;

  selection_data sd;
  const std::size_t n = uz(md.Nelemental);
  sd.u.assign(n, 0.0);
  RAND_DP_VECTOR(sd.u);
  for (std::size_t d = 0; d < (three_d ? 3u : 2u); ++d) sd.r[d].assign(n, 0.0);
  const bool complex_fields = pert_settings.Npert_fields > 0 && model_switches.isWvel;
  if (complex_fields) {
    sd.v.assign(n, 0.0);
    RAND_DP_VECTOR(sd.v);
    sd.z.resize(n);
    for (std::size_t i = 0; i < n; ++i) sd.z[i] = cplx(sd.u[i], sd.v[i]);
    sd.c[0].assign(n, cplx());
    sd.c[1].assign(n, cplx());
  }

  deriv_series(sd, false, dense);
  if (complex_fields) deriv_series(sd, true, dense);
  VMPI_SYNCH();
  deriv_accuracy(sd, false, dense);
  if (complex_fields) deriv_accuracy(sd, true, dense);
  if (dense) {
    if (s.deriv_eval_type != 4 && s.deriv_eval_type_z != 4) {
      release(s.dx_full);
      release(s.dy_full);
      release(s.dz_full);
    }
    if (s.deriv_eval_type != 5 && s.deriv_eval_type_z != 5) {
      release(s.dx_aligned);
      release(s.dy_aligned);
      release(s.dz_aligned);
    }
  }

  grad_series(sd, false, dense);
  if (complex_fields) grad_series(sd, true, dense);
  VMPI_SYNCH();
  grad_accuracy(sd, false, dense);
  if (complex_fields) grad_accuracy(sd, true, dense);
  if (dense && s.grad_eval_type != 1 && s.grad_eval_type_z != 1) release(s.grad_full_mtx);
}

}  // namespace trelk
