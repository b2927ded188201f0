// Flat lists of the boundary nodes that carry a Neumann, high-order pressure or generic
// boundary term: one entry per node of every qualifying element side (or face), in element,
// side and node order, so that boundary integrals are sums of entry terms into their rows.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace trelk {

// Entry m (0-based) of every array describes one node of one side. A node on two
// qualifying sides is listed once per side, with that side's weight and normal. An
// instance fills only the arrays its consumers need; the others stay empty.
struct neumann_bc_set {
  std::int32_t nnodes = 0;
  std::vector<std::int64_t> node_el;  // one-based elemental index npe*(e-1) + local node
  std::vector<std::int32_t> node_g;   // global number in the set's own variable's numbering
  std::vector<std::int32_t> node_p;   // global pressure number
  std::vector<std::int32_t> node_u, node_v, node_w;  // high-order pressure set only
  std::vector<std::int32_t> bnd_id;   // boundary id of the side
  // GLL weight along the side times the surface Jacobian (no radius factor), and that
  // weight times the unit outward normal.
  std::vector<double> weight;
  std::vector<double> wnrm_x, wnrm_y, wnrm_z;
};

// Generic mesh boundary (two dimensions only), high-order pressure condition, and the
// Neumann sides of u, v, w, p, s and e; rebuilt at every initialisation of the solver.
extern neumann_bc_set nbc_x, nbc_p_ho, nbc_u, nbc_v, nbc_w, nbc_p, nbc_s, nbc_e;

// The Neumann data of a set at time t into rhs: rhs(node_g) += g weight, times the radius in
// two-dimensional axisymmetric runs, g the formula bc_fn(bnd_id) of the entry's boundary at
// (t, x, y, z, p, rkv, 0) with z = 0 in two dimensions and p the given pressure vector at
// node_p, or 0 where p is empty. Rows of Dirichlet nodes receive terms too; solves ignore them.
void ADD_NEUMANN_FLUX(const neumann_bc_set& set, const std::vector<std::int32_t>& bc_fn, double t,
                      std::span<const double> p, std::span<double> rhs);

// Whether a side or face of boundary id `id` enters a set of set_kind (0..7, as below).
bool BC_SET_SIDE_QUALIFIES(std::int32_t set_kind, std::int32_t id);

// Fills the given arrays (nullptr: not given, left untouched) of the boundary-node set of
// set_kind from the sides of a quadrilateral mesh: 0 every boundary side, 1 sides of the
// high-order pressure condition, 2..7 the Neumann sides of u, v, w, p, s, e; any other kind
// gives an empty set. The number arrays receive the node's global number in the x, u, v, w,
// p, s and e numberings. count receives the number of entries (N per qualifying side).
void MAKE_NEUMANN_BC_VECTORS_2D(std::int32_t set_kind, std::int32_t& count, std::vector<double>* wnrm_x,
                                std::vector<double>* wnrm_y, std::vector<double>* weight,
                                std::vector<std::int32_t>* bnd_id, std::vector<std::int32_t>* x_number,
                                std::vector<std::int32_t>* u_number, std::vector<std::int32_t>* v_number,
                                std::vector<std::int32_t>* w_number, std::vector<std::int32_t>* p_number,
                                std::vector<std::int32_t>* s_number, std::vector<std::int32_t>* e_number,
                                std::vector<std::int64_t>* node_el);

// The same from the faces of a hexahedral mesh (N x N entries per face, with wnrm_z).
void MAKE_NEUMANN_BC_VECTORS_3D(std::int32_t set_kind, std::int32_t& count, std::vector<double>* wnrm_x,
                                std::vector<double>* wnrm_y, std::vector<double>* wnrm_z,
                                std::vector<double>* weight, std::vector<std::int32_t>* bnd_id,
                                std::vector<std::int32_t>* x_number, std::vector<std::int32_t>* u_number,
                                std::vector<std::int32_t>* v_number, std::vector<std::int32_t>* w_number,
                                std::vector<std::int32_t>* p_number, std::vector<std::int32_t>* s_number,
                                std::vector<std::int32_t>* e_number, std::vector<std::int64_t>* node_el);

}  // namespace trelk
