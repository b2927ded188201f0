// The boundary-node sets: the flat lists of boundary nodes with their weights, normals and
// global numbers, built from the sides of quadrilateral meshes or the faces of hexahedral ones.
#include "mesh/neumann_bc_set.hpp"

#include <array>

#include "base/conventions.hpp"
#include "expr/math_parser.hpp"
#include "mesh/config.hpp"
#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"
#include "mesh/nml_vect.hpp"
#include "mesh/numbering.hpp"
#include "numerics/quadrature.hpp"
#include "state/run_settings.hpp"

namespace trelk {

neumann_bc_set nbc_x, nbc_p_ho, nbc_u, nbc_v, nbc_w, nbc_p, nbc_s, nbc_e;

namespace {

template <typename T>
void release(std::vector<T>* v) {
  if (v != nullptr) *v = std::vector<T>();
}
template <typename T>
void allocate(std::vector<T>* v, std::int64_t n) {
  if (v != nullptr) v->assign(uz(n), T{0});
}

// Global number of an elemental node (one-based index) in a numbering; 0 where the
// numbering does not exist.
std::int32_t number_in(const var_map& vm, std::int64_t node_el) {
  return uz(node_el) <= vm.gmap.size() ? vm.gmap[uz(node_el - 1)] : 0;
}

// The local node of face-local position (a, b): a runs fastest over the first free tensor
// index, b over the second, as the normals are stored.
std::int32_t face_node(const tensor_node_map& map, std::int32_t N, std::int32_t f, std::int32_t a, std::int32_t b) {
  switch (f) {
    case 1: return map(a, b, 1);
    case 2: return map(1, a, b);
    case 3: return map(a, N, b);
    case 4: return map(N, a, b);
    case 5: return map(a, 1, b);
    default: return map(a, b, N);
  }
}

}  // namespace

bool BC_SET_SIDE_QUALIFIES(std::int32_t set_kind, std::int32_t id) {
  static constexpr const char* letters[] = {"u", "v", "w", "p", "s", "e"};
  if (set_kind == 0) return id >= 1;
  if (set_kind == 1) {
    const std::int32_t code = bc_code_of(id);
    return id >= 1 && !THIS_ID("p", "dirichlet", code) && !THIS_ID("p", "neumann", code) &&
           !THIS_ID("p", "periodic", code);
  }
  if (set_kind >= 2 && set_kind <= 7) return THIS_ID(letters[set_kind - 2], "neumann", bc_code_of(id));
  return false;
}

void MAKE_NEUMANN_BC_VECTORS_2D(std::int32_t set_kind, std::int32_t& count, std::vector<double>* wnrm_x,
                                std::vector<double>* wnrm_y, std::vector<double>* weight,
                                std::vector<std::int32_t>* bnd_id, std::vector<std::int32_t>* x_number,
                                std::vector<std::int32_t>* u_number, std::vector<std::int32_t>* v_number,
                                std::vector<std::int32_t>* w_number, std::vector<std::int32_t>* p_number,
                                std::vector<std::int32_t>* s_number, std::vector<std::int32_t>* e_number,
                                std::vector<std::int64_t>* node_el) {
  std::vector<std::int32_t>* numbers[] = {x_number, u_number, v_number, w_number, p_number, s_number, e_number};
  const var_map* maps[] = {&var_numbering.x, &var_numbering.u, &var_numbering.v, &var_numbering.w,
                           &var_numbering.p, &var_numbering.s, &var_numbering.e};
  release(wnrm_x);
  release(wnrm_y);
  release(weight);
  release(bnd_id);
  for (auto* n : numbers) release(n);
  release(node_el);

  const mesh_data_t& md = mesh_data;
  const std::int32_t N = md.Nqdpts;
  std::vector<char> marked(uz(4 * static_cast<std::int64_t>(md.Nelem)), 0);
  std::int64_t nsides = 0;
  for (std::int32_t e = 1; e <= md.Nelem; ++e)
    for (std::int32_t s = 1; s <= 4; ++s)
      if (BC_SET_SIDE_QUALIFIES(set_kind, elem_bnd_of(e, s))) {
        marked[uz(4 * static_cast<std::int64_t>(e - 1) + s - 1)] = 1;
        ++nsides;
      }
  const std::int64_t nnodes = N * nsides;
  count = static_cast<std::int32_t>(nnodes);
  allocate(wnrm_x, nnodes);
  allocate(wnrm_y, nnodes);
  allocate(weight, nnodes);
  allocate(bnd_id, nnodes);
  for (auto* n : numbers) allocate(n, nnodes);
  allocate(node_el, nnodes);

  // Side s runs with the increasing tensor index: 1 (1, k), 2 (k, N), 3 (N, k), 4 (k, 1).
  const tensor_node_map& map = numbering.elem_num_map;
  const auto local = [&](std::int32_t s, std::int32_t k) {
    switch (s) {
      case 1: return map(1, k);
      case 2: return map(k, N);
      case 3: return map(N, k);
      default: return map(k, 1);
    }
  };
  const bnd_normals_t& bn = bnd_normals;
  std::int64_t m = 0;
  for (std::int32_t e = 1; e <= md.Nelem; ++e)
    for (std::int32_t s = 1; s <= 4; ++s) {
      if (!marked[uz(4 * static_cast<std::int64_t>(e - 1) + s - 1)]) continue;
      for (std::int32_t k = 1; k <= N; ++k, ++m) {
        const std::int64_t el = static_cast<std::int64_t>(md.npe) * (e - 1) + local(s, k);
        const std::size_t nk = nrm_index_2d(N, k, s, e);
        const double w = gll_basis.gll_wts[uz(k - 1)];
        if (node_el != nullptr) (*node_el)[uz(m)] = el;
        for (std::size_t v = 0; v < 7; ++v)
          if (numbers[v] != nullptr) (*numbers[v])[uz(m)] = number_in(*maps[v], el);
        if (bnd_id != nullptr) (*bnd_id)[uz(m)] = elem_bnd_of(e, s);
        if (weight != nullptr) (*weight)[uz(m)] = w * bn.nrm_mag[nk];
        if (wnrm_x != nullptr) (*wnrm_x)[uz(m)] = w * bn.nrm_x[nk];
        if (wnrm_y != nullptr) (*wnrm_y)[uz(m)] = w * bn.nrm_y[nk];
      }
    }
}

void MAKE_NEUMANN_BC_VECTORS_3D(std::int32_t set_kind, std::int32_t& count, std::vector<double>* wnrm_x,
                                std::vector<double>* wnrm_y, std::vector<double>* wnrm_z,
                                std::vector<double>* weight, std::vector<std::int32_t>* bnd_id,
                                std::vector<std::int32_t>* x_number, std::vector<std::int32_t>* u_number,
                                std::vector<std::int32_t>* v_number, std::vector<std::int32_t>* w_number,
                                std::vector<std::int32_t>* p_number, std::vector<std::int32_t>* s_number,
                                std::vector<std::int32_t>* e_number, std::vector<std::int64_t>* node_el) {
  const std::array<std::vector<double>*, 4> reals = {wnrm_x, wnrm_y, wnrm_z, weight};
  const std::array<std::vector<std::int32_t>*, 7> numbers = {x_number, u_number, v_number, w_number,
                                                             p_number, s_number, e_number};
  const std::array<const var_map*, 7> maps = {&var_numbering.x, &var_numbering.u, &var_numbering.v, &var_numbering.w,
                                              &var_numbering.p, &var_numbering.s, &var_numbering.e};
  const mesh_data_t& md = mesh_data;
  const std::int32_t N = md.Nqdpts;

  // Flags and count first, so that every array is allocated once at its final size.
  std::vector<char> flagged(uz(6 * static_cast<std::int64_t>(md.Nelem)), 0);
  std::int64_t nfaces = 0;
  for (std::int32_t e = 1; e <= md.Nelem; ++e)
    for (std::int32_t f = 1; f <= 6; ++f)
      if (BC_SET_SIDE_QUALIFIES(set_kind, elem_bnd_of(e, f))) {
        flagged[uz(6 * static_cast<std::int64_t>(e - 1) + f - 1)] = 1;
        ++nfaces;
      }
  const std::int64_t nn = static_cast<std::int64_t>(N) * N;
  const std::int64_t nnodes = nn * nfaces;
  count = static_cast<std::int32_t>(nnodes);
  for (auto* v : reals)
    if (v != nullptr) *v = std::vector<double>(uz(nnodes), 0.0);
  for (auto* v : numbers)
    if (v != nullptr) *v = std::vector<std::int32_t>(uz(nnodes), 0);
  if (bnd_id != nullptr) *bnd_id = std::vector<std::int32_t>(uz(nnodes), 0);
  if (node_el != nullptr) *node_el = std::vector<std::int64_t>(uz(nnodes), 0);

  const tensor_node_map& map = numbering.elem_num_map;
  const bnd_normals_t& bn = bnd_normals;
  const std::vector<double>& w = gll_basis.gll_wts;
  std::vector<std::int32_t> local(uz(nn));
  std::int64_t offset = 0;
  for (std::int32_t e = 1; e <= md.Nelem; ++e) {
    const std::int64_t first_el = static_cast<std::int64_t>(md.npe) * (e - 1);
    for (std::int32_t f = 1; f <= 6; ++f) {
      if (!flagged[uz(6 * static_cast<std::int64_t>(e - 1) + f - 1)]) continue;
      for (std::int32_t b = 1; b <= N; ++b)
        for (std::int32_t a = 1; a <= N; ++a) local[uz((b - 1) * N + a - 1)] = face_node(map, N, f, a, b);
      const std::size_t nrm0 = nrm_index_3d(N, 1, 1, f, e);
      for (std::int32_t b = 1; b <= N; ++b)
        for (std::int32_t a = 1; a <= N; ++a) {
          const std::size_t pos = uz((b - 1) * N + a - 1);
          const std::size_t m = uz(offset) + pos;
          const std::size_t nk = nrm0 + pos;
          // The product of the two weights is formed first.
          const double ww = w[uz(a - 1)] * w[uz(b - 1)];
          if (wnrm_x != nullptr) (*wnrm_x)[m] = ww * bn.nrm_x[nk];
          if (wnrm_y != nullptr) (*wnrm_y)[m] = ww * bn.nrm_y[nk];
          if (wnrm_z != nullptr) (*wnrm_z)[m] = ww * bn.nrm_z[nk];
          if (weight != nullptr) (*weight)[m] = ww * bn.nrm_mag[nk];
          if (bnd_id != nullptr) (*bnd_id)[m] = elem_bnd_of(e, f);
          const std::int64_t el = first_el + local[pos];
          if (node_el != nullptr) (*node_el)[m] = el;
          for (std::size_t v = 0; v < numbers.size(); ++v)
            if (numbers[v] != nullptr) (*numbers[v])[m] = number_in(*maps[v], el);
        }
      offset += nn;
    }
  }
}

// One vector of the seven formula variables serves every entry; x, y, z and p change per node.
void ADD_NEUMANN_FLUX(const neumann_bc_set& set, const std::vector<std::int32_t>& bc_fn, double t,
                      std::span<const double> p, std::span<double> rhs) {
  const bool three_d = mesh_data.Ndimension != 2;
  const bool radius = !three_d && model_switches.isCylindrical;
  std::array<double, 7> vars = {t, 0.0, 0.0, 0.0, 0.0, run_settings.RKV, 0.0};
  for (std::int32_t j = 0; j < set.nnodes; ++j) {
    const std::size_t el = uz(set.node_el[uz(j)] - 1);
    vars[1] = geometry.node_x[el];
    vars[2] = geometry.node_y[el];
    vars[3] = three_d ? geometry.node_z[el] : 0.0;
    vars[4] = p.empty() ? 0.0 : p[uz(set.node_p[uz(j)] - 1)];
    const std::int32_t id = set.bnd_id[uz(j)];
    // A boundary without a formula for the variable contributes nothing.
    const std::int32_t fn = id >= 0 && uz(id) < bc_fn.size() ? bc_fn[uz(id)] : 0;
    double g = 0.0;
    S_EVALUATEFN_REAL(fn, vars, g);
    double term = g * set.weight[uz(j)];
    if (radius) term *= geometry.node_y[el];
    rhs[uz(set.node_g[uz(j)] - 1)] += term;
  }
}

}  // namespace trelk
