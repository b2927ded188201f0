#include "operators/streamfunction.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/run_outcome.hpp"
#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"
#include "mesh/neumann_bc_set.hpp"
#include "mesh/numbering.hpp"
#include "operators/elliptic_ops.hpp"
#include "operators/spatial_derivs.hpp"
#include "sparse/static_condensation.hpp"
#include "state/run_settings.hpp"

namespace trelk {

namespace {


// The generic operator of field 0 exists when the last build covered the base flow.
bool base_operator_built() {
  const elliptic_ops_t& eo = elliptic_ops;
  if (eo.first_field != 0 || eo.last_field < 0 || eo.op_slot_x.empty()) return false;
  const std::int32_t q = op_slot_of(VAR_X, 0);
  return q >= 1 && qf_at(q, 0) < eo.Ahh.size() && qf_at(q, 0) < eo.Ahd.size() && vf_at(VAR_X, 0) < eo.nfree_vf.size();
}

}  // namespace

bool COMPUTE_STREAMFUNCTION_POISSON(std::span<const double> u, std::span<const double> v, std::span<double> psi,
                                    bool remove_through_flow) {
  const mesh_data_t& md = mesh_data;
  // Hexahedral meshes have no generic boundary-node set and no streamfunction.
  if (md.Ndimension != 2) {
    say("     Error: the streamfunction is available for two-dimensional and axisymmetric meshes only.");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return false;
  }
  if (!base_operator_built()) {
    say("     Error: the streamfunction needs the solver to be initialised first (init command).");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return false;
  }
  const elliptic_ops_t& eo = elliptic_ops;
  const var_map& vx = var_numbering.x;
  const bool cyl = model_switches.isCylindrical;
  const std::vector<double>& mass = eo.elem_mass;
  const std::vector<double>& r = geometry.node_y;
  const std::size_t n = uz(md.Nelemental);

  std::vector<double> a(u.begin(), u.begin() + static_cast<std::ptrdiff_t>(n));
  std::vector<double> b(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n));

  if (remove_through_flow) {
    if (!cyl) {
      double sm = 0.0, sa = 0.0, sb = 0.0;
      for (std::size_t i = 0; i < n; ++i) {
        sm += mass[i];
        sa += mass[i] * a[i];
        sb += mass[i] * b[i];
      }
      for (double& x : a) x -= sa / sm;
      for (double& x : b) x -= sb / sm;
    } else {
      // The volume average of the axial velocity, and a radial flow C/r (divergence-free off
      // the axis; the axis nodes, where inv_r is 0, keep their values).
      double srm = 0.0, sra = 0.0, srrb = 0.0;
      for (std::size_t i = 0; i < n; ++i) {
        srm += r[i] * mass[i];
        sra += r[i] * mass[i] * a[i];
        srrb += r[i] * r[i] * mass[i] * b[i];
      }
      for (double& x : a) x -= sra / srm;
      for (std::size_t i = 0; i < n; ++i) b[i] -= eo.inv_r[i] * srrb / srm;
    }
  }

  // Mass-weighted vorticity (axisymmetric: r times (r omega - 2u), the source of the
  // r-weighted Laplacian of the Stokes streamfunction).
  std::vector<double> rhs(uz(vx.Nglobal), 0.0), sol(uz(vx.Nglobal), 0.0);
  const auto npe = uz(md.npe);
  std::vector<double> dbdx(npe), dady(npe);
  for (std::int32_t e = 1; e <= md.Nelem; ++e) {
    const std::size_t off = uz(static_cast<std::int64_t>(e - 1) * md.npe);
    DDX_REAL(dbdx, e, std::span<const double>(b.data() + off, npe));
    DDY_REAL(dady, e, std::span<const double>(a.data() + off, npe));
    for (std::size_t k = 0; k < npe; ++k) {
      const std::size_t i = off + k;
      const double src = cyl ? r[i] * (r[i] * dbdx[k] - r[i] * dady[k] - 2.0 * a[i]) : dbdx[k] - dady[k];
      rhs[uz(vx.gmap[i] - 1)] += mass[i] * src;
    }
  }
  // Neumann data: d psi/dn = n_y u - n_x v (axisymmetric r (n_r u - n_x v), weighted by r).
  const neumann_bc_set& bx = nbc_x;
  for (std::int32_t m = 0; m < bx.nnodes; ++m) {
    const std::size_t i = uz(bx.node_el[uz(m)] - 1);
    const double wx = bx.wnrm_x[uz(m)], wy = bx.wnrm_y[uz(m)];
    const double flux = cyl ? r[i] * (r[i] * wy * a[i] - r[i] * wx * b[i]) : wy * a[i] - wx * b[i];
    rhs[uz(bx.node_g[uz(m)] - 1)] += flux;
  }

  // A pure Neumann problem: the factorisation carries the singular-operator treatment, and
  // the constant it leaves free is fixed by the shift below.
  const std::int32_t q = op_slot_of(VAR_X, 0);
  const std::size_t at = qf_at(q, 0);
  STAT_COND_REAL(rhs, sol, vx.nbg, eo.ndir_vf[vf_at(VAR_X, 0)], eo.nfree_vf[vf_at(VAR_X, 0)], md.nbe, md.ninner,
                 eo.Ahh[at], eo.Ahd[at].csr, inner_fact_of(q, 0), inner_coupling_of(q, 0), elem_op_aux_of(0), vx.bmap,
                 eo.Ne_unique, eo.e_unique_ptr, eo.e_unique_list, eo.Ne_unique_max);

  double lowest = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < n; ++i) {
    psi[i] = sol[uz(vx.gmap[i] - 1)];
    lowest = std::min(lowest, psi[i]);
  }
  for (std::size_t i = 0; i < n; ++i) psi[i] -= lowest;
  return true;
}

}  // namespace trelk
