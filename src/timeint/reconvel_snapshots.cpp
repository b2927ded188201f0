#include "timeint/reconvel_snapshots.hpp"

#include <algorithm>
#include <cmath>

#include "base/conventions.hpp"
#include "mesh/flow_fields.hpp"
#include "mesh/numbering.hpp"
#include "numerics/interpolation.hpp"

namespace trelk {

reconvel_snapshots_t reconvel_snapshots;

namespace {

// Nodes summed together over all columns: the block of out and the block of each column pass
// through the cache once, so every coefficient or snapshot value is read from memory once.
constexpr std::size_t node_block = 4096;

// Work storage of the evaluation, grown to the largest series met.
struct recon_work_t {
  std::vector<double> zr, zi;  // cos and sin of omega_k tau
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
  double* o = out.data();
  switch (rs.recon_method) {
    case 0: {
      // out = Re sum_k e^{i omega_k tau} c_k = sum_k (cos(omega_k tau) Re c_k - sin(omega_k tau) Im c_k).
      const std::size_t ncol = std::min(uz(M / 2 + 1), rs.recon_wavenumbers.size());
      if (coef.size() < rows * ncol) return;
      std::vector<double>&zr = recon_work.zr, &zi = recon_work.zi;
      zr.resize(ncol);
      zi.resize(ncol);
      for (std::size_t k = 0; k < ncol; ++k) {
        const double s = rs.recon_wavenumbers[k] * tau;
        zr[k] = std::cos(s);
        zi[k] = std::sin(s);
      }
      // The real and imaginary parts of coefficient j of column k at 2 (j + k rows) and next to it.
      const double* c = reinterpret_cast<const double*>(coef.data());
      for (std::size_t j0 = 0; j0 < rows; j0 += node_block) {
        const std::size_t j1 = std::min(rows, j0 + node_block);
        std::fill(o + j0, o + j1, 0.0);
        for (std::size_t k = 0; k < ncol; ++k) {
          const double a = zr[k], b = zi[k];
          const double* ck = c + 2 * k * rows;
          for (std::size_t j = j0; j < j1; ++j) o[j] += a * ck[2 * j] - b * ck[2 * j + 1];
        }
      }
      return;
    }
    case 1: {
      // Lagrange weights of the snapshot times at tau, from the identity as M data sets;
      // out = sum_j w_j snapshot_j.
      const std::size_t m = uz(M);
      if (data.size() < rows * m || rs.recon_times.size() < m) return;
      std::vector<double>& id = recon_work.identity;
      std::vector<double>& w = recon_work.weights;
      id.assign(m * m, 0.0);
      for (std::size_t j = 0; j < m; ++j) id[j + m * j] = 1.0;
      w.assign(m, 0.0);
      POLINT_MULTIPLE_DATA_SETS(w, std::span<const double>(rs.recon_times.data(), m), id, tau);
      const double* d = data.data();
      for (std::size_t i0 = 0; i0 < rows; i0 += node_block) {
        const std::size_t i1 = std::min(rows, i0 + node_block);
        std::fill(o + i0, o + i1, 0.0);
        for (std::size_t j = 0; j < m; ++j) {
          const double wj = w[j];
          const double* dj = d + j * rows;
          for (std::size_t i = i0; i < i1; ++i) o[i] += wj * dj[i];
        }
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

void RECON_BASE_LEVEL(std::size_t level, double tau, bool velocity, bool scalar, bool pressure) {
  const reconvel_snapshots_t& rs = reconvel_snapshots;
  const var_numbering_t& vn = var_numbering;
  flow_fields_t& f = flow_fields;
  // A variable without a series keeps its values: there is nothing to evaluate it from.
  const auto recon = [&](bool has, const var_map& vm, std::vector<double>& out, const std::vector<double>& snap,
                         const std::vector<std::complex<double>>& coef) {
    if (has && vm.Nglobal > 0 && out.size() >= uz(vm.Nglobal)) RECON_INTERP(vm.Nglobal, tau, out, snap, coef);
  };
  if (velocity) {
    recon(rs.recon_has_u, vn.u, f.u[level], rs.snap_u, rs.coef_u);
    recon(rs.recon_has_v, vn.v, f.v[level], rs.snap_v, rs.coef_v);
    recon(rs.recon_has_w, vn.w, f.w[level], rs.snap_w, rs.coef_w);
  }
  if (pressure) recon(rs.recon_has_p, vn.p, f.p, rs.snap_p, rs.coef_p);
  if (scalar) recon(rs.recon_has_s, vn.s, f.s[level], rs.snap_s, rs.coef_s);
}

}  // namespace trelk
