// The optimal growth of one converged field of an svd analysis: energy weights over the
// Arnoldi vector, the horizons, the basis and its factors, and the outputs: the eigenvalue
// and growth tables, the console lines, the singular-vector fields and the matrix pictures.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/atomic_file.hpp"
#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/format.hpp"
#include "base/text_utils.hpp"
#include "mesh/geometry.hpp"
#include "mesh/numbering.hpp"
#include "output/saveload.hpp"
#include "output/tec_out.hpp"
#include "sparse/tiff.hpp"
#include "stability/growth/optimal_growth.hpp"
#include "stability/krylov/krylov_internal.hpp"
#include "stability/stability_analyses.hpp"
#include "stability/watch/solver_watch.hpp"
#include "state/field_distribution.hpp"
#include "state/run_settings.hpp"

namespace trelk {

namespace {

const char rule[] = "     -------------------------------";

// Whether the settings put the variable of a numbering in the energy.
bool in_energy(const var_map* vm, const svd_settings_t& s) {
  const var_numbering_t& vn = var_numbering;
  if (vm == &vn.u) return s.svd_norm_u;
  if (vm == &vn.v) return s.svd_norm_v;
  if (vm == &vn.w) return s.svd_norm_w;
  if (vm == &vn.s) return model_switches.isScalar && s.svd_norm_s;
  return false;
}

// The square roots of the energy weights over the vector: the assembled mass of each node of
// a part in the energy, times its radius in an axisymmetric run (0 on the axis), else 0.
std::vector<double> energy_weights(const krylov_layout& L, const svd_settings_t& s) {
  std::vector<double> W(uz(L.n), 0.0);
  const bool cyl = model_switches.isCylindrical;
  for (const krylov_block& b : L.blocks) {
    if (b.mass == nullptr || !in_energy(b.numbering, s)) continue;
    const std::vector<double>& mass = *b.mass;
    const var_map& vm = *b.numbering;
    for_block_rows(b, [&](std::int64_t i, std::int64_t r) {
      if (uz(r) >= mass.size()) return;
      double w = mass[uz(r)];
      if (cyl) {
        const double radius = uz(r) < vm.gmap_inv.size() ? geometry.node_y[uz(vm.gmap_inv[uz(r)] - 1)] : 0.0;
        w *= radius > AXIS_RADIUS ? radius : 0.0;
      }
      W[uz(b.offset + i)] = std::sqrt(std::max(w, 0.0));
    });
  }
  return W;
}

// The whole text into the table; false, with the error line naming it, when it fails.
bool write_table(const std::string& name, const std::string& text) {
  int err = 0;
  if (write_whole_file(name, text, err)) return true;
  say("     Error: could not write to file \"" + name + "\".");
  NOTE_UNWRITTEN_RESULT(name);
  return false;
}

std::string eigenvalue_table(std::span<const growth_cplx> mu, std::int32_t m, double T) {
  std::string text;
  for (const char* title :
       {"eigenvalue_number", "real_part", "imaginary_part", "magnitude", "growth_rate_real", "growth_rate_imag"})
    text += pad_left(title, 25);
  text += "\n";
  for (std::int32_t l = 0; l < m; ++l) {
    const growth_cplx z = mu[uz(l)], g = std::log(z) / T;
    text += fmt_i(l + 1, 25);
    for (const double x : {z.real(), z.imag(), std::abs(z), g.real(), g.imag()}) text += fmt_g(x, 25, 15, 4);
    text += "\n";
  }
  return text;
}

// x into field k and its restart and Tecplot files as asked, named <stem><kind><number>.
void write_singular_field(const krylov_layout& L, const std::vector<double>& x, const std::string& stem,
                          const char* kind, const std::string& what) {
  const svd_settings_t& s = svd_settings;
  WRITE_KRYLOV_EIGENVECTOR(L, x.data());
  if (s.svd_save) {
    const std::string name = krylov_numbered_name(stem + "save_" + kind + ".dat", "", 1);
    say(rule);
    say("     Saving " + what + " 1 to restart file \"" + name + "\"...");
    // The analysis stops instead of ending as a success (see write_table).
    if (!TRY_SAVE_NEW(name, false, L.k, false)) NOTE_UNWRITTEN_RESULT(name);
  }
  if (s.svd_tecp) {
    const std::string name = krylov_numbered_name(stem + "tecp_" + kind + ".plt", "", 1);
    say(rule);
    say("     Saving " + what + " 1 to Tecplot file \"" + name + "\"...");
    if (!TEC_BIN(L.k, name, false, false, false, "", TEC_DEFAULT_VARS, 0.0)) NOTE_UNWRITTEN_RESULT(name);
  }
}

}  // namespace

std::string GROWTH_ENERGY_REFUSAL(const svd_settings_t& s) {
  const var_numbering_t& vn = var_numbering;
  const struct {
    const var_map* numbering;
    const char* name;
    bool chosen;
  } parts[] = {
      {&vn.u, "u", s.svd_norm_u}, {&vn.v, "v", s.svd_norm_v}, {&vn.w, "w", s.svd_norm_w}, {&vn.s, "s", s.svd_norm_s}};
  std::string chosen;
  for (const auto& p : parts)
    if (p.chosen) chosen += std::string(chosen.empty() ? "" : " ") + p.name;
  const field_distribution_t& fd = field_distribution;
  for (std::int32_t k = std::max(fd.first_field, 1); k <= fd.last_field; ++k) {
    const krylov_layout L = KRYLOV_FIELD_LAYOUT(k, false, layout_rows::free_nodes);
    const std::vector<double> W = energy_weights(L, s);
    if (std::any_of(W.begin(), W.end(), [](double w) { return w > 0.0; })) continue;
    // The components that would carry weight: those of the vector with a free node.
    svd_settings_t every = s;
    every.svd_norm_u = every.svd_norm_v = every.svd_norm_w = every.svd_norm_s = true;
    std::string carried;
    for (const auto& p : parts) {
      bool weighted = false;
      for (const krylov_block& b : L.blocks)
        if (b.numbering == p.numbering && b.len > 0 && in_energy(b.numbering, every)) weighted = true;
      if (weighted && carried.find(p.name) == std::string::npos)
        carried += std::string(carried.empty() ? "" : " ") + p.name;
    }
    return "     Error: the energy of \"-fields " + chosen + "\" is zero in this run: perturbation field " + fmt_i(k) +
           (carried.empty() ? " carries none of u v w s" : " carries " + carried + " only") +
           ". SVD solver not initiated...";
  }
  return {};
}

std::vector<double> GROWTH_HORIZONS(const svd_settings_t& s) {
  const std::int32_t N = std::max(s.svd_Ntau, 0);
  const double D = std::max(N, 2) - 1;
  std::vector<double> tau(uz(N));
  for (std::int32_t i = 0; i < N; ++i)
    tau[uz(i)] = s.svd_tau_linear
                     ? s.svd_tau_start + i * (s.svd_tau_end - s.svd_tau_start) / D
                     : std::exp(std::log(s.svd_tau_start) + i * (std::log(s.svd_tau_end) - std::log(s.svd_tau_start)) / D);
  return tau;
}

void OPTIMAL_GROWTH_OF_FIELD(std::int32_t k, std::int32_t nconv, std::int32_t n, const std::string& field_prefix,
                             std::span<const std::complex<double>> ritz_vectors,
                             std::span<const std::complex<double>> ritz_values) {
  const svd_settings_t& s = svd_settings;
  const krylov_layout L = KRYLOV_FIELD_LAYOUT(k, false, layout_rows::free_nodes);
  growth_basis b;
  b.n = std::min<std::int64_t>(n, L.n);
  b.W = energy_weights(L, s);
  const std::vector<double> tau = GROWTH_HORIZONS(s);
  nconv = std::clamp<std::int32_t>(nconv, 0, static_cast<std::int32_t>(ritz_values.size()));
  b.Z.assign(ritz_vectors.begin(), ritz_vectors.begin() + static_cast<std::ptrdiff_t>(uz(nconv) * uz(b.n)));
  std::vector<growth_cplx> mu(ritz_values.begin(), ritz_values.begin() + nconv);
  std::int32_t pairs = 0;
  b.m = OPTIMAL_GROWTH_BASIS(b.Z, b.n, nconv, mu, pairs);

  const std::string stem = trim(field_prefix);
  const std::string eig_name = stem + "eigenvalues.dat", growth_name = stem + "sqr_singular_values.dat";
  std::string growth = pad_left("t", 25) + pad_left("sqr_singular_value", 25) + "\n";
  if (!write_table(eig_name, eigenvalue_table(mu, b.m, s.svd_T)) || !write_table(growth_name, growth)) return;
  if (b.m == 0) {
    say("     No eigenvalue has converged: no optimal growth can be computed for this field.");
    return;
  }
  FACTOR_GROWTH_BASIS(b, mu, s.svd_T);
  if (s.svd_vizmat) {
    MATRIX_VISUALISATION_FULL_C(stem + "vizmat_svd_q_eigenvectors", b.Z, static_cast<std::int32_t>(b.n), b.m);
    MATRIX_VISUALISATION_FULL_C(stem + "vizmat_svd_M", b.M, b.m, b.m);
    MATRIX_VISUALISATION_FULL_C(stem + "vizmat_svd_F", b.F, b.m, b.m);
  }
  growth_at_horizon h;
  for (std::size_t i = 0; i < tau.size(); ++i) {
    const std::string hstem = stem + "time" + INT_TO_STR_LEADING_ZEROS(3, static_cast<std::int64_t>(i + 1)) + "_";
    GROWTH_AT_HORIZON(b, tau[i], h);
    if (s.svd_vizmat) {
      MATRIX_VISUALISATION_FULL_C(hstem + "vizmat_svd_B", h.B, b.m, b.m);
      MATRIX_VISUALISATION_FULL_C(hstem + "vizmat_svd_v", h.V, b.m, b.m);
      MATRIX_VISUALISATION_FULL_C(hstem + "vizmat_svd_u", h.U, b.m, b.m);
    }
    say(rule);
    say("     Writing square of principal singular value, G(" + fmt_g0(tau[i], 6) + ") = " + fmt_g0(h.G, 8) +
        " to text file \"" + growth_name + "\"...");
    growth += fmt_g(tau[i], 25, 15, 4) + fmt_g(h.G, 25, 15, 4) + "\n";
    if (!write_table(growth_name, growth)) return;
    if (!s.svd_save && !s.svd_tecp) continue;
    write_singular_field(L, GROWTH_REAL_FIELD(b, h.initial), hstem, "RSV",
                         "right singular vector field (optimal initial condition)");
    write_singular_field(L, GROWTH_REAL_FIELD(b, h.response), hstem, "LSV", "left singular vector field");
  }
}

}  // namespace trelk
