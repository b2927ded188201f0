// Integral diagnostics and sampling: flow rates, forces and moments on boundaries, domain
// integrals of formulas, norms and residuals, and the flow at points and along lines, each
// appended to a text table. Nothing here changes the flow, the geometry or the solver.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace trelk {

// The tables and the boundary that the forces, flowrate and moments commands use; every
// accepted command sets its own afresh.
struct diag_tables_t {
  std::int32_t forces_bid = 0;
  std::string forces_file = "forces.dat";
  std::string flowrate_file = "flowrate.dat";
  std::string moments_file = "moments.dat";
  bool flowrate_imbalance_noted = false;  // flowrate said once that its rates do not sum to zero
};
extern diag_tables_t diag_tables;

// Boundary quadrature. The sides (faces) of element e whose boundary id is bid: match[s-1]
// for side s = 1..4 (faces 1..6); false when none matches. Id 0 selects the interior sides.
bool MATCHING_SIDES(std::int32_t e, std::int32_t bid, std::array<bool, 6>& match);

// One side of a quadrilateral (face of a hexahedron) ready for quadrature: the element-local
// numbers (1..npe) of its nodes in the order of the stored normals, and at each node the
// quadrature weight times the outward normal scaled by the length (area) element, so that
// the integral of f n over the side is the sum of f times wn. With radial set on a
// quadrilateral mesh each node also carries 2 pi r: the integral over the surface of
// revolution of an axisymmetric run.
struct bndry_side_quad {
  std::int32_t nodes = 0;
  std::vector<std::int32_t> local;
  std::vector<double> wn_x, wn_y, wn_z;  // wn_z is zero on quadrilateral meshes
};
void BNDRY_SIDE_QUAD(std::int32_t e, std::int32_t s, bool radial, bndry_side_quad& q);

// The commands.
void FORCES_OUTPUT_2D(const std::string& file_name);
void FORCES_OUTPUT_3D(const std::string& file_name);
void WRITE_FLOW_RATES_2D(const std::string& file_name);
void WRITE_FLOW_RATES_3D(const std::string& file_name);
void MOMENT_OUTPUT_2D(const std::string& file_name, std::int32_t bid, double x0, double y0);

// The values the forces command writes: pressure, viscous and total parts per direction.
struct boundary_forces {
  std::array<double, 3> Fp{}, Fvisc{};
};
// The force of the base flow on boundary bid (pressure part: integral of p n; viscous part:
// minus the integral of the viscous stress times n, n pointing out of the fluid).
boundary_forces COMPUTE_FORCES(std::int32_t bid);
// Flow rate out of the domain through every boundary id 1..Nbid (entry b-1).
std::vector<double> COMPUTE_FLOW_RATES();
// Moment about (x0, y0) of the force on boundary bid, counter-clockwise positive (2D).
double COMPUTE_MOMENT(std::int32_t bid, double x0, double y0);

// One element's base-flow values at its nodes (level 0) and their physical derivatives; w and
// its derivatives in 3D, or in 2D with with_w (else they stay zero).
struct elem_flow {
  std::vector<double> u, v, w, p, ux, uy, uz_, vx, vy, vz, wx, wy, wz;
};
void GATHER_ELEM_FLOW(std::int32_t e, bool with_w, elem_flow& f);
// At element node l (0-based) with the weighted normal wn: adds p wn to fp and tau.wn to fv,
// tau = nu (grad u + grad u^T). swirl_r > 0 (axisymmetric runs, the node's radius) adds the
// azimuthal traction's -nu w / r.
void ADD_NODE_TRACTION(const elem_flow& f, std::size_t l, const std::array<double, 3>& wn, double nu, bool three_d,
                       double swirl_r, std::array<double, 3>& fp, std::array<double, 3>& fv);

// Domain integrals. The 23 variables of the field formulas, in the order of their values.
extern const std::string field_variable_list;
// The span factor of field k: 1 in 3D; 2 pi / m for a 2D perturbation field of wavenumber m;
// otherwise 2 pi in axisymmetric and 1 in Cartesian runs.
double SPAN_FACTOR(std::int32_t k);
// The integral of the formula over the domain for field k (outside 1..Npert_fields: the base
// flow; in a spectral-element-Fourier run the flow of every mode, over the domain volume), its
// square root with take_sqrt; nullopt when the field is not held here.
std::optional<double> DOMAIN_INTEGRAL_OF_FORMULA(const std::string& fn_str, std::int32_t k, bool take_sqrt);
// The same, printed and appended to the table file_name.
void EVALUATE_INTEGRAL(const std::string& file_name, const std::string& fn_str, std::int32_t k, bool take_sqrt = false);
// The per-mode integrals of the intf command in a spectral-element-Fourier run: the mode
// fields live on the Fourier floor above, which points this at its integrator.
using integral_each_mode_fn = void (*)(const std::string& file_name, const std::string& fn_str);
extern integral_each_mode_fn EVALUATE_INTEGRAL_EACH_FOURIER_MODE_HOOK;
// The integral of a compiled field formula over the domain volume in a spectral-element-Fourier
// run (the whole flow; every process calls it), for the int and l2 commands; set by the same
// floor.
using domain_integral_fn = double (*)(std::int32_t fn_id);
extern domain_integral_fn DOMAIN_INTEGRAL_FOURIER_HOOK;
// Norms of the change of field k between time levels 1 and 0: u, v, w, s and the velocity.
struct residual_norms {
  double u = 0.0, v = 0.0, w = 0.0, s = 0.0, vel = 0.0;
};
std::optional<residual_norms> COMPUTE_RESIDUAL_NORMS(std::int32_t k);
void EVALUATE_INTEGRAL_RESIDUAL(const std::string& file_name, std::int32_t k);

// The domain integrals of |div J|^2 and |J|^2 of the electric current of field k (outside
// 1..Npert_fields: the base flow), printed and appended to the table file_name.
void CALC_CURRENT_DIVERGENCE(const std::string& file_name, std::int32_t k);
// The energies of the stratified base flow, printed and appended to the table file_name, the
// reference profile written to "T_zref_data.dat".
void CALC_ENERGIES_2D_PLANE(const std::string& file_name);

// Point sampling. The row of a sampled point: t, the point, velocity, its nine derivatives,
// the strain rate, p (18 values), then s and its gradient with the scalar. False when no
// element holds the point.
bool SAMPLE_FLOW_AT_POINT(std::int32_t k, double x, double y, double z, std::vector<double>& row);
// The column names of that row (and "particle_ID" when one is given).
std::string SAMPLED_POINT_HEADER(bool with_particle);
// Samples field k at (x, y, z) and appends the row to the table, at once (buffer below 1) or
// through output buffer `buffer` of `records` records.
void GET_SAMPLED_POINT(std::int32_t k, const std::string& file, double x, double y, double z, std::int32_t buffer,
                       std::int32_t records, std::optional<std::int32_t> particle_ID = std::nullopt);
// The base flow at every particle, one direct row each with its identity, appended to the
// table through one opening; no file without a row. "track sample" reaches it as TRACK_SAMPLE.
void TRACK_SAMPLE_AT_PARTICLES(const std::string& file);

// Line extraction: n points from P1 to P2 (Ndimension coordinates each).
void EXTRACT_DATA_ALONG_LINE(const std::string& file_name, std::int32_t n, std::span<const double> P1,
                             std::span<const double> P2, bool user_fn, const std::string& fn_str, bool averages,
                             bool extrema);
// Smallest (largest) value over the points inside, sharpened by the parabola through the
// extreme sample and its two neighbours when both are inside.
double CALC_MIN_VAL(std::span<const double> values, const std::vector<bool>& inside);
double CALC_MAX_VAL(std::span<const double> values, const std::vector<bool>& inside);

}  // namespace trelk
