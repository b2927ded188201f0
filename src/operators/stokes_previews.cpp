// Corner views of the operators of the steady Stokes solver: the inverse of the condensed
// generic Laplacian, the pressure Schur complement and the pressure mass matrix, printed at
// the end of the operator build in the steady Stokes mode.
#include <array>
#include <string>
#include <vector>

#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/format.hpp"
#include "base/msg_passing.hpp"
#include "mesh/mesh.hpp"
#include "mesh/numbering.hpp"
#include "operators/element.hpp"
#include "operators/elliptic_ops.hpp"
#include "operators/spatial_derivs.hpp"
#include "sparse/static_condensation.hpp"

namespace trelk {

namespace {


// V(i, j), i, j = 1..6: the top-left corner of a large matrix where i + j <= 6, the
// bottom-right where i + j >= 8.
using corner_view = std::array<std::array<double, 6>, 6>;

// The ten columns 1..5 and n-4..n, each given by column(c, z), stored into the view. On
// meshes with fewer than ten nodes the two sets overlap; columns and rows outside 1..n are
// left out.
template <typename F>
corner_view view_of_columns(std::int64_t n, F column) {
  corner_view V{};
  std::vector<double> z(uz(n));
  for (std::int64_t i = 1; i <= 5; ++i) {
    if (i > n) break;
    column(i, z);
    for (std::int64_t j = 1; j <= 6 - i; ++j)
      if (j <= n) V[uz(i - 1)][uz(j - 1)] = z[uz(j - 1)];
  }
  for (std::int64_t t = 0; t <= 4; ++t) {
    const std::int64_t c = n - 4 + t;
    if (c < 1) continue;
    column(c, z);
    for (std::int64_t j = 6 - t; j <= 6; ++j) {
      const std::int64_t row = n - 6 + j;
      if (row >= 1) V[uz(t + 1)][uz(j - 1)] = z[uz(row - 1)];
    }
  }
  return V;
}

void print_view(const corner_view& V, const std::string& title) {
  say("       Proc " + fmt_i(process_info.rank) + title);
  for (int i = 1; i <= 6; ++i) {
    std::string line = "         ";
    for (int j = 1; j <= 6; ++j) {
      if ((i == 1 && j == 6) || (i == 6 && j == 1))
        line += "            ";
      else if (i + j == 7)
        line += "  ......... ";
      else
        line += fmt_g(V[uz(i - 1)][uz(j - 1)], 12, 4);
    }
    say(line);
  }
}

}  // namespace

void GENERIC_LAPLACE_SOLVE(std::int32_t f, std::span<const double> rhs, std::span<double> y) {
  const elliptic_ops_t& eo = elliptic_ops;
  const mesh_data_t& md = mesh_data;
  const var_map& vx = var_numbering.x;
  const std::int32_t q = op_slot_of(VAR_X, f);
  const std::size_t at = qf_at(q, f);
  std::fill(y.begin(), y.end(), 0.0);
  STAT_COND_REAL(rhs, y, vx.nbg, eo.ndir_vf[vf_at(VAR_X, f)], eo.nfree_vf[vf_at(VAR_X, f)], md.nbe, md.ninner,
                 eo.Ahh[at], eo.Ahd[at].csr, inner_fact_of(q, f), inner_coupling_of(q, f), elem_op_aux_of(f), vx.bmap,
                 eo.Ne_unique, eo.e_unique_ptr, eo.e_unique_list, eo.Ne_unique_max);
}

void STEADY_STOKES_OPERATOR_PREVIEWS() {
  const elliptic_ops_t& eo = elliptic_ops;
  const mesh_data_t& md = mesh_data;
  const var_map& vx = var_numbering.x;
  const incidence_map& inc = node_incidence.x;
  const std::int64_t n = vx.Nglobal;
  const auto npe = uz(md.npe);
  if (process_info.rank == 0)
    say("     Building and factorising steady-state generic Laplacian global Schur complement matrices...");
  std::vector<double> g(uz(n)), gx(uz(n)), gy(uz(n)), yx(uz(n)), yy(uz(n)), el(npe), dx(npe), dy(npe);
  for (std::int32_t f = eo.first_field; f <= eo.last_field; ++f) {
    print_view(view_of_columns(n, [&](std::int64_t c, std::vector<double>& z) {
                 std::fill(g.begin(), g.end(), 0.0);
                 g[uz(c - 1)] = 1.0;
                 GENERIC_LAPLACE_SOLVE(f, g, z);
               }),
               ", inverse of generic global Laplacian:");

    // S_0 e_c = D A^-1 B^T e_c: the weak gradient of the pressure unit vector (column c of
    // B_x^T, B_y^T with B(c, J) the quadrature of phi_c dphi_J/dx), the inverse Laplacian,
    // and the mass-weighted divergence.
    print_view(view_of_columns(n, [&](std::int64_t c, std::vector<double>& z) {
                 std::fill(gx.begin(), gx.end(), 0.0);
                 std::fill(gy.begin(), gy.end(), 0.0);
                 const auto add_pair = [&](std::int32_t e, std::int32_t l) {
                   const std::int64_t off = static_cast<std::int64_t>(e - 1) * md.npe;
                   const double m = eo.elem_mass[uz(off + l - 1)];
                   const auto add_row = [&](const csr_matrix& D, std::vector<double>& out) {
                     for (std::int32_t k = D.row[uz(l - 1)]; k < D.row[uz(l)]; ++k) {
                       const std::int32_t j = D.col[uz(k - 1)];
                       out[uz(vx.gmap[uz(off + j - 1)] - 1)] += m * D.val[uz(k - 1)];
                     }
                   };
                   add_row(deriv_ops.dx_csr[uz(e - 1)], gx);
                   add_row(deriv_ops.dy_csr[uz(e - 1)], gy);
                 };
                 if (c <= vx.nbg) {
                   const std::int64_t s = inc.incid_start[uz(c - 1)];
                   for (std::int64_t p = s; p < s + inc.incid_count[uz(c - 1)]; ++p)
                     add_pair(inc.incid_elem[uz(p - 1)], inc.incid_local[uz(p - 1)]);
                 } else {
                   const std::int64_t k = c - vx.nbg - 1;
                   add_pair(static_cast<std::int32_t>(k / md.ninner) + 1, md.nbe + static_cast<std::int32_t>(k % md.ninner) + 1);
                 }
                 GENERIC_LAPLACE_SOLVE(f, gx, yx);
                 GENERIC_LAPLACE_SOLVE(f, gy, yy);
                 std::fill(z.begin(), z.end(), 0.0);
                 for (std::int32_t e = 1; e <= md.Nelem; ++e) {
                   const std::size_t off = uz(static_cast<std::int64_t>(e - 1) * md.npe);
                   for (std::size_t k = 0; k < npe; ++k) el[k] = yx[uz(vx.gmap[off + k] - 1)];
                   DDX_REAL(dx, e, el);
                   for (std::size_t k = 0; k < npe; ++k) el[k] = yy[uz(vx.gmap[off + k] - 1)];
                   DDY_REAL(dy, e, el);
                   for (std::size_t k = 0; k < npe; ++k) z[uz(vx.gmap[off + k] - 1)] += (dx[k] + dy[k]) * eo.elem_mass[off + k];
                 }
               }),
               ", global [S_0] matrix:");

    corner_view M{};
    const std::vector<double>& mp = eo.glob_mass_p;
    const auto np = static_cast<std::int64_t>(mp.size());
    for (std::int64_t i = 1; i <= 3 && i <= np; ++i) M[uz(i - 1)][uz(i - 1)] = mp[uz(i - 1)];
    for (std::int64_t i = 4; i <= 6; ++i)
      if (np - 6 + i >= 1) M[uz(i - 1)][uz(i - 1)] = mp[uz(np - 6 + i - 1)];
    print_view(M, ", global pressure mass matrix [M]:");
  }
}

}  // namespace trelk
