// The energy groups of a field file: the kinetic-energy budget of a perturbation field with
// its screen table of minima, maxima and volume integrals, and the available potential
// energy density of the stratified base flow.
#include <algorithm>
#include <limits>
#include <string>

#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/format.hpp"
#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"
#include "operators/elliptic_ops.hpp"
#include "output/stratified_energy.hpp"
#include "output/tec_fields.hpp"
#include "state/run_settings.hpp"

namespace trelk {

namespace {

// One row of the table: the label in 25 characters, then the minimum, the maximum and the
// volume integral (per unit span; 2 pi r dr in axisymmetric runs) in G25.15E4.
std::string table_row(const std::string& label, const std::vector<double>& f) {
  const std::vector<double>& mass = elliptic_ops.elem_mass;
  const bool cyl = model_switches.isCylindrical;
  double lo = std::numeric_limits<double>::max(), hi = -lo, I = 0.0;
  for (std::size_t i = 0; i < f.size(); ++i) {
    lo = std::min(lo, f[i]);
    hi = std::max(hi, f[i]);
    I += f[i] * mass[i] * (cyl ? 6.283185307179586 * geometry.node_y[i] : 1.0);
  }
  return pad_right(label, 25) + fmt_g(lo, 25, 15, 4) + fmt_g(hi, 25, 15, 4) + fmt_g(I, 25, 15, 4);
}

}  // namespace

void tec_pert_ke_terms(const tec_groups& g, tec_field_data& d) {
  if (!g.pertKE) return;
  CALC_PERT_EK_TERMS(d.k, 0.0, d.ke);
  // The buoyancy terms describe a stratified base flow; in any other they are not written.
  if (model_switches.isBuoyancy) {
    const stratification_check c = STRATIFICATION_PRECONDITIONS();
    if (c != stratification_check::ok) {
      say(std::string("     Warning: the buoyancy terms of the perturbation kinetic energy need a stratified "
                      "Boussinesq flow (") +
          stratification_reason(c) + "); written as zeros.");
      for (std::vector<double>* a : {&d.ke.APEconv, &d.ke.Econv_up1up1dTd1, &d.ke.Econv_up1up2dTd2})
        std::fill(a->begin(), a->end(), 0.0);
    }
  }
  say("");
  say("       Out-of-plane-averaged perturbation kinetic energy evolution terms:");
  say("       Term:                                  Min:                     Max:       Volume_integrated:");
  for (const pert_ke_column& c : pert_ke_columns(d.ke)) say(table_row("       " + c.name + ":", *c.values));
  say("");
  say(table_row("       Tot. kin. energy:", d.ke.k_pert));
  say("");
}

void tec_ape_density(const tec_groups& g, tec_field_data& d) {
  if (!g.APE) return;
  stratified_energy r;
  stratification_check c = STRATIFICATION_PRECONDITIONS();
  if (c == stratification_check::ok) c = CALC_STRATIFIED_ENERGY(r);
  if (c != stratification_check::ok) {
    say(std::string("     Warning: the available potential energy density needs a stratified Boussinesq flow (") +
        stratification_reason(c) + "); written as zeros.");
    return;
  }
  WRITE_T_ZREF_DATA(r);
  say("       APE density calculation");
  PRINT_STRATIFIED_ENERGY(r, 3);
  d.ape_density = std::move(r.ape);
}

}  // namespace trelk
