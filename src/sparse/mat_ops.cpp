#include "sparse/mat_ops.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/console.hpp"
#include "base/format.hpp"
#include "base/msg_passing.hpp"
#include "base/run_outcome.hpp"

namespace trelk {

namespace {

// Exactly n leading entries of v, with no spare capacity behind them.
template <typename T>
void cut_to(std::vector<T>& v, std::int64_t n) {
  std::vector<T>(v.begin(), v.begin() + n).swap(v);
}

// New arrays of the given capacity, zero beyond the first keep entries of the old ones.
template <typename T>
void move_to_capacity(std::vector<T>& v, std::int64_t capacity, std::int64_t keep) {
  std::vector<T> fresh(static_cast<std::size_t>(capacity), T{0});
  const std::int64_t n = std::min({keep, capacity, static_cast<std::int64_t>(v.size())});
  if (n > 0) std::copy(v.begin(), v.begin() + n, fresh.begin());
  v.swap(fresh);
}

[[noreturn]] void trim_size_failure(const char* array_name, std::int64_t length, std::int32_t n,
                                    std::int64_t nnz) {
  say("         ***** Please contact the developer: Error in \"trim_csr()\" routine.");
  say("         ***** Matrix has " + fmt_i(n) + " rows.");
  say(std::string("         ***** Size of CSR A%") + array_name + " array = " + fmt_i(length) +
      ", smaller than the number of non-zeroes = " + fmt_i(nnz));
  say("");
  COMMAND_NOT_CARRIED_OUT(not_carried_out::failed);
  KILL_TRELK();
}

// Row i (zero-based) of the sum of the operands, columns ascending, into row i + 1 of the
// result. w and mark are ncol long and left cleared for the next row.
void add_rows_into(std::span<const csr_matrix* const> terms, csr_matrix& out, std::int32_t i,
                   std::vector<double>& w, std::vector<char>& mark, std::vector<std::int32_t>& cols,
                   std::vector<double>& vals) {
  bool first = true;
  for (const csr_matrix* t : terms) {
    for (std::int32_t k = t->row[i] - 1; k < t->row[i + 1] - 1; ++k) {
      const std::int32_t c = t->col[k] - 1;
      // The first operand stores, the others add: a column held once keeps its value bit for bit.
      w[c] = first ? t->val[k] : w[c] + t->val[k];
      mark[c] = 1;
    }
    first = false;
  }
  cols.clear();
  vals.clear();
  const auto ncol = static_cast<std::int32_t>(w.size());
  for (std::int32_t c = 0; c < ncol; ++c) {
    if (!mark[c]) continue;
    cols.push_back(c + 1);
    vals.push_back(w[c]);
    mark[c] = 0;
    w[c] = 0.0;
  }
  SET_ROW_CSR(out, i + 1, cols, vals);
}

void sum_csr(std::span<const csr_matrix* const> terms, csr_matrix& out, std::int32_t n, std::int32_t ncol,
             std::int64_t nnz_estimate) {
  INIT_CSR(out, n, nnz_estimate);
  std::vector<double> w(static_cast<std::size_t>(std::max(ncol, 0)), 0.0);
  std::vector<char> mark(w.size(), 0);
  std::vector<std::int32_t> cols;
  std::vector<double> vals;
  cols.reserve(w.size());
  vals.reserve(w.size());
  for (std::int32_t i = 0; i < n; ++i) add_rows_into(terms, out, i, w, mark, cols, vals);
}

}  // namespace

std::int32_t csr_rows(const csr_matrix& a) { return a.row.empty() ? 0 : static_cast<std::int32_t>(a.row.size()) - 1; }

std::int64_t csr_nnz(const csr_matrix& a) {
  return a.row.empty() ? 0 : static_cast<std::int64_t>(a.row.back()) - a.row.front();
}

std::int64_t csr_capacity(const csr_matrix& a) { return static_cast<std::int64_t>(a.val.size()); }

void INIT_CSR(csr_matrix& a, std::int32_t n, std::int64_t nnz_estimate) {
  a.row.assign(n >= 0 ? static_cast<std::size_t>(n) + 1 : 0, 1);
  const std::int64_t capacity = nnz_estimate > CSR_MIN_CAPACITY ? nnz_estimate : CSR_MIN_CAPACITY;
  a.col.assign(static_cast<std::size_t>(capacity), 0);
  a.val.assign(static_cast<std::size_t>(capacity), 0.0);
}

void SET_ROW_CSR(csr_matrix& a, std::int32_t i, std::span<const std::int32_t> cols, std::span<const double> vals) {
  const std::int32_t n = csr_rows(a);
  const auto m = static_cast<std::int64_t>(cols.size());
  // One-based positions: the row's first entry, the next row's first, one past the last entry.
  const std::int64_t start = a.row[i - 1];
  const std::int64_t next = a.row[i];
  const std::int64_t end = a.row[n];
  const std::int64_t delta = m - (next - start);
  // Growth keeps a spare slot behind the last entry, so a full matrix grows one entry early.
  if (end + delta > csr_capacity(a)) REALLOCATE_CSR(a, std::max<std::int64_t>(end + delta - csr_capacity(a), CSR_MIN_CAPACITY));
  // The entries of the later rows move to their new place; nothing beyond the last entry is read.
  const std::int64_t tail = end - next;
  if (tail > 0 && delta != 0) {
    std::memmove(a.val.data() + (start - 1 + m), a.val.data() + (next - 1), static_cast<std::size_t>(tail) * sizeof(double));
    std::memmove(a.col.data() + (start - 1 + m), a.col.data() + (next - 1),
                 static_cast<std::size_t>(tail) * sizeof(std::int32_t));
  }
  for (std::int32_t r = i; r <= n; ++r) a.row[r] = static_cast<std::int32_t>(a.row[r] + delta);
  std::copy(vals.begin(), vals.begin() + m, a.val.begin() + (start - 1));
  std::copy(cols.begin(), cols.end(), a.col.begin() + (start - 1));
}

void REALLOCATE_CSR(csr_matrix& a, std::int64_t extra) {
  const std::int64_t nnz = csr_nnz(a);
  std::int64_t capacity = extra < 0 ? nnz : std::max(nnz, static_cast<std::int64_t>(a.col.size()) + extra);
  capacity = std::max<std::int64_t>(capacity, 0);
  move_to_capacity(a.val, capacity, nnz);
  move_to_capacity(a.col, capacity, nnz);
}

void TRIM_CSR(csr_matrix& a) {
  const std::int64_t nnz = csr_nnz(a);
  if (nnz < 0) {
    say("         ***** Please contact the developer - the \"trim_csr()\" routine encountered a CSR matrix "
        "reporting an illegal negative number of non-zeroes.");
    say("");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::failed);
    KILL_TRELK();
  }
  if (nnz == 0) {
    a.val = std::vector<double>();
    a.col = std::vector<std::int32_t>();
    return;
  }
  if (static_cast<std::int64_t>(a.val.size()) < nnz)
    trim_size_failure("val", static_cast<std::int64_t>(a.val.size()), csr_rows(a), nnz);
  cut_to(a.val, nnz);
  if (static_cast<std::int64_t>(a.col.size()) < nnz)
    trim_size_failure("col", static_cast<std::int64_t>(a.col.size()), csr_rows(a), nnz);
  cut_to(a.col, nnz);
}

void FLUSH_CSR(csr_matrix& a) { a = csr_matrix{}; }

void MATMUL_CSR_VECT_R(std::span<double> y, std::int32_t m, std::int32_t /*n*/, const csr_matrix& a,
                       std::span<const double> x) {
  for (std::int32_t i = 0; i < m; ++i) {
    double s = 0.0;
    for (std::int32_t k = a.row[i] - 1; k < a.row[i + 1] - 1; ++k) s += a.val[k] * x[a.col[k] - 1];
    y[i] = s;
  }
}

void MATMUL_CSR_VECT_Z(std::span<std::complex<double>> y, std::int32_t m, std::int32_t /*n*/, const csr_matrix& a,
                       std::span<const std::complex<double>> x) {
  // The matrix is real: real and imaginary parts are two real products, summed in one pass.
  for (std::int32_t i = 0; i < m; ++i) {
    double sr = 0.0, si = 0.0;
    for (std::int32_t k = a.row[i] - 1; k < a.row[i + 1] - 1; ++k) {
      const std::complex<double> xk = x[a.col[k] - 1];
      sr += a.val[k] * xk.real();
      si += a.val[k] * xk.imag();
    }
    y[i] = {sr, si};
  }
}

void MATMUL_TRANSPCSR_VECT(std::span<double> y, std::int32_t n, const csr_matrix& a, std::span<const double> x) {
  std::fill(y.begin(), y.begin() + n, 0.0);
  for (std::int32_t i = 0; i < n; ++i)
    for (std::int32_t k = a.row[i] - 1; k < a.row[i + 1] - 1; ++k) y[a.col[k] - 1] += a.val[k] * x[i];
}

void MATMUL_CSR_M_BRANK2(std::span<double> c, std::int32_t m, std::int32_t n, std::int32_t k, const csr_matrix& a,
                         std::span<const double> b) {
  const auto ldc = static_cast<std::int64_t>(m), ldb = static_cast<std::int64_t>(k);
  for (std::int32_t i = 0; i < m; ++i) {
    for (std::int32_t j = 0; j < n; ++j) c[i + j * ldc] = 0.0;
    for (std::int32_t p = a.row[i] - 1; p < a.row[i + 1] - 1; ++p) {
      const double v = a.val[p];
      const std::int64_t r = a.col[p] - 1;
      for (std::int32_t j = 0; j < n; ++j) c[i + j * ldc] += v * b[r + j * ldb];
    }
  }
}

void MATMUL_CSR_M_BRANK1(std::span<double> c, std::int32_t m, std::int32_t n, std::int32_t k, const csr_matrix& a,
                         std::span<const double> b) {
  MATMUL_CSR_M_BRANK2(c, m, n, k, a, b);
}

void MATMUL_DIAG_CSR(csr_matrix& b, std::span<const double> d, const csr_matrix& a, std::int32_t n) {
  b.row.assign(a.row.begin(), a.row.begin() + (static_cast<std::int64_t>(n) + 1));
  const std::int64_t e = std::max<std::int64_t>(static_cast<std::int64_t>(a.row[n]) - 1, 0);
  b.col.assign(a.col.begin(), a.col.begin() + e);
  b.val.assign(static_cast<std::size_t>(e), 0.0);
  for (std::int32_t i = 0; i < n; ++i)
    for (std::int32_t k = a.row[i] - 1; k < a.row[i + 1] - 1; ++k) b.val[k] = a.val[k] * d[i];
}

void CSR_PLUS_CSR(const csr_matrix& a, const csr_matrix& b, csr_matrix& c, std::int32_t n, std::int32_t ncol,
                  std::int64_t nnz_estimate) {
  const csr_matrix* terms[] = {&a, &b};
  sum_csr(terms, c, n, ncol, nnz_estimate);
}

void CSR_PLUS_CSR_PLUS_CSR(const csr_matrix& a, const csr_matrix& b, const csr_matrix& c, csr_matrix& d,
                           std::int32_t n, std::int32_t ncol, std::int64_t nnz_estimate) {
  const csr_matrix* terms[] = {&a, &b, &c};
  sum_csr(terms, d, n, ncol, nnz_estimate);
}

void MAT_CONV_CSR_TO_REAL_MATRIX(const csr_matrix& a, std::span<double> m, std::int32_t ldm, std::int32_t mcols,
                                 std::int32_t n) {
  std::fill(m.begin(), m.begin() + static_cast<std::int64_t>(ldm) * mcols, 0.0);
  for (std::int32_t i = 0; i < std::min(n, ldm); ++i)
    for (std::int32_t k = a.row[i] - 1; k < a.row[i + 1] - 1; ++k) {
      const std::int32_t j = a.col[k] - 1;
      if (j >= 0 && j < mcols) m[i + static_cast<std::int64_t>(j) * ldm] = a.val[k];  // stored, not added
    }
}

}  // namespace trelk
