#include "sparse/dzblas.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <vector>

#include "base/blas_lapack.hpp"

namespace trelk {

namespace {

// Split operand and product, grown to the largest call and then reused.
struct dzblas_work_t {
  std::vector<double> split, product;
};
dzblas_work_t dzblas_work;

double* grown(std::vector<double>& v, std::size_t n) {
  if (v.size() < n) v.resize(n);
  return v.data();
}

// op(A) S into P (rows x 2 cols: real parts, then imaginary parts), then
// C(i, c) = alpha (P(i, c) + i P(i, cols + c)) + beta C(i, c).
void real_times_split(char transa, int rows, int cols, int inner, const double* a, int lda, std::complex<double> alpha,
                      std::complex<double> beta, std::complex<double>* c, std::int64_t c_row_stride,
                      std::int64_t c_col_stride) {
  const double* s = dzblas_work.split.data();
  double* p = grown(dzblas_work.product, static_cast<std::size_t>(rows) * 2 * cols);
  const char ta = transa == 'N' ? 'N' : 'T';
  const int n2 = 2 * cols, lds = std::max(inner, 1), ldp = std::max(rows, 1);
  const double one = 1.0, zero = 0.0;
  dgemm_(&ta, "N", &rows, &n2, &inner, &one, a, &lda, s, &lds, &zero, p, &ldp, 1, 1);
  for (int j = 0; j < cols; ++j)
    for (int i = 0; i < rows; ++i) {
      const std::complex<double> v(p[i + static_cast<std::int64_t>(j) * ldp],
                                   p[i + static_cast<std::int64_t>(cols + j) * ldp]);
      std::complex<double>& out = c[i * c_row_stride + j * c_col_stride];
      out = beta == 0.0 ? alpha * v : alpha * v + beta * out;
    }
}

}  // namespace

void DZGEMM(char transa, char transb, int m, int n, int k, std::complex<double> alpha, const double* a, int lda,
            const std::complex<double>* b, int ldb, std::complex<double> beta, std::complex<double>* c, int ldc) {
  if (m <= 0 || n <= 0) return;
  transa = static_cast<char>(std::toupper(static_cast<unsigned char>(transa)));
  transb = static_cast<char>(std::toupper(static_cast<unsigned char>(transb)));
  const std::int64_t ks = std::max(k, 1);
  double* s = grown(dzblas_work.split, static_cast<std::size_t>(ks) * 2 * n);
  const double sign = transb == 'C' ? -1.0 : 1.0;
  for (int j = 0; j < n; ++j)
    for (int l = 0; l < k; ++l) {
      const std::complex<double> v = transb == 'N' ? b[l + static_cast<std::int64_t>(j) * ldb]
                                                   : b[j + static_cast<std::int64_t>(l) * ldb];
      s[l + j * ks] = v.real();
      s[l + (n + j) * ks] = sign * v.imag();
    }
  real_times_split(transa, m, n, k, a, lda, alpha, beta, c, 1, ldc);
}

void DZGEMV(char trans, int m, int n, std::complex<double> alpha, const double* a, int lda,
            const std::complex<double>* x, int incx, std::complex<double> beta, std::complex<double>* y, int incy) {
  if (m <= 0 || n <= 0) return;
  trans = static_cast<char>(std::toupper(static_cast<unsigned char>(trans)));
  const int len_x = trans == 'N' ? n : m, len_y = trans == 'N' ? m : n;
  double* s = grown(dzblas_work.split, 2 * static_cast<std::size_t>(len_x));
  for (int l = 0; l < len_x; ++l) {
    s[l] = x[static_cast<std::int64_t>(l) * incx].real();
    s[len_x + l] = x[static_cast<std::int64_t>(l) * incx].imag();
  }
  real_times_split(trans, len_y, 1, len_x, a, lda, alpha, beta, y, incy, 0);
}

}  // namespace trelk
