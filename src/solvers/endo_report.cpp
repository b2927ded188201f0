// The end of the endogeneity calculation: the domain integral of every term field, the two
// blocks of them on the screen with the note on the growth rate, one row in the integrals
// file (a new numbered file when an existing one has other columns) and the fields in a
// Tecplot file of merged element points.
#include <sys/stat.h>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/atomic_file.hpp"
#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/format.hpp"
#include "base/run_outcome.hpp"
#include "base/text_utils.hpp"
#include "mesh/flow_fields.hpp"
#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"
#include "mesh/numbering.hpp"
#include "operators/element.hpp"
#include "output/tec_merge.hpp"
#include "solvers/endo_internal.hpp"
#include "state/run_settings.hpp"
#include "timeint/ti_advect.hpp"

namespace trelk::endo {

namespace {

using field = std::vector<double> endo_work_t::*;

// One term: its screen label, its columns in the file and the Tecplot file, its arrays, and
// when it is shown.
enum class shown { always, buoyancy, mhd, forcing };
struct term_row {
  const char* label;  // 39 characters, ending in "= "
  const char *file_sigma, *file_omega, *tec_sigma, *tec_omega;
  field sigma, omega;
  shown when;
};
const term_row TERMS[] = {
    {"       Convection by base flow       = ", "Esigma_conv", "Eomega_conv", "Esigma_conv", "Eomega_conv",
     &endo_work_t::Esigma_conv, &endo_work_t::Eomega_conv, shown::always},
    {"       Production by base flow shear = ", "Esigma_prod", "Eomega_prod", "Esigma_prod", "Eomega_prod",
     &endo_work_t::Esigma_prod, &endo_work_t::Eomega_prod, shown::always},
    {"       Pressure forces               = ", "Esigma_pres", "Eomega_pres", "Esigma_pres", "Eomega_pres",
     &endo_work_t::Esigma_pres, &endo_work_t::Eomega_pres, shown::always},
    {"       Buoyancy                      = ", "Esigma_bous", "Eomega_bous", "Esigma_bous", "Eomega_bous",
     &endo_work_t::Esigma_bous, &endo_work_t::Eomega_bous, shown::buoyancy},
    {"       Lorentz force                 = ", "Esigma_lorentz", "Eomega_lorentz", "Esigma_lorentz", "Eomega_lorentz",
     &endo_work_t::Esigma_lorentz, &endo_work_t::Eomega_lorentz, shown::mhd},
    {"       Linear forcing                = ", "Esigma_fcng", "Eomega_fcng", "Esigma_forcing", "Eomega_forcing",
     &endo_work_t::Esigma_forcing, &endo_work_t::Eomega_forcing, shown::forcing},
    {"       Viscous diffusion             = ", "Esigma_diss", "Eomega_diss", "Esigma_diss", "Eomega_diss",
     &endo_work_t::Esigma_diss, &endo_work_t::Eomega_diss, shown::always},
};

bool is_shown(const term_row& t, const endo_work_t& w) {
  const model_switches_t& sw = model_switches;
  switch (t.when) {
    case shown::buoyancy: return sw.isScalar && sw.isBuoyancy;
    case shown::mhd: return sw.isMHD;
    case shown::forcing: return w.isForcingNonzero;
    default: return true;
  }
}

std::string quoted(const std::string& s) { return std::string(1, '"').append(s).append(1, '"'); }

// The file of the prefix: the prefix, "_" unless it ends in one, and the fixed part.
std::string file_of(const std::string& prefix, const char* fixed) {
  std::string name = trim_trailing(prefix);
  if (name.empty() || name.back() != '_') name += "_";
  return name + fixed;
}

void screen(const endo_work_t& w) {
  const std::string dashes = std::string(39, ' ') + std::string(25, '-');
  const std::string equals = std::string(39, ' ') + std::string(25, '=');
  const double sigma_tot = DOMAIN_INT(w.Esigma_tot);
  for (const bool sigma : {true, false}) {
    say(sigma ? "     E_sigma (growth rate) endogeneity component domain integrals:"
              : "     E_omega (frequency) endogeneity component domain integrals:");
    for (const term_row& t : TERMS)
      if (is_shown(t, w)) say(t.label + fmt_g0(DOMAIN_INT(w.*(sigma ? t.sigma : t.omega)), 15));
    say(dashes);
    say(std::string(sigma ? "       Total (E_sigma) endogeneity   = " : "       Total (E_omega) endogeneity   = ") +
        fmt_g0(sigma ? sigma_tot : DOMAIN_INT(w.Eomega_tot), 15));
    say(equals);
  }
  say("     Note: Your eigenmode growth rate should match " + fmt_g0(sigma_tot, 15) + ".");
  say("           If it does not, there is likely a problem - please report this to the developer.");
}

// The terms of the linearised step that the endogeneity has no field for, as they are active
// in this run; the totals then leave them out.
void warn_missing_terms() {
  const model_switches_t& sw = model_switches;
  std::vector<std::string> missing;
  const std::int32_t gs = forcing_terms.G_s.kind;
  if (sw.isScalar && gs >= 1 && gs <= 4) missing.emplace_back("the linear scalar forcing G_s");
  if (sw.isScalar && (sw.isCentrifugalAdvection || sw.isCentrifugalConvection))
    missing.emplace_back("centrifugal buoyancy");
  if (sw.isCylindrical && sw.isWvel && sw.isAxirotate) missing.emplace_back("the rotating frame");
  if (sw.isScalar && ((sw.isScalarUvelForcing && sw.scalar_uvel_coeff != 0.0) ||
                      (sw.isScalarVvelForcing && sw.scalar_vvel_coeff != 0.0)))
    missing.emplace_back("the scalar forcing by the velocity");
  if (missing.empty()) return;
  std::string list;
  for (std::size_t i = 0; i < missing.size(); ++i)
    list += (i == 0 ? "" : i + 1 == missing.size() ? " and " : ", ") + missing[i];
  say("     Warning: The linearised step of this run also holds " + list +
      ", which have no endogeneity component: the totals do not include them and need not match the growth rate.");
}

// The first line of a file, or nothing when it cannot be read.
std::string first_line(const std::string& name) {
  std::ifstream in(name);
  std::string line;
  std::getline(in, line);
  return line;
}

bool exists(const std::string& name) {
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0;
}

// One row of the integrals under the header into name, or, when name exists with another
// header, into the first of name_1, name_2, ... (before the extension) that is new or has
// this header.
bool integrals_file(const endo_work_t& w, const std::string& name) {
  std::string header, row;
  for (const bool sigma : {true, false}) {
    for (const term_row& t : TERMS)
      if (is_shown(t, w)) {
        header += pad_left(sigma ? t.file_sigma : t.file_omega, 30);
        row += fmt_g(DOMAIN_INT(w.*(sigma ? t.sigma : t.omega)), 25, 15, 4);
      }
    header += pad_left(sigma ? "Esigma_tot" : "Eomega_tot", 30);
    row += fmt_g(DOMAIN_INT(sigma ? w.Esigma_tot : w.Eomega_tot), 25, 15, 4);
  }
  std::string target = name;
  for (std::int32_t n = 1; exists(target) && first_line(target) != header; ++n) {
    if (n > 9999) {
      say("     Error! No file of the names " + quoted(name) + ", " + quoted(ADD_STRING_BEFORE_EXTENSION(name, "_1")) +
          ", ... is free for the endogeneity integrals.");
      COMMAND_NOT_CARRIED_OUT(not_carried_out::file_not_written);
      return false;
    }
    target = ADD_STRING_BEFORE_EXTENSION(name, std::string(1, '_').append(fmt_i(n)));
  }
  if (target != name)
    say("     Warning: File " + quoted(name) +
        " holds other columns than this run's: the endogeneity integrals go to file " + quoted(target) + ".");
  table_file t;
  if (!open_table(t, target, header)) {
    say("     Error! The endogeneity integrals file " + quoted(target) +
        " cannot be written: " + std::strerror(t.file.err) + ".");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::file_not_written);
    return false;
  }
  say(std::string(t.is_new ? "     Writing endogeneity domain integral quantities to new file "
                           : "     Writing endogeneity domain integral quantities to existing file ") +
      quoted(target));
  table_line(t, row);
  if (commit_table(t)) return true;
  say("     Error! The endogeneity integrals file " + quoted(target) +
      " cannot be written: " + std::strerror(t.file.err) + ".");
  COMMAND_NOT_CARRIED_OUT(not_carried_out::file_not_written);
  return false;
}

// The base flow, the sensitivity and every shown term at the merged element points.
bool tecplot_file(const endo_work_t& w, const std::string& name) {
  const model_switches_t& sw = model_switches;
  const flow_fields_t& f = flow_fields;
  const var_numbering_t& vn = var_numbering;
  const auto elemental = [](const std::vector<double>& g, const var_map& vm) {
    std::vector<double> out(vm.gmap.size());
    for (std::size_t j = 0; j < out.size(); ++j) out[j] = g[uz(vm.gmap[j] - 1)];
    return out;
  };
  std::vector<std::string> names = {"X", "Y", "u_base", "v_base"};
  std::vector<std::vector<double>> base = {elemental(f.u[0], vn.u), elemental(f.v[0], vn.v)};
  if (sw.isWvel) {
    names.emplace_back("w_base");
    base.push_back(elemental(f.w[0], vn.w));
  }
  if (sw.isScalar) {
    names.emplace_back("scalar_base");
    base.push_back(elemental(f.s[0], vn.s));
  }
  std::vector<std::span<const double>> columns = {geometry.node_x, geometry.node_y};
  for (const std::vector<double>& b : base) columns.emplace_back(b);
  names.emplace_back("Sensitivity");
  columns.emplace_back(w.Sensitivity);
  for (const bool sigma : {true, false}) {
    for (const term_row& t : TERMS)
      if (is_shown(t, w)) {
        names.emplace_back(sigma ? t.tec_sigma : t.tec_omega);
        columns.emplace_back(w.*(sigma ? t.sigma : t.omega));
      }
    names.emplace_back(sigma ? "Esigma_tot" : "Eomega_tot");
    columns.emplace_back(sigma ? w.Esigma_tot : w.Eomega_tot);
  }
  return TEC_WRITE_MERGED_ZONE(name, "Trelk 2D endogeneity data", names, columns,
                               "     Writing endogeneity component fields to Tecplot file " + quoted(name));
}

}  // namespace

bool report_and_files(const endo_work_t& w, const std::string& prefix) {
  screen(w);
  warn_missing_terms();
  return integrals_file(w, file_of(prefix, "endogeneity_domain_int.dat")) &&
         tecplot_file(w, file_of(prefix, "endogeneity_tecp.plt"));
}

}  // namespace trelk::endo
