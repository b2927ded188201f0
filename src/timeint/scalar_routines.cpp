#include "timeint/scalar_routines.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/format.hpp"
#include "base/text_utils.hpp"
#include "expr/classify.hpp"
#include "expr/math_parser.hpp"
#include "mesh/config.hpp"
#include "mesh/flow_fields.hpp"
#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"
#include "mesh/neumann_bc_set.hpp"
#include "mesh/nml_vect.hpp"
#include "mesh/numbering.hpp"
#include "state/loaded_fields.hpp"
#include "state/pert_settings.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"
#include "timeint/pert_vectors.hpp"

namespace trelk {

std::vector<std::int32_t> open_pressure_ids;

namespace {

using levels_t = std::array<std::vector<double>, 4>;

// The formula at the elemental node of zero-based index e at time t; z = 0 in two dimensions.
double value_at_node(std::int32_t fn, std::size_t e, double t) {
  const geometry_t& geo = geometry;
  const double z = mesh_data.Ndimension == 3 ? geo.node_z[e] : 0.0;
  const std::array<double, 7> v = {t, geo.node_x[e], geo.node_y[e], z, 0.0, run_settings.RKV, 0.0};
  double r = 0.0;
  S_EVALUATEFN_REAL(fn, v, r);
  return r;
}

// The formula at global node g (one-based) of a numbering at time t, at the coordinates of
// the elemental node that stands for it.
double value_at(std::int32_t fn, const var_map& vm, std::int32_t g, double t) {
  return value_at_node(fn, static_cast<std::size_t>(vm.gmap_inv[static_cast<std::size_t>(g - 1)] - 1), t);
}

void clear(std::vector<double>& v) { std::fill(v.begin(), v.end(), 0.0); }

// Levels 2, 1, 0 of every global node from the initial formula at t - 2dt, t - dt, t.
void initial_levels(std::int32_t fn, const var_map& vm, levels_t& f) {
  const double t = stepping_state.t, dt = run_settings.dt;
  const auto n = std::min<std::size_t>(static_cast<std::size_t>(std::max(vm.Nglobal, 0)), f[0].size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto g = static_cast<std::int32_t>(i + 1);
    f[2][i] = value_at(fn, vm, g, t - 2.0 * dt);
    f[1][i] = value_at(fn, vm, g, t - dt);
    f[0][i] = value_at(fn, vm, g, t);
  }
}

std::int32_t boundary_fn(const std::vector<std::int32_t>& bc_fn, const var_map& vm, std::int32_t g) {
  const std::int32_t bid = vm.bid_of_node[static_cast<std::size_t>(g - vm.nfree - 1)];
  return (bid >= 0 && static_cast<std::size_t>(bid) < bc_fn.size()) ? bc_fn[static_cast<std::size_t>(bid)] : 0;
}

// Steady Dirichlet values at t into level 0, copied into levels 1 and 2.
void steady_dirichlet(const std::vector<std::int32_t>& bc_fn, const var_map& vm, levels_t& f) {
  const double t = stepping_state.t;
  for (const std::int32_t g : vm.dir_steady) f[0][static_cast<std::size_t>(g - 1)] = value_at(boundary_fn(bc_fn, vm, g), vm, g, t);
  for (const std::int32_t g : vm.dir_steady) {
    const auto i = static_cast<std::size_t>(g - 1);
    f[1][i] = f[0][i];
    f[2][i] = f[0][i];
  }
}

// Time-dependent Dirichlet values at t - 2dt, t - dt and t into levels 2, 1, 0.
void transient_dirichlet(const std::vector<std::int32_t>& bc_fn, const var_map& vm, levels_t& f) {
  const double t = stepping_state.t, dt = run_settings.dt;
  for (const std::int32_t g : vm.dir_transient) {
    const auto i = static_cast<std::size_t>(g - 1);
    const std::int32_t fn = boundary_fn(bc_fn, vm, g);
    f[2][i] = value_at(fn, vm, g, t - 2.0 * dt);
    f[1][i] = value_at(fn, vm, g, t - dt);
    f[0][i] = value_at(fn, vm, g, t);
  }
}

// The steady Dirichlet nodes of a variable whose formulas read rkv, with their formulas.
template <class F>
void for_rkv_nodes(const std::vector<std::int32_t>& bc_fn, const var_map& vm, F&& each) {
  for (const std::int32_t g : vm.dir_steady) {
    const std::int32_t fn = boundary_fn(bc_fn, vm, g);
    if (boundary_formula_reads_rkv(fn)) each(g, fn);
  }
}

// Every Dirichlet value of a one-level field at t.
void dirichlet_at_t(const std::vector<std::int32_t>& bc_fn, const var_map& vm, const std::vector<std::int32_t>& nodes,
                    std::vector<double>& f) {
  for (const std::int32_t g : nodes) f[static_cast<std::size_t>(g - 1)] = value_at(boundary_fn(bc_fn, vm, g), vm, g, stepping_state.t);
}

// Values below this are the rounding of a formula that vanishes there.
constexpr double NEGLIGIBLE_VALUE = 1e-13;

// Two boundary values of a node conflict when they differ beyond the rounding of formulas of
// their scale (the scale at least 1, as a velocity of a case of unit speed). The bound, a
// billionth, is also one unit of the last of the ten digits a warning prints, so the two
// values it names always read differently.
bool values_conflict(double a, double b) {
  return std::fabs(a - b) > 1e-9 * std::max({1.0, std::fabs(a), std::fabs(b)});
}

}  // namespace

std::string boundary_id_list(const std::vector<std::int32_t>& ids) {
  std::string s = ids.size() == 1 ? "boundary " : "boundaries ";
  for (std::size_t i = 0; i < ids.size(); ++i)
    s += (i == 0 ? "" : i + 1 == ids.size() ? " and " : ", ") + fmt_i(ids[i]);
  return s;
}

namespace {

// The text in lines of at most 110 characters, broken at blanks, each after the indent.
void say_wrapped(const std::string& indent, const std::string& text) {
  constexpr std::size_t WIDTH = 110;
  std::string line;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find(' ', at), text.size());
    const std::string_view word = std::string_view(text).substr(at, end - at);
    if (!line.empty() && indent.size() + line.size() + 1 + word.size() > WIDTH) {
      say(indent + line);
      line.clear();
    }
    if (!line.empty()) line += ' ';
    line += word;
    at = end + 1;
  }
  if (!line.empty()) say(indent + line);
}

std::string point_of(std::size_t e) {
  const geometry_t& G = geometry;
  std::string s(1, '(');
  s += num_to_str_trimmed(G.node_x[e], 10);
  s += ", ";
  s += num_to_str_trimmed(G.node_y[e], 10);
  if (mesh_data.Ndimension == 3) {
    s += ", ";
    s += num_to_str_trimmed(G.node_z[e], 10);
  }
  s += ')';
  return s;
}

}  // namespace

void REPORT_UNUSED_W_DATA() {
  if (mesh_data.Ndimension != 2 || model_switches.isWvel || model_switches.isFourier3D) return;
  const cfg_functions_t& cf = cfg_functions;
  const double t = stepping_state.t;
  const auto nonzero = [&](std::int32_t fn, std::size_t e) { return std::fabs(value_at_node(fn, e, t)) > NEGLIGIBLE_VALUE; };
  bool initial = false;
  if (cf.has_init_field && !base_flow_loaded)
    for (std::size_t e = 0; e < uz(mesh_data.Nelemental) && !initial; ++e) initial = nonzero(cf.init_fn_w, e);
  std::vector<std::int32_t> ids;
  for (std::int32_t id = 1; id <= mesh_data.Nbid; ++id) {
    const std::int32_t code = bc_code_of(id);
    if (!THIS_ID("w", "dirichlet", code) && !THIS_ID("w", "neumann", code)) continue;
    if (uz(id) >= bc_table.bc_fn_w.size()) continue;
    const std::int32_t fn = bc_table.bc_fn_w[uz(id)];
    bool given = false;
    for_boundary_nodes(id, [&](std::size_t e) { given = given || nonzero(fn, e); });
    if (given) ids.push_back(id);
  }
  if (!initial && ids.empty()) return;
  std::string what = initial ? "the initial field formula" : "";
  if (!ids.empty()) what += (initial ? " and of the conditions of " : "the conditions of ") + boundary_id_list(ids);
  say("     Warning: The w-velocity is not active (\"WVEL\" is off): the w of " + what + " is dropped.");
  say("              Give \"WVEL\" before \"INIT\" to include it.");
}

void REPORT_DIRICHLET_CONFLICTS() {
  const var_numbering_t& vn = var_numbering;
  const bc_table_t& bc = bc_table;
  const model_switches_t& sw = model_switches;
  const bool w_active = mesh_data.Ndimension == 3 || sw.isWvel || sw.isFourier3D;
  struct variable {
    char letter;
    bool on;
    const var_map& vm;
    const std::vector<std::int32_t>& fn;
  };
  const variable vars[] = {{'u', true, vn.u, bc.bc_fn_u},     {'v', true, vn.v, bc.bc_fn_v},
                           {'w', w_active, vn.w, bc.bc_fn_w}, {'p', true, vn.p, bc.bc_fn_p},
                           {'s', sw.isScalar, vn.s, bc.bc_fn_s}, {'e', sw.isMHD, vn.e, bc.bc_fn_e}};
  const double t = stepping_state.t;
  bool any = false;
  for (const variable& var : vars) {
    const var_map& vm = var.vm;
    if (!var.on || !vm.exists || vm.gmap.empty()) continue;
    const std::string name(1, var.letter);
    const auto formula = [&](std::int32_t id) { return uz(id) < var.fn.size() ? var.fn[uz(id)] : 0; };
    std::vector<std::pair<std::int32_t, std::int32_t>> warned;
    for (std::int32_t id = 1; id <= mesh_data.Nbid; ++id) {
      if (!THIS_ID(name, "dirichlet", bc_code_of(id))) continue;
      for_boundary_nodes(id, [&](std::size_t e) {
        const std::int32_t g = vm.gmap[e];
        if (g <= vm.nfree || g > vm.nbg) return;
        const std::int32_t holder = vm.bid_of_node[uz(g - vm.nfree - 1)];
        if (holder == id || holder < 1) return;
        const std::pair<std::int32_t, std::int32_t> pair{std::min(id, holder), std::max(id, holder)};
        if (std::find(warned.begin(), warned.end(), pair) != warned.end()) return;
        const double mine = value_at(formula(id), vm, g, t), held = value_at(formula(holder), vm, g, t);
        if (!values_conflict(mine, held)) return;
        warned.push_back(pair);
        any = true;
        const auto num = [](double x) { return num_to_str_trimmed(x, 10); };
        const std::size_t at = uz(vm.gmap_inv[uz(g - 1)] - 1);
        say("     Warning: The node at " + point_of(at) + " lies on Dirichlet boundaries " + fmt_i(pair.first) +
            " and " + fmt_i(pair.second) + " of " + name + ", which give it " + name + " = " +
            num(pair.first == id ? mine : held) + " and " + name + " = " + num(pair.first == id ? held : mine) +
            "; it holds " + name + " = " + num(held) + ", the value of boundary " + fmt_i(holder) + ".");
      });
    }
  }
  if (any)
    say("              (A node on two Dirichlet boundaries takes the value of the last of its Dirichlet sides: "
        "see \"HELP CONFIG\".)");
}

bool normal_velocity_open(std::int32_t id, bool& periodic) {
  const mesh_data_t& md = mesh_data;
  const bool three_d = md.Ndimension == 3, axi = !three_d && model_switches.isCylindrical;
  const std::int32_t N = md.Nqdpts, nsides = three_d ? 6 : 4, ncomp = three_d ? 3 : 2;
  const bnd_normals_t& bn = bnd_normals;
  const tensor_node_map& map = numbering.elem_num_map;
  static constexpr const char* letters[] = {"u", "v", "w"};
  // The components that carry the normal velocity somewhere on the boundary; on the axis
  // of axisymmetric runs the boundary integral of the condition vanishes with r.
  std::array<bool, 3> normal{};
  const auto visit = [&](std::size_t k, std::size_t el) {
    if (axi && geometry.node_y[el] < AXIS_RADIUS) return;
    const std::array<double, 3> n = {bn.nrm_x[k], bn.nrm_y[k], three_d ? bn.nrm_z[k] : 0.0};
    const double mag = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (std::size_t c = 0; c < 3; ++c) normal[c] = normal[c] || std::fabs(n[c]) > 1e-6 * mag;
  };
  for (std::int32_t e = 1; e <= md.Nelem; ++e)
    for (std::int32_t s = 1; s <= nsides; ++s) {
      if (elem_bnd_of(e, s) != id) continue;
      const std::size_t off = uz(e - 1) * uz(md.npe);
      for (std::int32_t p = 1; p <= N; ++p) {
        if (!three_d) {
          visit(nrm_index_2d(N, p, s, e), off + uz(side_node(map, s, p) - 1));
          continue;
        }
        for (std::int32_t q = 1; q <= N; ++q) visit(nrm_index_3d(N, p, q, s, e), off + uz(face_node(map, s, p, q) - 1));
      }
    }
  const std::int32_t code = bc_code_of(id);
  bool open = false;
  periodic = false;
  for (std::int32_t c = 0; c < ncomp; ++c) {
    open = open || (normal[uz(c)] && !THIS_ID(letters[c], "dirichlet", code));
    periodic = periodic || THIS_ID(letters[c], "periodic", code);
  }
  return open;
}

void REPORT_OPEN_PRESSURE_SIDES() {
  std::vector<std::int32_t> ids, outflow_ids, periodic_ids;
  for (std::int32_t id = 1; id <= mesh_data.Nbid; ++id) {
    bool periodic = false;
    if (!BC_SET_SIDE_QUALIFIES(1, id) || !normal_velocity_open(id, periodic)) continue;
    ids.push_back(id);
    (periodic ? periodic_ids : outflow_ids).push_back(id);
  }
  open_pressure_ids = ids;
  if (ids.empty()) return;
  // A periodic velocity pairs its sides, but the pressure is paired only by a periodic
  // condition of its own: without one the pair is open for the pressure.
  const std::string outflow = "an outflow a Dirichlet pressure (e.g. \"btag " +
                              fmt_i(outflow_ids.empty() ? 0 : outflow_ids.front()) + " p 1 0\")";
  std::string pair = "periodic sides the periodic pressure too (";
  for (std::size_t i = 0; i < periodic_ids.size(); ++i) {
    if (i > 0) pair += i + 1 == periodic_ids.size() ? " and " : ", ";
    pair += "\"btag " + fmt_i(periodic_ids[i]) + " p 4\"";
  }
  pair += ")";
  say("     Warning: The pressure of " + boundary_id_list(ids) +
      " takes the high-order condition, but the normal velocity");
  say("              is not prescribed there: the condition is then inexact at orders 1 and 2 and unstable at");
  const std::string advice = periodic_ids.empty() ? outflow : outflow_ids.empty() ? pair : outflow + " and " + pair;
  say_wrapped("              ", "order 3. Give " + advice + ": see \"HELP CONFIG\".");
}

void SAY_OPEN_PRESSURE_CAUSE() {
  if (open_pressure_ids.empty()) return;
  const std::string where = boundary_id_list(open_pressure_ids);
  say("   ***** The cause is likely the pressure condition of " + where + ", of which init warned: *****");
  say("   ***** \"The pressure of " + where +
      " takes the high-order condition, but the normal velocity is not prescribed there\". *****");
}

void INITIALIZE_FLOW_VECTORS() {
  flow_fields_t& f = flow_fields;
  const var_numbering_t& vn = var_numbering;
  const cfg_functions_t& cf = cfg_functions;
  const bc_table_t& bc = bc_table;
  const model_switches_t& sw = model_switches;
  const bool w_active = mesh_data.Ndimension == 3 || sw.isWvel;

  clear(f.u[3]);
  clear(f.v[3]);
  if (w_active) clear(f.w[3]);

  if (!base_flow_loaded) {
    for (std::size_t level = 0; level <= 2; ++level) {
      clear(f.u[level]);
      clear(f.v[level]);
      if (w_active) clear(f.w[level]);
    }
    clear(f.p);
    if (cf.has_init_field) {
      initial_levels(cf.init_fn_u, vn.u, f.u);
      initial_levels(cf.init_fn_v, vn.v, f.v);
      if (w_active) initial_levels(cf.init_fn_w, vn.w, f.w);
      const auto np = std::min<std::size_t>(static_cast<std::size_t>(std::max(vn.p.Nglobal, 0)), f.p.size());
      for (std::size_t i = 0; i < np; ++i)
        f.p[i] = value_at(cf.init_fn_p, vn.p, static_cast<std::int32_t>(i + 1), stepping_state.t);
    }
  }

  // Dirichlet values are imposed at the current t also on a loaded flow.
  steady_dirichlet(bc.bc_fn_u, vn.u, f.u);
  steady_dirichlet(bc.bc_fn_v, vn.v, f.v);
  if (w_active) steady_dirichlet(bc.bc_fn_w, vn.w, f.w);
  dirichlet_at_t(bc.bc_fn_p, vn.p, vn.p.dir_steady, f.p);
  if (sw.isMHD) dirichlet_at_t(bc.bc_fn_e, vn.e, vn.e.dir_steady, f.e);

  transient_dirichlet(bc.bc_fn_u, vn.u, f.u);
  transient_dirichlet(bc.bc_fn_v, vn.v, f.v);
  if (w_active) transient_dirichlet(bc.bc_fn_w, vn.w, f.w);
  dirichlet_at_t(bc.bc_fn_p, vn.p, vn.p.dir_transient, f.p);
  if (sw.isMHD) dirichlet_at_t(bc.bc_fn_e, vn.e, vn.e.dir_transient, f.e);

  if (pert_settings.isPert) INIT_LIN_PERT_VECTORS();
  if (sw.isScalar) INIT_SCALAR_VECTORS();
}

bool boundary_formula_reads_rkv(std::int32_t fn) {
  constexpr std::size_t RKV_VARIABLE = 5;  // of "t x y z p rkv sr"
  return find_fn_slot(fn) != nullptr && formula_reads(fn, 7)[RKV_VARIABLE];
}

bool IMPOSE_RKV_DIRICHLET_AGAIN() {
  flow_fields_t& f = flow_fields;
  const var_numbering_t& vn = var_numbering;
  const bc_table_t& bc = bc_table;
  const model_switches_t& sw = model_switches;
  const double t = stepping_state.t;
  bool any = false;
  // Steady values stand in all three levels, as at init.
  const auto levels = [&](const std::vector<std::int32_t>& bc_fn, const var_map& vm, levels_t& lv) {
    for_rkv_nodes(bc_fn, vm, [&](std::int32_t g, std::int32_t fn) {
      const double v = value_at(fn, vm, g, t);
      for (std::size_t L = 0; L <= 2; ++L) lv[L][uz(g - 1)] = v;
      any = true;
    });
  };
  const auto one_level = [&](const std::vector<std::int32_t>& bc_fn, const var_map& vm, std::vector<double>& x) {
    for_rkv_nodes(bc_fn, vm, [&](std::int32_t g, std::int32_t fn) {
      x[uz(g - 1)] = value_at(fn, vm, g, t);
      any = true;
    });
  };
  levels(bc.bc_fn_u, vn.u, f.u);
  levels(bc.bc_fn_v, vn.v, f.v);
  if (mesh_data.Ndimension == 3 || sw.isWvel) levels(bc.bc_fn_w, vn.w, f.w);
  if (sw.isScalar) levels(bc.bc_fn_s, vn.s, f.s);
  one_level(bc.bc_fn_p, vn.p, f.p);
  if (sw.isMHD) one_level(bc.bc_fn_e, vn.e, f.e);
  return any;
}

void INIT_SCALAR_VECTORS() {
  flow_fields_t& f = flow_fields;
  const var_map& vs = var_numbering.s;
  const cfg_functions_t& cf = cfg_functions;
  if (!base_scalar_loaded) {
    for (std::size_t level = 0; level <= 2; ++level) clear(f.s[level]);
    if (cf.has_init_scalar) initial_levels(cf.init_fn_s, vs, f.s);
  }
  steady_dirichlet(bc_table.bc_fn_s, vs, f.s);
  transient_dirichlet(bc_table.bc_fn_s, vs, f.s);
}

}  // namespace trelk
