// What the files of the steady Stokes solver share: the pressure modes that no solved velocity
// feels, found from the weak gradient alone, the projections that keep the pressure
// iteration on the range of its operator, and the gauge that picks one pressure among those
// that differ by these modes.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "sparse/mat_ops.hpp"

namespace trelk::stokes {

// A basis of the pressure modes q with G_F q = 0, G_F the weak gradient at the velocity nodes
// the solves determine: k columns of np values (column-major), orthonormal in the diagonal
// pressure mass M (z^T M z = I); mz holds M z.
struct null_space {
  std::int32_t np = 0, k = 0;
  std::vector<double> z, mz;
};

// One entry of the weak gradient G: element e (one-based), velocity component c (0: u, 1: v),
// the velocity node l and the pressure node i of the element (local, zero-based), the value.
// A list holds the entries element after element.
struct gradient_entry {
  std::int32_t e, c, l, i;
  double g;
};
using gradient_entry_list = std::vector<gradient_entry>;

// The candidates for the modes of the mesh's pressure that G_F does not see (stokes_unfelt.cpp):
// from the normal matrix of G_F over all pressure nodes (felt_null_space), or, where the
// elements have interior velocity nodes enough, over the pressures each element's interior
// rows leave free, joined across the elements.
null_space unfelt_candidates(const gradient_entry_list& entries);

// The candidates for the null space of G_F (rows: the felt velocity unknowns, columns: the np
// pressure nodes, one-based entries): with K = G_F^T W G_F, W = diag(row_weight) > 0, the modes
// of K q = lambda M q with lambda below UNFELT_SHIFT times the largest diagonal ratio
// K_ii / M_ii, or lambda_floor where that is larger (the scale of a gradient of which g holds
// rows that see less of it), found by inverse iteration with K + sigma M (sigma that bound; sparse
// Cholesky) on a block that grows until it holds more than them.
constexpr double UNFELT_SHIFT = 1e-10;
null_space felt_null_space(const csr_matrix& g, std::int32_t np, std::span<const double> row_weight,
                           std::span<const double> mass_p, double lambda_floor = 0.0);

// Of the modes ns holds, those S itself barely sees: Rayleigh-Ritz with S on span(Z) keeps
// the Ritz vectors whose quotient z^T S z / z^T M z lies below UNFELT_RATIO times the largest
// quotient of S (by power iteration). K weighs a felt gradient by the inverse mass where S
// weighs it by the inverse Laplacian, so a smooth mode on a mesh of very unequal elements can
// sit low in K; in S it sits at the order of one. apply_s(q, c): c := S q.
constexpr double UNFELT_RATIO = 1e-8;
void keep_unfelt(null_space& ns, std::span<const double> mass_p,
                 const std::function<void(std::span<const double>, std::span<double>)>& apply_s);

// b := b - M Z Z^T b: b then has no component along the null space (Z^T b = 0), so S p = b has
// a solution; the part taken away lies in M Z, a divergence defect spread like the mass.
void remove_unfelt_part(const null_space& ns, std::span<double> b);
// z := z - Z Z^T M z: the M-orthogonal complement of the null space, where the preconditioned
// search directions stay so that the iterates gain no unfelt part.
void remove_unfelt_modes(const null_space& ns, std::span<double> z);

// A pressure condition (Dirichlet pressure nodes, zero-based, with their values and pressure
// masses) fixes the unfelt modes that do not vanish on its nodes: of p + span(Z) the pressure
// nearest its values there in the mass norm. split_by_condition rotates the basis so that
// its columns are orthogonal at the nodes too, z_a^T M_D z_b = lambda_a delta_ab; the columns
// of lambda above CONDITION_SHARE (the share of the mode's mass on the nodes) go to
// pc.fixed, the others, which the condition leaves open, come back for the gauge.
constexpr double CONDITION_SHARE = 1e-12;
struct pressure_condition {
  std::vector<std::int32_t> nodes;
  std::vector<double> values, mass;
  null_space fixed;
  std::vector<double> lambda;  // per column of fixed
};
null_space split_by_condition(const null_space& ns, pressure_condition& pc);
// p := p + Z_fixed c, c of the least-squares fit to the condition's values.
void apply_pressure_condition(const pressure_condition& pc, std::span<double> p);

// The pressure gauge (stokes_gauge.cpp): of the pressures p + span(Z) the smoothest, chosen by
// GAUGE_NFORMS quadratic forms in turn (the jumps of the first and of the second element
// derivatives at the element interfaces, the mass-weighted squares of the top-degree part of
// the element pressure and of the gradient, the mass), each among the directions of the null
// space the ones before leave open. Per form l: the directions it fixes (P[l], columns of k)
// with their eigenvalues, and its k x k Gram matrix F[l] on the null space. top_l and top_h:
// the Legendre polynomial of degree N-1 at the N points and the weights that give a line of
// nodal values its coefficient. The rest is work: a pressure in elemental layout and its
// element derivatives, sums over the elements at each pressure node and the count of elements
// there.
constexpr std::size_t GAUGE_NFORMS = 5;
struct pressure_gauge {
  std::size_t k = 0, np = 0, ne = 0;
  std::vector<double> z, mz;  // the null space, k blocks of np
  std::array<std::vector<double>, GAUGE_NFORMS> P, lambda, F;
  std::vector<double> top_l, top_h;
  std::vector<double> p_el, px_el, py_el, gsum, p_share;
};
pressure_gauge make_gauge(const null_space& ns);
// p := the gauge's choice among p + span(Z).
void apply_gauge(pressure_gauge& pg, std::span<double> p);

// The element derivatives (dx, dy) of a field in elemental layout, element by element; dx and
// dy grow to its size (stokes.cpp).
void element_gradients(std::span<const double> el, std::vector<double>& dx, std::vector<double>& dy);

// Eigenvalues (ascending) and eigenvectors (columns, in place) of the symmetric n x n matrix A;
// a failure stops the run with a message naming what.
std::vector<double> symmetric_eigen(std::vector<double>& A, std::size_t n, const char* what);

}  // namespace trelk::stokes
