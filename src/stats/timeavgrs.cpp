// The timeavgrs command: its modes, the running averages at the element nodes and their
// restart file, which describes the arrays it holds by 32 presence flags.
//
// Contents: the mode (choose_mode); the restart file (load_statistics, save_statistics); the
// update (update_averages); TIMEAVG_CALC_REYNOLDS_STRESS; DO_TIMEAVGRS.
#include "stats/timeavgrs.hpp"

#include <cmath>
#include <filesystem>

#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/text_utils.hpp"
#include "command/cli_args.hpp"
#include "command/commands.hpp"
#include "command/option_reader.hpp"
#include "mesh/flow_fields.hpp"
#include "mesh/mesh.hpp"
#include "mesh/numbering.hpp"
#include "state/run_settings.hpp"

namespace trelk {

namespace {

// The presence flag (one-based position of 32) of each array, in file order.
constexpr std::array<int, RS_ARRAYS> FLAG_OF = {1, 2, 5, 6, 8, 3, 7, 9, 10, 4, 11, 12, 13, 14};
constexpr int NFLAGS = 32;
// The sample count and the flags, 4-byte integers.
constexpr std::int64_t OPENING_BYTES = 4 + 4 * NFLAGS;

const char* mode_name(const timeavgrs_fields& f) {
  if (mesh_data.Ndimension != 2) return "3D";
  return f.w_active ? "2D/three-component" : "2D/two-component";
}

void choose_mode(timeavgrs_fields& f) {
  f.w_active = model_switches.isWvel || mesh_data.Ndimension == 3;
  f.scalar = model_switches.isScalar;
  f.held.fill(false);
  for (const int a : {RS_U, RS_V, RS_UU, RS_UV, RS_VV, RS_DISSIP}) f.held[uz(a)] = true;
  for (const int a : {RS_W, RS_UW, RS_VW, RS_WW}) f.held[uz(a)] = f.w_active;
  for (const int a : {RS_S, RS_US, RS_VS}) f.held[uz(a)] = f.scalar;
  f.held[RS_WS] = f.scalar && f.w_active;
  const auto n = uz(mesh_data.Nelemental);
  for (int a = 0; a < RS_ARRAYS; ++a)
    if (f.held[uz(a)]) f.avg[uz(a)].assign(n, 0.0);
  f.dissip_now.assign(n, 0.0);
}

// Nsamples and the arrays from the restart file. Arrays the file holds and the mode does not
// are passed over, arrays the mode holds and the file does not start at zero. False (the
// failure printed) when the file cannot be opened, its length is not what its flags announce
// for this mesh, or it cannot be read whole; the arrays may then hold part of the file.
bool load_statistics(const std::string& name, timeavgrs_fields& f) {
  say("     Loading time-averaging Reynolds stress data from existing restart file " + in_quotes(name) + ".");
  stats_file_in in;
  if (!open_stats_file(in, name) || !stats_length_is(in, OPENING_BYTES, true)) return false;
  std::int32_t words[1 + NFLAGS];
  if (!stats_read(in, words, sizeof words)) return false;
  std::array<bool, RS_ARRAYS> in_file{};
  std::int64_t arrays = 0;
  for (int a = 0; a < RS_ARRAYS; ++a) {
    in_file[uz(a)] = (words[FLAG_OF[uz(a)]] & 1) != 0;  // true is written as -1; the lowest bit counts
    arrays += in_file[uz(a)] ? 1 : 0;
  }
  const std::int64_t array_bytes = 8 * mesh_data.Nelemental;
  if (!stats_length_is(in, OPENING_BYTES + arrays * array_bytes) || !stats_samples_valid(in, words[0])) return false;
  for (int a = 0; a < RS_ARRAYS; ++a) {
    if (!in_file[uz(a)]) continue;
    const bool ok = f.held[uz(a)] ? stats_read(in, f.avg[uz(a)].data(), uz(array_bytes)) : stats_skip(in, array_bytes);
    if (!ok) return false;
  }
  f.Nsamples = words[0];
  return true;
}

void save_statistics(const std::string& name, bool existed, const timeavgrs_fields& f) {
  std::int32_t words[1 + NFLAGS] = {};
  words[0] = f.Nsamples + 1;
  std::vector<const std::vector<double>*> arrays;
  for (int a = 0; a < RS_ARRAYS; ++a) {
    words[FLAG_OF[uz(a)]] = f.held[uz(a)] ? -1 : 0;
    if (f.held[uz(a)]) arrays.push_back(&f.avg[uz(a)]);
  }
  save_stats_file(name, existed, "Reynolds stress time-averaged data", words, arrays);
}

// Every held average a(i) becomes a(i) c_old + t with the current values u, v, w, s at node i:
// t = u c_new for a mean, (u u) c_new for a square, (u c_new) v for a product of two. Each array
// depends on its own old values only, so one pass over the nodes does them all.
void update_averages(timeavgrs_fields& f) {
  const flow_fields_t& F = flow_fields;
  const var_numbering_t& vn = var_numbering;
  const double c_old = f.weights.c_old, c_new = f.weights.c_new;
  const auto n = uz(mesh_data.Nelemental);
  const auto fold = [&](int a, std::size_t i, double t) {
    double& x = f.avg[uz(a)][i];
    x = x * c_old + t;
  };
  for (std::size_t i = 0; i < n; ++i) {
    const double u = F.u[0][uz(vn.u.gmap[i] - 1)], v = F.v[0][uz(vn.v.gmap[i] - 1)];
    fold(RS_U, i, u * c_new);
    fold(RS_V, i, v * c_new);
    fold(RS_UU, i, (u * u) * c_new);
    fold(RS_UV, i, (u * c_new) * v);
    fold(RS_VV, i, (v * v) * c_new);
    const double w = f.w_active ? F.w[0][uz(vn.w.gmap[i] - 1)] : 0.0;
    if (f.w_active) {
      fold(RS_W, i, w * c_new);
      fold(RS_UW, i, (u * c_new) * w);
      fold(RS_VW, i, (v * c_new) * w);
      fold(RS_WW, i, (w * w) * c_new);
    }
    if (f.scalar) {
      const double s = F.s[0][uz(vn.s.gmap[i] - 1)];
      fold(RS_S, i, s * c_new);
      fold(RS_US, i, (u * c_new) * s);
      fold(RS_VS, i, (v * c_new) * s);
      if (f.w_active) fold(RS_WS, i, (w * c_new) * s);
    }
  }
}

}  // namespace

const std::array<rs_stress, 9> RS_STRESSES = {{{"avg(u'u')", "avg(u_z'u_z')", RS_UU, RS_U, RS_U},
                                               {"avg(u'v')", "avg(u_z'u_r')", RS_UV, RS_U, RS_V},
                                               {"avg(v'v')", "avg(u_r'u_r')", RS_VV, RS_V, RS_V},
                                               {"avg(u'w')", "avg(u_z'u_theta')", RS_UW, RS_U, RS_W},
                                               {"avg(v'w')", "avg(u_r'u_theta')", RS_VW, RS_V, RS_W},
                                               {"avg(w'w')", "avg(u_theta'u_theta')", RS_WW, RS_W, RS_W},
                                               {"avg(u's')", "avg(u_z's')", RS_US, RS_U, RS_S},
                                               {"avg(v's')", "avg(u_r's')", RS_VS, RS_V, RS_S},
                                               {"avg(w's')", "avg(u_theta's')", RS_WS, RS_W, RS_S}}};

std::string timeavgrs_restart_name(std::string_view prefix) { return trim(prefix) + "restart.dat"; }

void TIMEAVG_CALC_REYNOLDS_STRESS(std::string_view prefix_in, bool isIntOut, bool isTecp, bool, bool, std::int32_t) {
  const std::string prefix = trim(prefix_in);
  say("   TIMEAVGRS:");
  say("     Output filename prefix = " + prefix);
  if (isIntOut)
    say("     Input parameter: \"isIntOut\"  = .TRUE. (text file output of domain integrals of averages to be written)");
  if (isTecp) say("     Input parameter: \"isTecp\"    = .TRUE. (a Tecplot file to be written)");

  timeavgrs_fields f;
  choose_mode(f);
  say(std::string("     Initializing: Allocating storage for ") + mode_name(f) + " Reynolds stress term time-averages");

  const std::string name = timeavgrs_restart_name(prefix);
  std::error_code ec;
  const bool existed = std::filesystem::exists(name, ec);
  // A file that is not statistics of this mesh ends the call: nothing updated or written, and
  // the failure's last line stands for the closing line.
  if (existed && !load_statistics(name, f)) return;

  f.weights = RUNNING_WEIGHTS(f.Nsamples);
  say("     Updating estimate of time-averaged Reynolds stress quantities");
  update_averages(f);
  timeavgrs_dissipation(f);
  save_statistics(name, existed, f);
  timeavgrs_integrals(f, prefix, isIntOut);
  if (isTecp) timeavgrs_tecplot(f, prefix);
  say(std::string("     Deallocating ") + mode_name(f) + " Reynolds stress term time-averages storage");
}

void DO_TIMEAVGRS(const command_line_t& cl) {
  if (!stats_solution_ready()) return;
  std::string prefix = "timeavgRS_";
  bool isIntOut = false, isTecp = false, is_RS = false, is_Dissip = false;
  std::int32_t planes = -1;
  // Only the letter after the dash counts. An option whose value would lie past the end of
  // the line keeps its default, with a warning; a plane count that is no formula refuses.
  const auto plane_count = [&](const command_line_t& c, std::int32_t& at) {
    double x = 0.0;
    if (!arg_real(c, at, x)) return false;
    // A count beyond the integers keeps its default, as a value out of range does.
    rounded_integer(c, at, x, planes);
    return true;
  };
  if (!read_options(cl, {file_option("p", prefix),
                         flag_option("o", isIntOut),
                         flag_option("t", isTecp),
                         flag_option("r", is_RS),
                         flag_option("d", is_Dissip),
                         {"n", 1, plane_count}}))
    return;
  TIMEAVG_CALC_REYNOLDS_STRESS(prefix, isIntOut, isTecp, is_RS, is_Dissip, planes);
}

}  // namespace trelk
