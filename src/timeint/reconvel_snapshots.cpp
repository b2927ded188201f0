#include "timeint/reconvel_snapshots.hpp"

#include <algorithm>
#include <cmath>

#include "base/conventions.hpp"
#include "numerics/interpolation.hpp"

namespace trelk {

reconvel_snapshots_t reconvel_snapshots;

namespace {


// Work storage of the evaluation, grown to the largest series met.
struct recon_work_t {
  std::vector<std::complex<double>> acc;
  std::vector<double> identity, weights;
};
recon_work_t recon_work;

}  // namespace

void RECON_INTERP(std::int32_t n, double tau, std::span<double> out, std::span<const double> data,
                  std::span<const std::complex<double>> coef) {
  const reconvel_snapshots_t& rs = reconvel_snapshots;
  const std::int32_t M = rs.recon_nsnap;
  if (n < 1 || M < 1) return;
  const std::size_t rows = uz(n);
  switch (rs.recon_method) {
    case 0: {
      // Real part of the sum of the Fourier columns at the time tau.
      const std::size_t ncol = std::min(uz(M / 2 + 1), rs.recon_wavenumbers.size());
      if (coef.size() < rows * ncol) return;
      std::vector<std::complex<double>>& acc = recon_work.acc;
      if (acc.size() < rows) acc.resize(rows);
      std::fill(acc.begin(), acc.begin() + static_cast<std::ptrdiff_t>(rows), std::complex<double>(0.0, 0.0));
      for (std::size_t k = 0; k < ncol; ++k) {
        const double s = rs.recon_wavenumbers[k] * tau;
        const std::complex<double> z(std::cos(s), std::sin(s));
        const std::complex<double>* c = coef.data() + k * rows;
        for (std::size_t j = 0; j < rows; ++j) acc[j] += z * c[j];
      }
      for (std::size_t j = 0; j < rows; ++j) out[j] = acc[j].real();
      return;
    }
    case 1: {
      // Lagrange weights of the snapshot times at tau, from the identity as M data sets.
      const std::size_t m = uz(M);
      if (data.size() < rows * m || rs.recon_times.size() < m) return;
      std::vector<double>& id = recon_work.identity;
      std::vector<double>& w = recon_work.weights;
      id.assign(m * m, 0.0);
      for (std::size_t j = 0; j < m; ++j) id[j + m * j] = 1.0;
      w.assign(m, 0.0);
      POLINT_MULTIPLE_DATA_SETS(w, std::span<const double>(rs.recon_times.data(), m), id, tau);
      std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(rows), 0.0);
      for (std::size_t j = 0; j < m; ++j) {
        const double* d = data.data() + j * rows;
        for (std::size_t i = 0; i < rows; ++i) out[i] += w[j] * d[i];
      }
      return;
    }
    case 2:
      if (data.size() < rows * uz(M) || rs.recon_times.size() < uz(M)) return;
      AKIMA_MULTIPLE_DATA_SETS(out, M, n, std::span<const double>(rs.recon_times.data(), uz(M)), data, tau);
      return;
    default: return;
  }
}

}  // namespace trelk
