#include "timeint/ti_advect.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "base/console.hpp"
#include "base/msg_passing.hpp"
#include "base/text_utils.hpp"
#include "expr/math_parser.hpp"
#include "mesh/config.hpp"
#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"

namespace trelk {

forcing_terms_t forcing_terms;

namespace {

// Points per call of the array evaluator: the variable rows of one chunk stay in cache and
// nothing mesh-sized is needed beyond the term's own field.
constexpr std::size_t CHUNK = 512;
constexpr std::size_t NVAR = 7;  // t x y z p rkv sr

std::vector<double>& chunk_values() {
  static std::vector<double> values(NVAR * CHUNK, 0.0);
  return values;
}

// field(i) = the formula at (t, node i, p = 0, RKV, sr = 0) for i < n; z = 0 in two
// dimensions.
void evaluate_at_nodes(std::int32_t fn, double t, std::int64_t n, std::vector<double>& field) {
  const geometry_t& g = geometry;
  const bool three_d = mesh_data.Ndimension == 3;
  const double rkv = run_settings.RKV;
  std::vector<double>& values = chunk_values();
  const auto total = static_cast<std::size_t>(std::max<std::int64_t>(n, 0));
  for (std::size_t start = 0; start < total; start += CHUNK) {
    const std::size_t m = std::min(CHUNK, total - start);
    for (std::size_t j = 0; j < m; ++j) {
      double* v = values.data() + NVAR * j;
      const std::size_t i = start + j;
      v[0] = t;
      v[1] = g.node_x[i];
      v[2] = g.node_y[i];
      v[3] = three_d ? g.node_z[i] : 0.0;
      v[4] = 0.0;
      v[5] = rkv;
      v[6] = 0.0;
    }
    S_EVALUATEFN_ARRAY(fn, std::span<const double>(values.data(), NVAR * m), static_cast<std::int64_t>(NVAR),
                       std::span<double>(field.data() + start, m));
  }
}

double evaluate_uniform(std::int32_t fn, double t) {
  const std::array<double, NVAR> v = {t, 0.0, 0.0, 0.0, 0.0, run_settings.RKV, 0.0};
  double r = 0.0;
  S_EVALUATEFN_REAL(fn, v, r);
  return r;
}

// Brings kinds 3 and 4 to the current time; returns the count of entries the additions
// may cover (never more than the term's field holds for the field kinds).
std::size_t refresh(std::int64_t n, std::size_t out_size, forcing_term& term) {
  std::size_t count = std::min(static_cast<std::size_t>(std::max<std::int64_t>(n, 0)), out_size);
  switch (term.kind) {
    case 3: term.value = evaluate_uniform(term.fn, stepping_state.t); break;
    case 4:
      count = std::min(count, term.field.size());
      evaluate_at_nodes(term.fn, stepping_state.t, static_cast<std::int64_t>(count), term.field);
      break;
    case 2: count = std::min(count, term.field.size()); break;
    default: break;
  }
  return count;
}

bool uniform_kind(std::int32_t kind) { return kind == 1 || kind == 3; }
bool field_kind(std::int32_t kind) { return kind == 2 || kind == 4; }

// out(i) += G(i) u(i); a complex u has both parts scaled by the real coefficient.
template <typename T>
void add_linear_term(std::int64_t n, std::span<T> out, std::span<const T> u, forcing_term& term) {
  const std::size_t count = std::min(refresh(n, out.size(), term), u.size());
  if (uniform_kind(term.kind)) {
    const double c = term.value;
    for (std::size_t i = 0; i < count; ++i) out[i] += u[i] * c;
  } else if (field_kind(term.kind)) {
    const double* f = term.field.data();
    for (std::size_t i = 0; i < count; ++i) out[i] += u[i] * f[i];
  }
}

}  // namespace

void FORCING_TERM_PROCESSING(std::string_view name, std::int64_t n, forcing_term& term) {
  const std::string head = "     Forcing term \"" + trim(name) + "\": ";
  std::string line;
  switch (term.kind) {
    case 1:
      term.value = evaluate_uniform(term.fn, 0.0);
      line = "Pre-evaluated constant.";
      break;
    case 2:
      term.field.assign(static_cast<std::size_t>(std::max<std::int64_t>(n, 0)), 0.0);
      evaluate_at_nodes(term.fn, 0.0, n, term.field);
      line = "Allocated storage and pre-evaluated forcing term.";
      break;
    case 3: line = "Time-varying constant will be evaluated during time stepping."; break;
    case 4:
      term.field.assign(static_cast<std::size_t>(std::max<std::int64_t>(n, 0)), 0.0);
      line = "Allocated storage for time-and-space-varying forcing term.";
      break;
    default: return;
  }
  if (process_info.rank == 0) say(head + line);
}

std::array<configured_forcing, 8> CONFIGURED_FORCING_TERMS() {
  const cfg_functions_t& cf = cfg_functions;
  return {{{"F_u", cf.forcing_kind_fu, cf.forcing_fn_fu},
           {"F_v", cf.forcing_kind_fv, cf.forcing_fn_fv},
           {"F_w", cf.forcing_kind_fw, cf.forcing_fn_fw},
           {"F_s", cf.forcing_kind_fs, cf.forcing_fn_fs},
           {"G_u", cf.forcing_kind_gu, cf.forcing_fn_gu},
           {"G_v", cf.forcing_kind_gv, cf.forcing_fn_gv},
           {"G_w", cf.forcing_kind_gw, cf.forcing_fn_gw},
           {"G_s", cf.forcing_kind_gs, cf.forcing_fn_gs}}};
}

void INITIALIZE_FORCING_TERM_DATA() {
  forcing_terms_t& ft = forcing_terms;
  const std::array<forcing_term*, 8> terms = {&ft.F_u, &ft.F_v, &ft.F_w, &ft.F_s, &ft.G_u, &ft.G_v, &ft.G_w, &ft.G_s};
  const std::array<configured_forcing, 8> cfg = CONFIGURED_FORCING_TERMS();
  for (std::size_t i = 0; i < terms.size(); ++i) {
    terms[i]->kind = cfg[i].kind;
    terms[i]->fn = cfg[i].fn;
    terms[i]->field = std::vector<double>();
  }
  for (std::size_t i = 0; i < terms.size(); ++i) FORCING_TERM_PROCESSING(cfg[i].name, mesh_data.Nelemental, *terms[i]);
}

void FORCING_TERM_EVALUATION_F(std::int64_t n, std::span<double> out, forcing_term& term) {
  const std::size_t count = refresh(n, out.size(), term);
  if (uniform_kind(term.kind)) {
    const double c = term.value;
    for (std::size_t i = 0; i < count; ++i) out[i] += c;
  } else if (field_kind(term.kind)) {
    const double* f = term.field.data();
    for (std::size_t i = 0; i < count; ++i) out[i] += f[i];
  }
}

void FORCING_TERM_EVALUATION_G_REAL(std::int64_t n, std::span<double> out, std::span<const double> u,
                                    forcing_term& term) {
  add_linear_term<double>(n, out, u, term);
}

void FORCING_TERM_EVALUATION_G_CMPLX(std::int64_t n, std::span<std::complex<double>> out,
                                     std::span<const std::complex<double>> u, forcing_term& term) {
  add_linear_term<std::complex<double>>(n, out, u, term);
}

}  // namespace trelk
