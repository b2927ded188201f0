// The nu_horiz_2d command: the Nusselt number of a plane channel heated from its bottom wall.
// At a station x the bulk temperature is T_b = int(u T dy) / int(u dy) over [y_wall, y_top]
// and the local Nusselt number Nu_x = (dT/dy)_wall / (T_b - T_wall); the command writes the
// mean of Nu_x over [x_1, x_n], both integrals by nested adaptive quadrature.
#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/format.hpp"
#include "base/run_outcome.hpp"
#include "base/text_utils.hpp"
#include "command/cli_args.hpp"
#include "command/commands.hpp"
#include "command/option_reader.hpp"
#include "diagnostics/diag_support.hpp"
#include "diagnostics/diag_workers.hpp"
#include "mesh/domain_interp.hpp"
#include "mesh/flow_fields.hpp"
#include "mesh/mesh.hpp"
#include "mesh/numbering.hpp"
#include "numerics/adaptive_quadrature.hpp"
#include "operators/spatial_derivs.hpp"
#include "state/stepping_state.hpp"

namespace trelk {

namespace {

constexpr std::size_t MOST_STATIONS = 20;

// The integrand evaluations of one command. The inner integral runs at every point of the
// outer one, so a tolerance the quadrature cannot reach (zero, or below the rounding of the
// integrands) would subdivide both for a time without bound.
constexpr std::int64_t MOST_EVALUATIONS = std::int64_t{1} << 21;
struct evaluations_spent {};

// One computation: its settings, the elemental u, s and ds/dy, the current station and the
// side table, which the integrands read.
struct nu_horiz_work {
  const nu_horiz_settings& set;
  std::vector<double> u, s, dsdy;
  double x = 0.0;
  std::int64_t evaluations = 0;   // of (u, u T), against MOST_EVALUATIONS
  std::vector<std::string> side;  // the rows of the side table, written once the mean is had
  bool missed = false;            // an automatic Simpson rule stopped short of its tolerance
};

std::span<const double> element_slice(const std::vector<double>& a, std::int32_t e) {
  const std::size_t npe = uz(mesh_data.npe);
  return std::span<const double>(a).subspan(uz(e - 1) * npe, npe);
}

// The integral of f over [a, b] by the scheme of the settings; nevals gets the count.
template <class V, class F>
V integrate(nu_horiz_work& w, const F& f, double a, double b, double tol, std::int64_t& nevals) {
  const nu_horiz_settings& s = w.set;
  std::int32_t n = 0;
  V r{};
  if constexpr (std::is_same_v<V, double>) {
    if (s.scheme == 1) ADAPTTRAP1(f, a, b, tol, n, r, s.depth);
    if (s.scheme == 2) ADAPTSIMP1(f, a, b, tol, n, r, s.depth);
    if (s.scheme == 3) r = ADAPTGK1(f, a, b, tol, s.order, n, s.depth);
    if (s.scheme == 4) w.missed |= !AUTOSIMP1(f, a, b, tol, r, n);
  } else {
    if (s.scheme == 1) ADAPTTRAP2(f, a, b, tol, n, r, s.depth);
    if (s.scheme == 2) ADAPTSIMP2(f, a, b, tol, n, r, s.depth);
    if (s.scheme == 3) r = ADAPTGK2(f, a, b, tol, s.order, n, s.depth);
    if (s.scheme == 4) w.missed |= !AUTOSIMP2(f, a, b, tol, r, n);
  }
  nevals = n;
  return r;
}

// (u, u T) at (x, y), x the current station; zero outside the domain.
value_pair FN_U_UT(nu_horiz_work& w, double y) {
  if (++w.evaluations > MOST_EVALUATIONS) throw evaluations_spent{};
  std::array<double, 2> para{};
  std::int32_t e = 0;
  FIND_PARA_COORDS_2D(std::array<double, 2>{w.x, y}, para, e);
  if (e == 0) {
    say("     ***** Warning: Point (" + fmt_g0(w.x, 15) + ", " + fmt_g0(y, 15) +
        ") outside domain - u, T set to zero *****");
    return {0.0, 0.0};
  }
  const double u = interp_at(para, element_slice(w.u, e)), T = interp_at(para, element_slice(w.s, e));
  return {u, u * T};
}

// The local Nusselt number at station x.
double FN_NU_W(nu_horiz_work& w, double x) {
  const nu_horiz_settings& s = w.set;
  w.x = x;
  std::int64_t n = 0;
  const value_pair I = integrate<value_pair>(
      w, [&](double y) { return FN_U_UT(w, y); }, s.y_wall, s.y_top, 0.1 * s.tolerance, n);
  const double Tb = I[0] == 0.0 ? 0.0 : I[1] / I[0];
  std::array<double, 2> para{};
  std::int32_t e = 0;
  FIND_PARA_COORDS_2D(std::array<double, 2>{x, s.y_wall}, para, e);
  double Tw = 0.0, G = 0.0;
  if (e != 0) {
    Tw = interp_at(para, element_slice(w.s, e));
    G = interp_at(para, element_slice(w.dsdy, e));
  } else {
    say("     ***** Warning: Point (" + fmt_g0(x, 15) + ", " + fmt_g0(s.y_wall, 15) +
        ") outside domain - T_w and dT/dy set to zero *****");
  }
  const double Nu_x = Tb - Tw == 0.0 ? 0.0 : G / (Tb - Tw);
  if (s.side_table)
    w.side.push_back(fmt_g(stepping_state.t, 25, 15, 4) + fmt_g(x, 25, 15, 4) + fmt_g(Tw, 25, 15, 4) +
                     fmt_g(Tb, 25, 15, 4) + fmt_g(G, 25, 15, 4) + fmt_g(Nu_x, 25, 15, 4));
  return Nu_x;
}

}  // namespace

std::int64_t CALCULATE_NU_HORIZ_2D_DUCT_BULK_TEMP(const std::string& file_name, const nu_horiz_settings& set,
                                                  double& Nu) {
  const mesh_data_t& md = mesh_data;
  nu_horiz_work w{set, {}, {}, {}};
  const std::size_t n = uz(md.Nelemental), npe = uz(md.npe);
  w.u.resize(n);
  w.s.resize(n);
  w.dsdy.resize(n);
  for (std::int32_t e = 1; e <= md.Nelem; ++e) {
    const std::span<double> u(w.u.data() + uz(e - 1) * npe, npe), s(w.s.data() + uz(e - 1) * npe, npe);
    gather_element(flow_fields.u[0], var_numbering.u.gmap, e, u);
    gather_element(flow_fields.s[0], var_numbering.s.gmap, e, s);
    DDY_REAL(std::span<double>(w.dsdy.data() + uz(e - 1) * npe, npe), e, s);
  }
  std::int64_t count = 0;
  double sum = 0.0;
  try {
    for (std::size_t i = 0; i + 1 < set.stations.size(); ++i) {
      std::int64_t c = 0;
      sum += integrate<double>(
          w, [&](double x) { return FN_NU_W(w, x); }, set.stations[i], set.stations[i + 1], set.tolerance, c);
      count += c;
    }
  } catch (const evaluations_spent&) {
    say("     Error: the integrals did not reach the tolerance " + num_to_str_trimmed(set.tolerance, 6) + " within " +
        fmt_i(MOST_EVALUATIONS) + " integrand evaluations (use a larger \"-tol\" or a smaller \"-m\"). "
        "NU_HORIZ_2D command not executed...");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::failed);
    return -1;
  }
  Nu = sum / (set.stations.back() - set.stations.front());
  if (w.missed)
    say("     Warning: the automatic Simpson rule did not meet its tolerance with 1048576 panels - its last "
        "estimate is used.");
  say("     " + fmt_i(count) + " integrand evaluations: Nu = " + fmt_g0(Nu, 15));
  table_file t;
  open_table(t, file_name, header_of({"t", "Nu"}));
  table_line(t, fmt_g(stepping_state.t, 25, 15, 4) + fmt_g(Nu, 25, 15, 4));
  close_table(t);
  if (set.side_table) {
    table_file side;
    open_table(side, "nu_x_data.dat", header_of({"t", "x", "temp_wall", "temp_bulk", "dsdy_wall", "Nu_x"}));
    for (const std::string& row : w.side) table_line(side, row);
    close_table(side);
  }
  return count;
}

void DO_NU_HORIZ_2D(const command_line_t& cl) {
  if (nusselt_refused()) return;
  nu_horiz_settings set;
  std::string file = "nu_horiz_2d.dat";
  bool have_y = false;
  // Stations follow -x until a token that is no value: a dash followed by a digit is a
  // negative station, a dash followed by anything else the next option.
  const auto stations = [&](const command_line_t& c, std::int32_t& at) {
    set.stations.clear();
    for (; at <= c.Ntokens && is_coordinate_token(token_text(c, at)); ++at) {
      double x = 0.0;
      if (!arg_real(c, at, x)) return false;
      if (set.stations.size() == MOST_STATIONS) {
        say("     Warning: More than the maximum number of 20 x-coordinates have been specified (point ignored).");
        continue;
      }
      if (!set.stations.empty() && !(x > set.stations.back()))
        say("     Warning: x-coordinates must be specified in ascending order.");
      set.stations.push_back(x);
    }
    return true;
  };
  const auto walls = [&](const command_line_t& c, std::int32_t& at) {
    if (!arg_real(c, at, set.y_wall) || !arg_real(c, at + 1, set.y_top)) return false;
    have_y = true;
    return true;
  };
  const auto tolerance = [&](const command_line_t& c, std::int32_t& at) {
    if (!arg_real(c, at, set.tolerance)) return false;
    if (set.tolerance < 0.0) {
      say("     Warning: A negative tolerance has been requested - the default tolerance of 1e-3 will be used "
          "instead.");
      set.tolerance = 0.001;
    }
    return true;
  };
  const auto scheme = [&](const command_line_t& c, std::int32_t& at) {
    if (!arg_int(c, at, set.scheme)) return false;
    if (set.scheme < 1 || set.scheme > 4) {
      say("     Warning: \"-scheme\" option accepts integer values between 1 and 4 only. Defaulting to 2 "
          "(adaptive Simpson's Rule.");
      set.scheme = 2;
    }
    return true;
  };
  const auto order = [&](const command_line_t& c, std::int32_t& at) {
    if (!arg_int(c, at, set.order)) return false;
    if (set.order < 1) {
      say("     Warning: A negative quadrature order flag is not permitted. Defaulting to 1.");
      set.order = 1;
    } else if (set.order > 6) {
      say("     Warning: Quadrature order flag exceeds maximum. Maximum value 6 used instead.");
      set.order = 6;
    }
    return true;
  };
  const auto depth = [&](const command_line_t& c, std::int32_t& at) {
    std::int32_t v = 0;
    if (!arg_int(c, at, v)) return false;
    set.depth = v < 1 ? std::numeric_limits<std::int32_t>::max() : v;
    return true;
  };
  if (!read_options(cl, {flag_option("n", set.side_table),
                         {"x", 0, stations, false, true},
                         {"y", 2, walls},
                         file_option("f", file),
                         {"t", 1, tolerance},
                         {"s", 1, scheme},
                         {"k", 1, order},
                         {"m", 1, depth}}))
    return;
  if (set.stations.size() < 2 || !have_y) {
    say("     Error: Both valid \"-x\" and \"-y\" parameters need to be supplied to NU_HORIZ_2D command...");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  if (set.stations.front() == set.stations.back()) {
    say("     Error: the first and last \"-x\" stations are equal (the mean divides by their distance). "
        "NU_HORIZ_2D command not executed...");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  say("     Calculating Nusselt number (2D horizontal channel, bottom heated wall):");
  double Nu = 0.0;
  CALCULATE_NU_HORIZ_2D_DUCT_BULK_TEMP(file, set, Nu);
}

}  // namespace trelk
