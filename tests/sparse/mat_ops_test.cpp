#include "sparse/mat_ops.hpp"

#include <gtest/gtest.h>

#include <complex>
#include <random>
#include <string>
#include <vector>

#include "base/msg_passing.hpp"
#include "support/harness.hpp"

namespace trelk {
namespace {

using ivec = std::vector<std::int32_t>;
using dvec = std::vector<double>;
using zvec = std::vector<std::complex<double>>;

// A matrix from dense rows, storing only the listed non-zeros (explicit zeros are dropped).
csr_matrix from_dense(const std::vector<dvec>& rows, std::int64_t estimate = -1) {
  csr_matrix a;
  INIT_CSR(a, static_cast<std::int32_t>(rows.size()), estimate);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    ivec c;
    dvec v;
    for (std::size_t j = 0; j < rows[i].size(); ++j)
      if (rows[i][j] != 0.0) {
        c.push_back(static_cast<std::int32_t>(j) + 1);
        v.push_back(rows[i][j]);
      }
    SET_ROW_CSR(a, static_cast<std::int32_t>(i) + 1, c, v);
  }
  return a;
}

// Row i (one-based) as (column, value) pairs in stored order.
std::vector<std::pair<std::int32_t, double>> row_of(const csr_matrix& a, std::int32_t i) {
  std::vector<std::pair<std::int32_t, double>> r;
  for (std::int32_t k = a.row[i - 1] - 1; k < a.row[i] - 1; ++k) r.emplace_back(a.col[k], a.val[k]);
  return r;
}

std::vector<dvec> random_dense(std::mt19937& gen, int m, int n, double density) {
  std::uniform_real_distribution<double> u(-1.0, 1.0), p(0.0, 1.0);
  std::vector<dvec> d(static_cast<std::size_t>(m), dvec(static_cast<std::size_t>(n), 0.0));
  for (auto& r : d)
    for (double& x : r)
      if (p(gen) < density) x = u(gen);
  return d;
}

TEST(CsrStorage, CapacityRules) {
  struct cap_case {
    std::int64_t estimate;
    std::int64_t capacity;
  };
  for (const cap_case c : {cap_case{-1, 1023}, {1023, 1023}, {1024, 1024}, {5000, 5000}, {0, 1023}, {-40, 1023}}) {
    csr_matrix a;
    INIT_CSR(a, 5, c.estimate);
    EXPECT_EQ(a.row, ivec(6, 1));
    EXPECT_EQ(csr_nnz(a), 0);
    EXPECT_EQ(csr_capacity(a), c.capacity) << "estimate " << c.estimate;
    EXPECT_EQ(a.col.size(), a.val.size());
  }
  // A full matrix grows one entry early, by at least 1023.
  csr_matrix a;
  INIT_CSR(a, 2);
  SET_ROW_CSR(a, 1, ivec(1022, 1), dvec(1022, 0.5));
  EXPECT_EQ(csr_capacity(a), 1023);
  const ivec one{2};
  const dvec val{7.0};
  SET_ROW_CSR(a, 2, one, val);
  EXPECT_EQ(csr_capacity(a), 2046);
  EXPECT_EQ(csr_nnz(a), 1023);
  EXPECT_EQ(a.val[1022], 7.0);
  EXPECT_EQ(a.val[5], 0.5);
  // A shortfall beyond 1023 grows by exactly the shortfall.
  csr_matrix b;
  INIT_CSR(b, 1);
  SET_ROW_CSR(b, 1, ivec(1022 + 5000, 3), dvec(6022, 1.0));
  EXPECT_EQ(csr_capacity(b), 1023 + 5000);
}

TEST(CsrStorage, RowsAreSetReplacedAndRemoved) {
  csr_matrix a;
  INIT_CSR(a, 3);
  SET_ROW_CSR(a, 2, ivec{3, 1}, dvec{30, 10});
  EXPECT_EQ(a.row, (ivec{1, 1, 3, 3}));
  EXPECT_EQ(a.col[0], 3);
  EXPECT_EQ(a.col[1], 1);
  EXPECT_EQ(csr_nnz(a), 2);
  SET_ROW_CSR(a, 1, ivec{2}, dvec{5});
  SET_ROW_CSR(a, 3, ivec{1, 2, 3}, dvec{1, 2, 3});
  SET_ROW_CSR(a, 2, ivec{}, dvec{});
  EXPECT_EQ(a.row, (ivec{1, 2, 2, 5}));
  EXPECT_EQ(row_of(a, 3), (std::vector<std::pair<std::int32_t, double>>{{1, 1.0}, {2, 2.0}, {3, 3.0}}));
  EXPECT_EQ(csr_capacity(a), 1023);
}

TEST(CsrStorage, RandomRowEditsMatchADenseModelAlsoWhenTrimmed) {
  // Rows set in random order with random lengths, trimmed now and then: a row that shrinks
  // in a trimmed matrix must not read beyond the last entry (checked by the sanitizers).
  std::mt19937 gen(7);
  const int n = 40, ncol = 30;
  std::uniform_int_distribution<int> row_pick(1, n), len_pick(0, 12), col_pick(1, ncol);
  std::vector<std::vector<std::pair<std::int32_t, double>>> model(n);
  csr_matrix a;
  INIT_CSR(a, n);
  for (int step = 0; step < 3000; ++step) {
    const int i = row_pick(gen), m = len_pick(gen);
    ivec c(static_cast<std::size_t>(m));
    dvec v(static_cast<std::size_t>(m));
    model[i - 1].clear();
    for (int k = 0; k < m; ++k) {
      c[k] = col_pick(gen);
      v[k] = step + 0.001 * k;
      model[i - 1].emplace_back(c[k], v[k]);
    }
    SET_ROW_CSR(a, i, c, v);
    if (step % 97 == 0) TRIM_CSR(a);
    if (step % 89 == 0) REALLOCATE_CSR(a);
  }
  for (int i = 1; i <= n; ++i) ASSERT_EQ(row_of(a, i), model[i - 1]) << "row " << i;
  ASSERT_GE(csr_capacity(a), csr_nnz(a));
}

TEST(CsrStorage, ReallocateTrimAndFlush) {
  csr_matrix a;
  INIT_CSR(a, 3);
  SET_ROW_CSR(a, 1, ivec{1, 2, 3}, dvec{1, 2, 3});
  SET_ROW_CSR(a, 3, ivec{1, 2, 3, 1}, dvec{4, 5, 6, 7});
  const dvec vals(a.val.begin(), a.val.begin() + 7);
  REALLOCATE_CSR(a);
  EXPECT_EQ(a.val, vals);
  EXPECT_EQ(a.col.size(), 7u);
  REALLOCATE_CSR(a, 10);  // from a capacity of 7
  EXPECT_EQ(csr_capacity(a), 17);
  csr_matrix b;
  INIT_CSR(b, 3);
  SET_ROW_CSR(b, 1, ivec{1, 2, 3, 1, 2, 3, 1}, dvec(7, 9.0));
  REALLOCATE_CSR(b, 10);
  EXPECT_EQ(csr_capacity(b), 1033);
  for (std::size_t k = 7; k < 1033; ++k) ASSERT_EQ(b.val[k], 0.0);
  for (std::size_t k = 7; k < 1033; ++k) ASSERT_EQ(b.col[k], 0);
  TRIM_CSR(b);
  EXPECT_EQ(b.val.size(), 7u);
  EXPECT_EQ(b.col.size(), 7u);

  csr_matrix e;
  INIT_CSR(e, 4);
  TRIM_CSR(e);
  EXPECT_EQ(e.val.size(), 0u);
  EXPECT_EQ(e.col.size(), 0u);
  EXPECT_EQ(e.row, ivec(5, 1));

  csr_matrix fresh;
  FLUSH_CSR(fresh);
  EXPECT_TRUE(fresh.row.empty() && fresh.col.empty() && fresh.val.empty());
  FLUSH_CSR(a);
  EXPECT_TRUE(a.row.empty() && a.col.empty() && a.val.empty());
  INIT_CSR(a, 2);
  EXPECT_EQ(a.row, ivec(3, 1));
  EXPECT_EQ(csr_capacity(a), 1023);
}

TEST(CsrStorage, TrimStopsOnAnInconsistentMatrix) {
  // row claims 5 entries, val holds 3 (col 9): the size message for val.
  csr_matrix a;
  a.row = {1, 3, 6};
  a.val = dvec(3, 1.0);
  a.col = ivec(9, 1);
  test::stdout_capture cap;
  EXPECT_THROW(TRIM_CSR(a), trelk_stopped);
  std::string out = cap.take();
  EXPECT_NE(out.find("         ***** Please contact the developer: Error in \"trim_csr()\" routine.\n"
                     "         ***** Matrix has 2 rows.\n"
                     "         ***** Size of CSR A%val array = 3, smaller than the number of non-zeroes = 5\n\n"),
            std::string::npos)
      << out;
  // val long enough, col short: the message names col.
  a.val = dvec(9, 1.0);
  a.col = ivec(2, 1);
  test::stdout_capture cap2;
  EXPECT_THROW(TRIM_CSR(a), trelk_stopped);
  out = cap2.take();
  EXPECT_NE(out.find("         ***** Size of CSR A%col array = 2, smaller than the number of non-zeroes = 5\n"),
            std::string::npos)
      << out;
  // A negative count.
  a.row = {1, 0};
  test::stdout_capture cap3;
  EXPECT_THROW(TRIM_CSR(a), trelk_stopped);
  out = cap3.take();
  EXPECT_NE(out.find("         ***** Please contact the developer - the \"trim_csr()\" routine encountered a CSR "
                     "matrix reporting an illegal negative number of non-zeroes.\n\n"),
            std::string::npos)
      << out;
}

TEST(CsrProducts, SmallCases) {
  // Diagonal with an empty row.
  csr_matrix d;
  INIT_CSR(d, 3);
  SET_ROW_CSR(d, 1, ivec{1}, dvec{2});
  SET_ROW_CSR(d, 3, ivec{3}, dvec{5});
  dvec y(3, -1.0);
  MATMUL_CSR_VECT_R(y, 3, 3, d, dvec{1, 2, 3});
  EXPECT_EQ(y, (dvec{2, 0, 15}));
  // More columns than rows: row sums; the column count passed is not read.
  const csr_matrix r = from_dense({{1, 2, 3}, {4, 0, 6}});
  dvec y2(2);
  MATMUL_CSR_VECT_R(y2, 2, 0, r, dvec{1, 1, 1});
  EXPECT_EQ(y2, (dvec{6, 10}));
  const csr_matrix z = from_dense({{1, 1}, {0, 2}});
  zvec yz(2);
  MATMUL_CSR_VECT_Z(yz, 2, 2, z, zvec{{1, 2}, {3, -1}});
  EXPECT_EQ(yz, (zvec{{4, 1}, {6, -2}}));
  const csr_matrix t = from_dense({{1, 2}, {0, 3}});
  dvec yt(2, 9.0);
  MATMUL_TRANSPCSR_VECT(yt, 2, t, dvec{1, 1});
  EXPECT_EQ(yt, (dvec{1, 5}));
}

TEST(CsrProducts, AgreeWithDenseArithmetic) {
  std::mt19937 gen(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (const auto& [m, k] : {std::pair{7, 11}, std::pair{12, 12}, std::pair{20, 3}}) {
    const auto dense = random_dense(gen, m, k, 0.3);
    const csr_matrix a = from_dense(dense);
    const int nb = 3;
    dvec b(static_cast<std::size_t>(k) * nb);
    for (double& x : b) x = u(gen);
    zvec xz(static_cast<std::size_t>(k));
    for (auto& x : xz) x = {u(gen), u(gen)};
    dvec c(static_cast<std::size_t>(m) * nb, 99.0);
    MATMUL_CSR_M_BRANK2(c, m, nb, k, a, b);
    zvec yz(static_cast<std::size_t>(m));
    MATMUL_CSR_VECT_Z(yz, m, k, a, xz);
    for (int col = 0; col < nb; ++col) {
      dvec yc(static_cast<std::size_t>(m));
      MATMUL_CSR_VECT_R(yc, m, k, a, std::span<const double>(b.data() + col * k, static_cast<std::size_t>(k)));
      for (int i = 0; i < m; ++i) {
        double ref = 0.0;
        for (int j = 0; j < k; ++j) ref += dense[i][j] * b[j + col * k];
        EXPECT_NEAR(yc[i], ref, 1e-14);
        EXPECT_EQ(c[i + col * m], yc[i]);  // the block product is the column products, bit for bit
      }
    }
    dvec cb1(c.size());
    MATMUL_CSR_M_BRANK1(cb1, m, nb, k, a, b);
    EXPECT_EQ(cb1, c);
    for (int i = 0; i < m; ++i) {
      std::complex<double> ref = 0.0;
      for (int j = 0; j < k; ++j) ref += dense[i][j] * xz[j];
      EXPECT_NEAR(std::abs(yz[i] - ref), 0.0, 1e-14);
    }
    if (m == k) {
      dvec x(static_cast<std::size_t>(m)), yt(static_cast<std::size_t>(m));
      for (double& v : x) v = u(gen);
      MATMUL_TRANSPCSR_VECT(yt, m, a, x);
      for (int j = 0; j < m; ++j) {
        double ref = 0.0;
        for (int i = 0; i < m; ++i) ref += dense[i][j] * x[i];
        EXPECT_NEAR(yt[j], ref, 1e-14);
      }
    }
  }
}

TEST(CsrSums, KeepTheUnionOfColumnsAscending) {
  const csr_matrix a = from_dense({{1, 0}, {0, 2}});
  const csr_matrix b = from_dense({{0, 3}, {0, -2}});
  csr_matrix c;
  CSR_PLUS_CSR(a, b, c, 2, 2, 10);
  EXPECT_EQ(csr_capacity(c), 1023);
  EXPECT_EQ(row_of(c, 1), (std::vector<std::pair<std::int32_t, double>>{{1, 1.0}, {2, 3.0}}));
  EXPECT_EQ(row_of(c, 2), (std::vector<std::pair<std::int32_t, double>>{{2, 0.0}}));  // cancelled, kept
  // Columns out of order, an explicit zero, and a row empty in every operand.
  csr_matrix p, q;
  INIT_CSR(p, 3);
  INIT_CSR(q, 3);
  SET_ROW_CSR(p, 1, ivec{3, 1}, dvec{3, 1});
  SET_ROW_CSR(q, 3, ivec{2}, dvec{0.0});
  csr_matrix s;
  CSR_PLUS_CSR(p, q, s, 3, 3, 0);
  EXPECT_EQ(row_of(s, 1), (std::vector<std::pair<std::int32_t, double>>{{1, 1.0}, {3, 3.0}}));
  EXPECT_TRUE(row_of(s, 2).empty());
  EXPECT_EQ(row_of(s, 3), (std::vector<std::pair<std::int32_t, double>>{{2, 0.0}}));

  // Three random terms against dense arithmetic.
  std::mt19937 gen(3);
  const int n = 25, ncol = 17;
  const auto da = random_dense(gen, n, ncol, 0.3), db = random_dense(gen, n, ncol, 0.3),
             dc = random_dense(gen, n, ncol, 0.3);
  csr_matrix d;
  CSR_PLUS_CSR_PLUS_CSR(from_dense(da), from_dense(db), from_dense(dc), d, n, ncol, 3 * n);
  dvec dense(static_cast<std::size_t>(n) * ncol);
  MAT_CONV_CSR_TO_REAL_MATRIX(d, dense, n, ncol, n);
  for (int i = 0; i < n; ++i) {
    std::int32_t last = 0;
    for (const auto& [col, v] : row_of(d, i + 1)) {
      EXPECT_GT(col, last);
      last = col;
    }
    for (int j = 0; j < ncol; ++j) EXPECT_EQ(dense[i + j * n], da[i][j] + db[i][j] + dc[i][j]);
  }
}

TEST(CsrSums, RowScalingAndDenseConversion) {
  csr_matrix a = from_dense({{1, 2}, {3, 4}});
  const dvec keep(a.val.begin(), a.val.begin() + 4);
  csr_matrix b;
  MATMUL_DIAG_CSR(b, dvec{2, 0}, a, 2);
  EXPECT_EQ(b.row, a.row);
  EXPECT_EQ(b.val, (dvec{2, 4, 0, 0}));  // row 2 keeps its entries, now zero
  EXPECT_EQ(b.col, (ivec{1, 2, 1, 2}));  // exactly the entries in use, though a has spare room
  EXPECT_EQ(dvec(a.val.begin(), a.val.begin() + 4), keep);
  // Into a larger dense array: everything no entry names is zero.
  dvec m(4 * 3, -5.0);
  MAT_CONV_CSR_TO_REAL_MATRIX(a, m, 4, 3, 2);
  EXPECT_EQ(m, (dvec{1, 3, 0, 0, 2, 4, 0, 0, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace trelk
