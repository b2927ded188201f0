#include "diagnostics/flow_point.hpp"

#include "base/console.hpp"
#include "base/format.hpp"
#include "base/run_outcome.hpp"
#include "base/text_utils.hpp"
#include "command/cli_args.hpp"
#include "command/option_reader.hpp"
#include "mesh/domain_interp.hpp"
#include "mesh/flow_fields.hpp"
#include "mesh/mesh.hpp"
#include "mesh/numbering.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"

namespace trelk {

std::vector<flow_column> flow_point_columns(bool user_fn, bool point_rows, bool potential_after_pressure) {
  const bool cyl = model_switches.isCylindrical, three_d = mesh_data.Ndimension == 3;
  std::vector<flow_column> c;
  const auto add = [&](std::string_view cart, std::string_view axi, std::size_t q) {
    c.push_back({std::string(cyl ? axi : cart), q});
  };
  if (point_rows) {
    add("x", "z", Q_X);
    add("y", "r", Q_Y);
    if (three_d) add("z", "theta", Q_Z);
  }
  if (user_fn) {
    c.push_back({"user_specified_function", Q_FN});
    return c;
  }
  const bool w = three_d || model_switches.isWvel;
  add("u", "u_z", Q_U);
  add("v", "u_r", Q_V);
  if (w) add("w", "u_theta", Q_W);
  // One gradient block: the x and y derivatives, and z on hexahedral meshes.
  const auto grad = [&](std::string_view f, std::string_view fa, std::size_t q) {
    const std::string s(f), a(fa);
    add("d" + s + "/dx", "d" + a + "/dz", q);
    add("d" + s + "/dy", "d" + a + "/dr", q + 1);
    if (three_d) add("d" + s + "/dz", "d" + a + "/d(theta)", q + 2);
  };
  grad("u", "(u_z)", Q_DU);
  grad("v", "(u_r)", Q_DV);
  if (w) grad("w", "(u_theta)", Q_DW);
  add("strain_rate_mag", "strain_rate_mag", Q_SR);
  add("p", "p", Q_P);
  if (potential_after_pressure && model_switches.isMHD) add("e", "e", Q_E);
  if (model_switches.isScalar) {
    add("s", "s", Q_S);
    grad("s", "s", Q_DS);
  }
  if (model_switches.isMHD) {
    add("e", "e", Q_E);
    grad("e", "e", Q_DE);
  }
  return c;
}

std::int32_t locate_point(const std::array<double, 3>& x, std::array<double, 3>& para) {
  std::int32_t e = 0;
  if (mesh_data.Ndimension == 3)
    FIND_PARA_COORDS_3D(x, para, e);
  else
    FIND_PARA_COORDS_2D(std::span<const double>(x.data(), 2), std::span<double>(para.data(), 2), e);
  return e;
}

void sample_flow_point(std::int32_t e, std::span<const double> para, std::span<double> q, flow_point_work& w) {
  const flow_fields_t& F = flow_fields;
  const var_numbering_t& vn = var_numbering;
  const bool three_d = mesh_data.Ndimension == 3;
  w.nodal.resize(uz(mesh_data.npe));
  const auto field = [&](const std::vector<double>& global, const std::vector<std::int32_t>& gmap, std::size_t v,
                         std::size_t d) {
    gather_element(global, gmap, e, w.nodal);
    interp_with_gradient(e, para, w.nodal, q[v], &q[d], w.pw);
  };
  field(F.u[0], vn.u.gmap, Q_U, Q_DU);
  field(F.v[0], vn.v.gmap, Q_V, Q_DV);
  if (three_d || model_switches.isWvel) field(F.w[0], vn.w.gmap, Q_W, Q_DW);
  if (model_switches.isScalar) field(F.s[0], vn.s.gmap, Q_S, Q_DS);
  if (model_switches.isMHD) field(F.e, vn.e.gmap, Q_E, Q_DE);
  gather_element(F.p, vn.p.gmap, e, w.nodal);
  q[Q_P] = interp_at(para, w.nodal);
  q[Q_SR] = strain_rate_of(&q[Q_DU], three_d ? 3 : 2);
}

std::array<double, 23> field_values_of_point(std::span<const double> q) {
  std::array<double, 23> v{};
  v[0] = stepping_state.t;
  for (std::size_t i = Q_X; i <= Q_S; ++i) v[1 + i] = q[i];
  v[1 + Q_RKV] = run_settings.RKV;
  v[1 + Q_SR0] = 0.0;
  for (std::size_t i = 0; i < 12; ++i) v[11 + i] = q[Q_DU + i];
  return v;
}

bool read_extract_options(const command_line_t& cl, std::string_view command, std::size_t corners, bool whole_points,
                          extract_options& o) {
  if (!stepping_state.solution_initialized) {
    say("     Error: Solution not initialized (use \"INIT\"). " + std::string(command) + " command not executed...");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return false;
  }
  const std::size_t dims = mesh_data.Ndimension == 3 ? 3u : 2u;
  // Corner a (-p1, -p2, ...): up to three coordinates, until a token that is no value.
  const auto corner = [&](std::size_t a) {
    return [&o, a, whole_points, dims](const command_line_t& c, std::int32_t& at) {
      std::array<double, 3> pt{};
      std::size_t taken = 0;
      for (; taken < 3 && at <= c.Ntokens && is_coordinate_token(token_text(c, at)); ++taken, ++at)
        if (!arg_real(c, at, pt[taken])) return false;
      o.P[a] = pt;
      o.given[a] = !whole_points || taken >= dims;
      return true;
    };
  };
  const auto user_function = [&](const command_line_t& c, std::int32_t& at) {
    o.fn_str = LCASE(token_text(c, at)).substr(0, 1024);
    o.user_fn = true;
    return true;
  };
  static constexpr std::string_view corner_names[] = {"p1", "p2", "p3", "p4"};
  std::vector<command_option> options;
  for (std::size_t a = 0; a < corners && a < std::size(corner_names); ++a)
    options.push_back({corner_names[a], whole_points ? 1 : 0, corner(a), false, true});
  options.push_back(flag_option("a", o.averages));
  options.push_back(flag_option("m", o.extrema));
  options.push_back(file_option("f", o.file));
  options.push_back(int_option("n", o.n));
  options.push_back({"u", 1, user_function});
  if (!read_options(cl, options)) return false;
  // The third coordinate is read on quadrilateral meshes too, and not used there.
  if (dims == 2)
    for (std::array<double, 3>& p : o.P) p[2] = 0.0;
  return true;
}

std::string corner_text(const std::array<double, 3>& p) {
  std::string s = fmt_g0(p[0], 5) + ", " + fmt_g0(p[1], 5);
  if (mesh_data.Ndimension == 3) s += ", " + fmt_g0(p[2], 5);
  return s + ")";
}

void say_extract_modes(const extract_options& o) {
  if (o.user_fn) {
    say("       * \"-u\" option specified: Only user-defined function will be included in output.");
    say("         Supplied function: \"" + trim(o.fn_str) + "\".");
  }
  if (o.averages) say("       * \"-avg\" option specified: Only average values will be included in output.");
  if (o.extrema) say("       * \"-minmax\" option specified: Only minimum/maximum values will be included in output.");
}

bool open_flow_table(table_file& t, const std::string& file_name, const std::vector<flow_column>& cols) {
  std::string header = pad_left("t", 25);
  for (const flow_column& c : cols) header += pad_left(c.name, 25);
  return open_table(t, file_name, header);
}

void flow_table_row(table_file& t, const std::vector<flow_column>& cols,
                    const std::function<double(std::size_t c)>& column_value) {
  std::string row = fmt_g(stepping_state.t, 25, 15, 4);
  for (std::size_t c = 0; c < cols.size(); ++c) row += fmt_g(column_value(c), 25, 15, 4);
  table_line(t, row);
}

}  // namespace trelk
