// The terms command: the magnitude of every term of the continuity, momentum and scalar
// equations at the nodes of a two-dimensional Cartesian flow, as a Tecplot file whose
// coincident element nodes are merged, and the history of their maxima.
//
// Contents: the term list (term_list); the magnitudes element by element (compute_terms);
// CALCULATE_TERMS (sub-cells and merged nodes of the shared zone layout); DO_TERMS.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/format.hpp"
#include "base/msg_passing.hpp"
#include "base/run_outcome.hpp"
#include "base/text_utils.hpp"
#include "command/cli_args.hpp"
#include "command/commands.hpp"
#include "mesh/flow_fields.hpp"
#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"
#include "mesh/numbering.hpp"
#include "numerics/ti_scheme_coeffs.hpp"
#include "operators/spatial_derivs.hpp"
#include "output/tec_merge.hpp"
#include "output/tec_out.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"

namespace trelk {

namespace {

// Positions of the terms after X and Y, in the order of the file and of the history row.
enum term_id : int {
  T_DIV,
  T_DUDT,
  T_ADV,
  T_GRADP,
  T_VISC,
  T_GRAV,
  T_CENTRIF,
  T_LORENTZ,
  T_DSDT,
  T_SADV,
  T_SDIFF,
  T_S_DIV,
  T_S_DUDT,
  T_S_ADV,
  T_S_DSDT,
  T_S_SADV,
  T_COUNT
};

constexpr std::array<const char*, T_COUNT> TERM_NAMES = {
    "|div(u)|",       "|du/dt|",      "|-(u.grad)u|",         "|-grad p|",   "|(1/RKV)*grad^2 u|", "|grav_buoyancy|",
    "|centrif_buoyancy|", "|lorentz|", "|ds/dt|",             "|-(u.grad)s|", "|scl_diff*grad^2 s|", "|s div(u)|",
    "|s du/dt|",      "|s(u.grad)u|", "|s ds/dt|",            "|s(u.grad)s|"};

// Which terms this run has: the first five always, the body forces with their switches, the
// scalar terms with the scalar.
std::array<bool, T_COUNT> term_list() {
  const model_switches_t& sw = model_switches;
  std::array<bool, T_COUNT> on{};
  for (int t = T_DIV; t <= T_VISC; ++t) on[uz(t)] = true;
  on[T_GRAV] = sw.isBuoyancy;
  on[T_CENTRIF] = sw.isCentrifugalAdvection;
  on[T_LORENTZ] = sw.isMHD;
  for (int t = T_DSDT; t <= T_S_SADV; ++t) on[uz(t)] = sw.isScalar;
  return on;
}

// The backward difference of the third-order scheme at the current time, (11/6 f0 - 3 f1 +
// 3/2 f2 - 1/3 f3) / dt, from the four stored levels at global node g.
double time_derivative(const std::array<std::vector<double>, 4>& f, std::size_t g) {
  const ti_scheme_coeffs_t& c = ti_scheme_coeffs;
  return (c.gamma0[3] * f[0][g] - c.alpha[0][3] * f[1][g] - c.alpha[1][3] * f[2][g] - c.alpha[2][3] * f[3][g]) /
         run_settings.dt;
}

// One element's values and derivatives.
struct element_work {
  std::vector<double> u, v, w, p, s, phi;
  std::vector<double> ux, uy, vx, vy, px, py, sx, sy, uxx, uyy, vxx, vyy, sxx, syy, phix, phiy;
  explicit element_work(std::size_t npe) {
    for (std::vector<double>* a : {&u, &v, &w, &p, &s, &phi, &ux, &uy, &vx, &vy, &px, &py, &sx, &sy, &uxx, &uyy,
                                   &vxx, &vyy, &sxx, &syy, &phix, &phiy})
      a->assign(npe, 0.0);
  }
};

void gather(const std::vector<double>& global, const var_map& vm, std::size_t off, std::vector<double>& out) {
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = global[uz(vm.gmap[off + i] - 1)];
}

// The magnitude of every present term at every elemental node, term t in terms[t]: element-
// local first and second derivatives of the level-0 u, v, p and s, the time derivatives from
// the four stored levels. Without a scalar the centrifugal term is 0. Reads flow_fields.
void compute_terms(const std::array<bool, T_COUNT>& on, std::array<std::vector<double>, T_COUNT>& terms) {
  const model_switches_t& sw = model_switches;
  const mesh_data_t& md = mesh_data;
  const var_numbering_t& vn = var_numbering;
  const flow_fields_t& F = flow_fields;
  const std::size_t npe = uz(md.npe);
  for (int t = 0; t < T_COUNT; ++t)
    if (on[uz(t)]) terms[uz(t)].assign(uz(md.Nelemental), 0.0);
  const bool scalar = sw.isScalar;
  const double rrkv = 1.0 / run_settings.RKV;
  const auto [bx, by, bz] = mhd_field();
  // A field with a z component adds the in-plane current -grad phi + (bz v - by w, bx w - bz u).
  const bool in_plane_current = on[T_LORENTZ] && bz != 0.0;
  element_work w(npe);
  for (std::int32_t e = 1; e <= md.Nelem; ++e) {
    const std::size_t off = uz(static_cast<std::int64_t>(e - 1) * md.npe);
    gather(F.u[0], vn.u, off, w.u);
    gather(F.v[0], vn.v, off, w.v);
    gather(F.p, vn.p, off, w.p);
    GRADIENT_2D_ONE_ELEM_REAL(e, w.p, w.px, w.py);
    GRADIENT_2D_ONE_ELEM_REAL(e, w.u, w.ux, w.uy);
    GRADIENT_2D_ONE_ELEM_REAL(e, w.v, w.vx, w.vy);
    DDX_REAL(w.uxx, e, w.ux);
    DDY_REAL(w.uyy, e, w.uy);
    DDX_REAL(w.vxx, e, w.vx);
    DDY_REAL(w.vyy, e, w.vy);
    if (in_plane_current) {
      if (sw.isWvel) gather(F.w[0], vn.w, off, w.w);
      gather(F.e, vn.e, off, w.phi);
      GRADIENT_2D_ONE_ELEM_REAL(e, w.phi, w.phix, w.phiy);
    }
    if (scalar) {
      gather(F.s[0], vn.s, off, w.s);
      GRADIENT_2D_ONE_ELEM_REAL(e, w.s, w.sx, w.sy);
      DDX_REAL(w.sxx, e, w.sx);
      DDY_REAL(w.syy, e, w.sy);
    }
    for (std::size_t i = 0; i < npe; ++i) {
      const std::size_t n = off + i;
      const double u = w.u[i], v = w.v[i], s = scalar ? w.s[i] : 0.0, as = std::fabs(s);
      const double div = std::fabs(w.ux[i] + w.vy[i]);
      const double du = time_derivative(F.u, uz(vn.u.gmap[n] - 1)), dv = time_derivative(F.v, uz(vn.v.gmap[n] - 1));
      const double dudt = std::hypot(du, dv);
      const double adv = std::hypot(u * w.ux[i] + v * w.uy[i], u * w.vx[i] + v * w.vy[i]);
      terms[T_DIV][n] = div;
      terms[T_DUDT][n] = dudt;
      terms[T_ADV][n] = adv;
      terms[T_GRADP][n] = std::hypot(w.px[i], w.py[i]);
      terms[T_VISC][n] = rrkv * std::hypot(w.uxx[i] + w.uyy[i], w.vxx[i] + w.vyy[i]);
      if (on[T_GRAV]) terms[T_GRAV][n] = sw.buoy_coeff * as;
      if (on[T_CENTRIF]) terms[T_CENTRIF][n] = sw.buoy_coeff * sw.froude_adv * as * adv;
      // The in-plane part of J x B: for a field in the plane that of J_z = by u - bx v alone.
      if (in_plane_current) {
        const double J1 = -w.phix[i] + bz * v - by * w.w[i], J2 = -w.phiy[i] + bx * w.w[i] - bz * u;
        const double J3 = by * u - bx * v;
        terms[T_LORENTZ][n] = sw.mhd_coeff * std::hypot(J2 * bz - J3 * by, J3 * bx - J1 * bz);
      } else if (on[T_LORENTZ]) {
        terms[T_LORENTZ][n] = sw.mhd_coeff * std::hypot(by * (bx * v - by * u), bx * (by * u - bx * v));
      }
      if (!scalar) continue;
      const double dsdt = std::fabs(time_derivative(F.s, uz(vn.s.gmap[n] - 1)));
      const double sadv = std::fabs(u * w.sx[i] + v * w.sy[i]);
      terms[T_DSDT][n] = dsdt;
      terms[T_SADV][n] = sadv;
      terms[T_SDIFF][n] = sw.scalar_diff * std::fabs(w.sxx[i] + w.syy[i]);
      terms[T_S_DIV][n] = as * div;
      terms[T_S_DUDT][n] = as * dudt;
      terms[T_S_ADV][n] = as * adv;
      terms[T_S_DSDT][n] = as * dsdt;
      terms[T_S_SADV][n] = as * sadv;
    }
  }
}

}  // namespace

void CALCULATE_TERMS(std::string_view prefix) {
  if (process_info.rank != 0) return;
  const model_switches_t& sw = model_switches;
  const mesh_data_t& md = mesh_data;
  const std::int32_t N = md.Nqdpts;
  const std::int64_t ncells = static_cast<std::int64_t>(N - 1) * (N - 1) * md.Nelem;
  if (sw.isMHD && sw.isWvel) {
    say("     WARNING!!! Lorentz force output not fully implemented for three-component 2D solutions.");
    say("                Contact developer to complete the implementation.");
  }
  const std::array<bool, T_COUNT> on = term_list();
  std::string included = "       Included variables:  x y";
  std::string header = pad_left("t", 25);
  std::vector<std::string> names = {"X", "Y"};
  for (int t = 0; t < T_COUNT; ++t) {
    if (!on[uz(t)]) continue;
    included += std::string(" ") + TERM_NAMES[uz(t)];
    header += pad_left("max(" + std::string(TERM_NAMES[uz(t)]) + ")", 25);
    names.emplace_back(TERM_NAMES[uz(t)]);
  }
  say(included);
  if (!tec_mesh_writable(md.Nelemental, ncells, 4)) return;

  std::array<std::vector<double>, T_COUNT> terms;
  compute_terms(on, terms);

  // Tensor order, then the merged nodes.
  const std::size_t total = uz(md.Nelemental);
  const auto to_tensor = [&](const std::vector<double>& v) {
    std::vector<float> c(total);
    TEC_VEC_INTERP(v, c, N, 1);
    return c;
  };
  std::vector<float> xs = to_tensor(geometry.node_x), ys = to_tensor(geometry.node_y);
  const tec_merged_nodes merged = TEC_MERGE_NODES(md.Nelem, N, 2, xs, ys, {});
  const std::vector<std::int32_t>& first = merged.kept;
  const auto M = static_cast<std::int32_t>(first.size());
  std::vector<std::int32_t> cells = TEC_TENSOR_CELLS(md.Nelem, N, 2);
  for (std::int32_t& c : cells) c = merged.map[uz(c - 1)];
  REALLOC_TEC_POINTER_REAL32(M, xs, first);
  REALLOC_TEC_POINTER_REAL32(M, ys, first);

  const std::string history_name = std::string(prefix) + "maxvals.dat";
  table_file history;
  if (!open_table(history, history_name, header)) {
    close_table(history);
    return;
  }
  say(std::string(history.is_new ? "     Writing data to new file " : "     Writing data to existing file ") +
      in_quotes(history_name) + ".");

  std::string name = std::string(prefix) + "tecp.plt";
  tec_writer w;
  const tec_fallback_texts texts{"     Warning: File ", "       Attempting to use filename ",
                                 "       Tecplot file creation failed!"};
  if (!TEC_OPEN_WITH_FALLBACK(w, name, std::string::npos, texts)) {
    abandon_atomic(history.file);  // no row without its file
    return;
  }
  say("     Writing Tecplot data to file " + in_quotes(name) + "...");
  const tec_zone_header zone{"Data zone", 3, M, ncells};
  tec_put_header(w, "Trelk 2D flow field data", names, std::span<const tec_zone_header>(&zone, 1));
  tec_put_zone_data_start(w, static_cast<std::int32_t>(names.size()));
  tec_put_r4(w, xs);
  tec_put_r4(w, ys);
  // The maxima are those of the single-precision values of the file.
  std::string row = fmt_g(stepping_state.t, 25, 15, 4);
  for (int t = 0; t < T_COUNT; ++t) {
    if (!on[uz(t)]) continue;
    std::vector<float> col = to_tensor(terms[uz(t)]);
    REALLOC_TEC_POINTER_REAL32(M, col, first);
    float mx = -std::numeric_limits<float>::max();
    for (const float c : col) mx = std::max(mx, c);
    row += fmt_g(static_cast<double>(mx), 25, 15, 4);
    tec_put_r4(w, col);
  }
  tec_put_i4(w, cells);
  if (!tec_finish(w)) {
    abandon_atomic(history.file);
    return;
  }
  table_line(history, row);
  close_table(history);
}

void DO_TERMS(const command_line_t& cl) {
  if (!stepping_state.solution_initialized) {
    say("     Error: Solution not initialized (use \"INIT\"). TERMS command not executed...");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  if (mesh_data.Ndimension != 2 || model_switches.isCylindrical) {
    say("     Error: TERMS command is only currently implemented for 2D Cartesian simulations...");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  // The prefix starts afresh at every call; only the letter after the dash counts.
  std::string prefix = "terms_";
  if (!file_name_option(cl, 'p', prefix)) return;
  CALCULATE_TERMS(trim(prefix));
}

}  // namespace trelk
