#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>

#include <random>

#include "op_fixture.hpp"
#include "operators/glbl_bndry_matrix_assembly.hpp"

namespace trelk::test {

namespace {

std::string n_line(int N) { return "mesh_file m.msh\ngvar_n " + std::to_string(N) + "\n"; }

// p = exp(x/2) sin(y) + x y: -lap p = 0.75 exp(x/2) sin(y); grad p = (px, py).
const char* P_EXACT = "exp(x/2)*sin(y)+x*y";
const char* PX = "(0.5*exp(x/2)*sin(y)+y)";
const char* PY = "(exp(x/2)*cos(y)+x)";
double p_exact(double x, double y, double) { return std::exp(x / 2) * std::sin(y) + x * y; }
double p_source(double x, double y, double) { return 0.75 * std::exp(x / 2) * std::sin(y); }

// The pressure Poisson problem -lap p = f with the configured boundary data (sources and
// Neumann fluxes weighted by r in axisymmetric runs), solved through the condensed system:
// the largest nodal error, NaN when the preparation failed.
double poisson_error(const scratch_dir& dir, const std::string& cfg, const std::string& mesh, const field_fn& exact_fn,
                     const field_fn& source, bool axisymmetric) {
  const prepared_run r = prepare(dir, cfg, mesh, [&] { model_switches.isCylindrical = axisymmetric; });
  if (r.stopped) return std::nan("");
  const var_map& vm = var_numbering.p;
  const std::vector<double> exact = at_nodes(vm, exact_fn);
  std::vector<double> b = weighted_source(vm, source, axisymmetric);
  add_flux(b, nbc_p, bc_table.bc_fn_p, axisymmetric);
  std::vector<double> sol = prescribed(vm, elliptic_ops.nfree_vf[vf_at(VAR_P, 0)], exact);
  elliptic_solve(VAR_P, 0, vm, b, sol);
  return max_abs_diff(sol, exact);
}

}  // namespace

// The pressure Poisson problem on a curved quarter annulus, Dirichlet on the straight sides
// and Neumann on both arcs, solved through the condensed system: the error falls
// spectrally with N.
TEST(GlobalSystems, PoissonDirichletNeumannOnCurvedElementsConvergesSpectrally) {
  scratch_dir dir("poisson_curved");
  const std::string radial = std::string("(x*") + PX + "+y*" + PY + ")/sqrt(x^2+y^2)";
  expect_spectral("Poisson, curved quarter annulus", {4, 6, 8, 10, 12}, 0.05, 1e-9, [&](int N) {
    const std::string cfg = n_line(N) + "gvar_circular 0 0\nbtag 1 vel 1\nbtag 2 vel 1\nbtag 3 vel 1\nbtag 4 vel 1\n" +
                            "btag 1 p 1 '" + P_EXACT + "'\nbtag 3 p 1 '" + P_EXACT + "'\nbtag 2 p 2 '" + radial +
                            "'\nbtag 4 p 2 '-" + radial + "'\n";
    return poisson_error(dir, cfg, mesh_annulus(2, 3, 1.0, 2.0, 0.0, std::numbers::pi / 2, {1, 2, 3, 4}), p_exact,
                         p_source, false);
  });
}

// All-Neumann pressure on a distorted square: singular under every strategy. Strategies 1
// and 2 give solutions that differ by a constant and both converge to the exact solution
// up to that constant; the regularised matrices have the stated forms.
TEST(GlobalSystems, PureNeumannStrategiesDifferByAConstant) {
  scratch_dir dir("poisson_neumann");
  // -lap p = -2y for p = exp(x) sin(y) + x^2 y on the unit square.
  const auto exact_fn = [](double x, double y, double) { return std::exp(x) * std::sin(y) + x * x * y; };
  const auto source = [](double, double y, double) { return -2.0 * y; };
  const std::string cfg_bc =
      "btag 1 vel 1\nbtag 2 vel 1\nbtag 3 vel 1\nbtag 4 vel 1\n"
      "btag 1 p 2 '-(exp(x)+x^2)'\nbtag 2 p 2 'exp(1)*sin(y)+2*y'\n"
      "btag 3 p 2 'exp(x)*cos(1)+x^2'\nbtag 4 p 2 '-sin(y)'\n";
  const map2 distort = [](double u, double v) {
    const double s = 0.08 * std::sin(std::numbers::pi * u) * std::sin(std::numbers::pi * v);
    return std::array<double, 2>{u + s, v - s};
  };
  const std::string mesh = mesh_2d(3, 3, distort, {1, 2, 3, 4});
  double err_prev = 1.0;
  for (const int N : {5, 7, 9}) {
    std::vector<double> sol[3];
    std::vector<double> exact;
    for (const int strategy : {1, 2, 3}) {
      const prepared_run r = prepare(dir, n_line(N) + cfg_bc, mesh, [&] { run_settings.poisson_strategy = strategy; });
      ASSERT_FALSE(r.stopped) << r.output;
      const var_map& vm = var_numbering.p;
      const std::int32_t q = op_slot_of(VAR_P, 0), n = elliptic_ops.nfree_vf[vf_at(VAR_P, 0)];
      const csr_matrix& A = elliptic_ops.Ahh[qf_at(q, 0)].mat;
      EXPECT_TRUE(elliptic_ops.isSingular[qf_at(q, 0)]);
      EXPECT_EQ(op_slot_of(VAR_P, 0), op_slot_of(VAR_X, 0)) << "p shares the generic slot";
      EXPECT_TRUE(contains(r.output, "         Field 0: [ x p ], [ u v ]")) << r.output;
      if (strategy == 1) {
        // Full rows, each ending with the constraint column; the last row 0 ... 0 1 1.
        ASSERT_EQ(csr_rows(A), n + 1);
        EXPECT_TRUE(contains(r.output, "       Field x - Ahh matrix: rank " + std::to_string(n + 1)));
        EXPECT_TRUE(contains(r.output, "CHOLMOD bordered symm. struct. LU factorisation"));
        for (std::int32_t i = 1; i <= n; ++i) {
          EXPECT_EQ(A.col[uz(A.row[uz(i)] - 2)], n + 1);
          EXPECT_EQ(A.val[uz(A.row[uz(i)] - 2)], 1.0);
        }
        ASSERT_EQ(A.row[uz(n + 1)] - A.row[uz(n)], n + 1);
        EXPECT_EQ(A.val[uz(A.row[uz(n + 1)] - 2)], 1.0);
        EXPECT_EQ(A.val[uz(A.row[uz(n + 1)] - 3)], 1.0);
        EXPECT_EQ(A.val[uz(A.row[uz(n)] - 1)], 0.0);
        // The n x n block is symmetric and annihilates constants.
        std::vector<double> dense(uz(n) * uz(n), 0.0);
        for (std::int32_t i = 0; i < n; ++i)
          for (std::int32_t k = A.row[uz(i)] - 1; k < A.row[uz(i) + 1] - 1; ++k)
            if (A.col[uz(k)] <= n) dense[uz(i) + uz(n) * uz(A.col[uz(k)] - 1)] = A.val[uz(k)];
        double asym = 0.0, rowsum = 0.0, scale = 0.0;
        for (std::int32_t i = 0; i < n; ++i) {
          double s = 0.0;
          for (std::int32_t j = 0; j < n; ++j) {
            asym = std::max(asym, std::fabs(dense[uz(i) + uz(n) * uz(j)] - dense[uz(j) + uz(n) * uz(i)]));
            s += dense[uz(i) + uz(n) * uz(j)];
            scale = std::max(scale, std::fabs(dense[uz(i) + uz(n) * uz(j)]));
          }
          rowsum = std::max(rowsum, std::fabs(s));
        }
        EXPECT_LT(asym, 1e-12 * scale);
        EXPECT_LT(rowsum, 1e-12 * scale);
      } else if (strategy == 2) {
        ASSERT_EQ(csr_rows(A), n + 1);
        ASSERT_EQ(A.row[uz(n + 1)] - A.row[uz(n)], 1);
        EXPECT_EQ(A.col[uz(A.row[uz(n)] - 1)], n + 1);
        for (std::int32_t i = 1; i <= n; ++i) EXPECT_GE(A.col[uz(A.row[uz(i - 1)] - 1)], i) << "upper triangle";
      } else {
        ASSERT_EQ(csr_rows(A), n);
        EXPECT_TRUE(contains(r.output, "       Field x - Ahh matrix: rank " + std::to_string(n) + ","));
      }
      exact = at_nodes(vm, exact_fn);
      std::vector<double> b = weighted_source(vm, source, false);
      add_flux(b, nbc_p, bc_table.bc_fn_p, false);
      sol[strategy - 1].assign(exact.size(), 0.0);
      elliptic_solve(VAR_P, 0, vm, b, sol[strategy - 1]);
    }
    // The two bordered strategies solve the same consistent projection of the system.
    const double shift12 = sol[0][0] - sol[1][0];
    EXPECT_LT(max_abs_diff(sol[0], sol[1], shift12), 1e-10);
    const double shift = sol[0][0] - exact[0];
    const double err = max_abs_diff(sol[0], exact, shift);
    std::printf("     pure-Neumann Poisson, N = %d: error up to a constant %.3e, strategies 1-2 differ by %.6f\n", N,
                err, shift12);
    EXPECT_LT(err, err_prev * 0.05);
    err_prev = err;
  }
  EXPECT_LT(err_prev, 1e-7);
}

// Axisymmetric pressure Poisson (wavenumber 0) on a domain touching the axis, the source
// and the Neumann flux weighted by r.
TEST(GlobalSystems, AxisymmetricPoissonConvergesSpectrally) {
  scratch_dir dir("poisson_axi");
  // p = cos(x)(1 + r^2): lap p = cos(x)(3 - r^2), dp/dr = 2r cos(x).
  const auto exact_fn = [](double x, double r, double) { return std::cos(x) * (1 + r * r); };
  const auto source = [](double x, double r, double) { return -std::cos(x) * (3 - r * r); };
  expect_spectral("axisymmetric Poisson", {4, 6, 8, 10}, 0.05, 1e-8, [&](int N) {
    const std::string cfg = n_line(N) + "btag 1 vel 1\nbtag 2 vel 1\nbtag 3 vel 1\nbtag 4 vel 1\n" +
                            "btag 2 p 1 'cos(x)*(1+y^2)'\nbtag 4 p 1 'cos(x)*(1+y^2)'\nbtag 3 p 2 '2*y*cos(x)'\n";
    const map2 graded = [](double u, double v) { return std::array<double, 2>{2.0 * u, v * (0.6 + 0.4 * v)}; };
    return poisson_error(dir, cfg, mesh_2d(3, 2, graded, {1, 2, 3, 4}), exact_fn, source, true);
  });
}

// A three-dimensional Poisson problem on a box of hexahedra with Dirichlet values all round.
TEST(GlobalSystems, PoissonOnHexahedraConverges) {
  scratch_dir dir("poisson_3d");
  const auto exact_fn = [](double x, double y, double z) { return std::sin(x) * std::exp(y) * (1 + z * z); };
  const auto source = [](double x, double y, double z) { return -std::sin(x) * std::exp(y) * 2.0; };
  expect_spectral("Poisson on hexahedra", {3, 5, 7}, 0.1, 1e-6, [&](int N) {
    std::string cfg = n_line(N);
    for (int id = 1; id <= 6; ++id)
      cfg += "btag " + std::to_string(id) + " vel 1\nbtag " + std::to_string(id) + " p 1 'sin(x)*exp(y)*(1+z^2)'\n";
    return poisson_error(dir, cfg, mesh_box(2, 2, 1, {0, 1, 0, 1, 0, 0.5}, {1, 2, 3, 4, 5, 6}), exact_fn, source,
                         false);
  });
}

// A single element with Dirichlet velocity all round has no free velocity node; the generic
// Laplacian has no Dirichlet node. Their report lines, and the picture of the pressure system.
TEST(GlobalSystems, ReportLinesAndPictures) {
  scratch_dir dir("report");
  const prepared_run r =
      prepare(dir, n_line(4) + "btag 1 vel 1\nbtag 2 vel 1\nbtag 3 vel 1\nbtag 4 vel 1\nbtag 2 p 1\n",
              mesh_rect(1, 1, 0, 1, 0, 1, {1, 2, 3, 4}), [] { run_settings.isVismat = true; });
  ASSERT_FALSE(r.stopped) << r.output;
  EXPECT_TRUE(contains(r.output, "       Field u - no homogeneous modes: sparse Ahh and Ahd matrices have zero size.\n"
                                 "               - Schur compl. alloc. / assemb. / write took "))
      << r.output;
  EXPECT_TRUE(contains(r.output, "               - Ahd matrix: no Dirichlet modes - sparse matrix has zero size."));
  EXPECT_TRUE(contains(r.output, "       Proc 0: empty system (no unknowns) - nothing factorised."));
  EXPECT_TRUE(std::filesystem::exists(dir.path / "p_laplace_matrix_pre_fact_field_0000.tiff"));
  EXPECT_TRUE(std::filesystem::exists(dir.path / "x_laplace_matrix_pre_fact_field_0000.tiff"));
  EXPECT_FALSE(contains(r.output, "Working on fields"));
  EXPECT_FALSE(contains(r.output, "symmetry error"));
  // x: 12 boundary nodes, all free, singular: (12 + 1)^2 full storage under strategy 1.
  EXPECT_TRUE(contains(r.output, "       Field x - Ahh matrix: rank 13, "));
}

// The assembly of one pair from given Schur complements, against a dense assembly: upper
// triangle of the free block in A, the coupling to the prescribed nodes in D, contributions
// of several elements summed; from the least capacity, so that A grows on the way.
TEST(GlobalSystems, AssemblyEqualsDenseSumAndGrows) {
  scratch_dir dir("assembly");
  const map2 wavy = [](double u, double v) { return std::array<double, 2>{u + 0.05 * std::sin(6 * v), v}; };
  ASSERT_FALSE(prepare(dir, n_line(5) + "btag 1 vel 1\nbtag 2 vel 1\nbtag 3 vel 1\nbtag 4 vel 1\nbtag 2 p 1\n",
                       mesh_2d(6, 6, wavy, {1, 2, 3, 4}))
                   .stopped);
  const std::int32_t nbe = mesh_data.nbe, G = elliptic_ops.Ne_unique;
  std::mt19937 gen(11);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  std::vector<double> S(uz(nbe) * uz(nbe) * uz(G));
  for (std::int32_t g = 0; g < G; ++g)
    for (std::int32_t j = 0; j < nbe; ++j)
      for (std::int32_t i = 0; i <= j; ++i)
        S[uz(i + nbe * j + nbe * nbe * g)] = S[uz(j + nbe * i + nbe * nbe * g)] = d(gen);
  for (const char letter : {'u', 'p'}) {
    const var_map& vm = var_map_of(letter);
    const incidence_map& inc = letter == 'u' ? node_incidence.u : node_incidence.p;
    const std::int32_t n = vm.nfree, nd = vm.nbg - vm.nfree;
    csr_matrix A, D;
    INIT_CSR(A, n, 0);
    INIT_CSR(D, n, static_cast<std::int64_t>(n) * nd);
    double ta = 0, tb = 0, tc = 0;
    BUILD_GLBL_ELLIP_SCHUR_COMPL_SPARSE(A, D, S, n, elliptic_ops.e_unique_idx, inc.incid_count, inc.incid_elem,
                                        inc.incid_start, inc.incid_local, vm.gmap, false, ta, tb, tc);
    EXPECT_GT(csr_nnz(A), CSR_MIN_CAPACITY) << "grew";
    std::vector<double> dense_a(uz(n) * uz(n), 0.0), dense_d(uz(n) * uz(nd), 0.0);
    for (std::int32_t e = 0; e < mesh_data.Nelem; ++e) {
      const double* Sg = S.data() + uz(nbe * nbe) * uz(elliptic_ops.e_unique_idx[uz(e)] - 1);
      for (std::int32_t l = 0; l < nbe; ++l)
        for (std::int32_t j = 0; j < nbe; ++j) {
          const std::int32_t r = vm.gmap[uz(e * mesh_data.npe + l)], c = vm.gmap[uz(e * mesh_data.npe + j)];
          if (r > n) continue;
          if (c <= n)
            dense_a[uz(r - 1) + uz(n) * uz(c - 1)] += Sg[uz(l + nbe * j)];
          else
            dense_d[uz(r - 1) + uz(n) * uz(c - n - 1)] += Sg[uz(l + nbe * j)];
        }
    }
    double diff = 0.0;
    for (std::int32_t i = 0; i < n; ++i) {
      std::int32_t prev = 0;
      for (std::int32_t k = A.row[uz(i)] - 1; k < A.row[uz(i) + 1] - 1; ++k) {
        EXPECT_GT(A.col[uz(k)], prev) << "sorted, merged";
        EXPECT_GE(A.col[uz(k)], i + 1) << "upper triangle";
        prev = A.col[uz(k)];
        diff = std::max(diff, std::fabs(A.val[uz(k)] - dense_a[uz(i) + uz(n) * uz(A.col[uz(k)] - 1)]));
        dense_a[uz(i) + uz(n) * uz(A.col[uz(k)] - 1)] = 0.0;
      }
      for (std::int32_t k = D.row[uz(i)] - 1; k < D.row[uz(i) + 1] - 1; ++k) {
        diff = std::max(diff, std::fabs(D.val[uz(k)] - dense_d[uz(i) + uz(n) * uz(D.col[uz(k)] - 1)]));
        dense_d[uz(i) + uz(n) * uz(D.col[uz(k)] - 1)] = 0.0;
      }
      for (std::int32_t j = i; j < n; ++j) EXPECT_EQ(dense_a[uz(i) + uz(n) * uz(j)], 0.0) << "entry left out";
    }
    for (const double x : dense_d) EXPECT_EQ(x, 0.0);
    EXPECT_LT(diff, 1e-13) << letter;
  }
}

}  // namespace trelk::test
