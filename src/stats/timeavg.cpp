// The timeavg command. The mean is held in the global numbering of each variable, so that it
// can stand in for the current level of the field vectors while the ordinary writers run.
//
// Contents: the averaged variables (averaged_fields); the restart file (load_mean, save_mean);
// the output of the mean through the field vectors (write_mean); TIMEAVG_CALC; DO_TIMEAVG.
#include "stats/timeavg.hpp"

#include <cstdint>
#include <filesystem>
#include <vector>

#include "base/console.hpp"
#include "base/run_outcome.hpp"
#include "base/text_utils.hpp"
#include "command/cli_args.hpp"
#include "command/commands.hpp"
#include "command/option_reader.hpp"
#include "mesh/flow_fields.hpp"
#include "mesh/mesh.hpp"
#include "output/saveload.hpp"
#include "state/run_settings.hpp"
#include "stats/stats_files.hpp"

namespace trelk {

namespace {

// The mean of one call: the current-level vector of every averaged variable, in the order of
// the restart file (u, v, [w], p, [s], [e]), and its average of the same length.
struct timeavg_fields_t {
  std::int32_t Nsamples = 0;
  std::vector<std::vector<double>*> field;
  std::vector<std::vector<double>> avg;
};

void averaged_fields(timeavg_fields_t& m) {
  const model_switches_t& sw = model_switches;
  flow_fields_t& F = flow_fields;
  m.field = {&F.u[0], &F.v[0]};
  if (sw.isWvel || mesh_data.Ndimension == 3) m.field.push_back(&F.w[0]);
  m.field.push_back(&F.p);
  if (sw.isScalar) m.field.push_back(&F.s[0]);
  if (sw.isMHD) m.field.push_back(&F.e);
  m.avg.clear();
  for (const std::vector<double>* f : m.field) m.avg.emplace_back(f->size(), 0.0);
}

// The bytes of a restart file of this run: the count, then every average.
std::int64_t mean_file_bytes(const timeavg_fields_t& m) {
  std::int64_t n = 4;
  for (const std::vector<double>& a : m.avg) n += 8 * static_cast<std::int64_t>(a.size());
  return n;
}

// Nsamples and the averages from the restart file; false (the failure printed) when it cannot
// be opened, does not hold the averages of this run's fields or cannot be read whole.
bool load_mean(const std::string& name, timeavg_fields_t& m) {
  say("     Loading time-averaging data from existing restart file " + in_quotes(name) + ".");
  stats_file_in in;
  if (!open_stats_file(in, name) || !stats_length_is(in, mean_file_bytes(m))) return false;
  if (!stats_read(in, &m.Nsamples, 4) || !stats_samples_valid(in, m.Nsamples)) return false;
  for (std::vector<double>& a : m.avg)
    if (!stats_read(in, a.data(), a.size() * sizeof(double))) return false;
  return true;
}

void save_mean(const std::string& name, bool existed, const timeavg_fields_t& m) {
  const std::int32_t count = m.Nsamples + 1;
  std::vector<const std::vector<double>*> arrays;
  for (const std::vector<double>& a : m.avg) arrays.push_back(&a);
  save_stats_file(name, existed, "time-averaged data", std::span<const std::int32_t>(&count, 1), arrays);
}

// While it lives, the averages stand in the current level of the field vectors and the
// current fields in the averages' place; the exchange of the vectors is undone when it ends,
// however the writers return, so the fields come back bit for bit.
struct mean_in_fields {
  timeavg_fields_t& m;
  explicit mean_in_fields(timeavg_fields_t& mean) : m(mean) {
    for (std::size_t k = 0; k < m.field.size(); ++k) m.field[k]->swap(m.avg[k]);
  }
  ~mean_in_fields() {
    for (std::size_t k = 0; k < m.field.size(); ++k) m.field[k]->swap(m.avg[k]);
  }
  mean_in_fields(const mean_in_fields&) = delete;
  mean_in_fields& operator=(const mean_in_fields&) = delete;
};

void write_mean(const std::string& prefix, bool isSave, bool isTecp, const tec_var_selection& vars,
                std::string_view user_fn, timeavg_fields_t& m) {
  say("     Allocating temporary storage for output of time-averaged flow fields");
  say("     Copying current-time flow field vectors into temporary storage");
  {
    say("     Copying time-average estimates into flow field vectors for file output");
    const mean_in_fields exchanged(m);
    if (isSave) {
      const std::string name = prefix + "save.dat";
      say("     Writing time-averaged flow field to Trelk restart file " + in_quotes(name));
      // A file that cannot be written is reported by the writer; the mean is kept all the same.
      if (TRY_SAVE_NEW(name, false, 0, false)) {
        say("     Finished writing time-averaged flow field to Trelk restart file");
      } else {
        say("     No Trelk restart file of the time-averaged flow field written; the time averages are kept.");
        COMMAND_NOT_CARRIED_OUT(not_carried_out::file_not_written);
      }
    }
    if (isTecp) {
      const std::string name = prefix + "tecp.plt";
      say("     Writing time-averaged flow field to Tecplot file " + in_quotes(name));
      // The writer has said why a file was not written; the mean is kept all the same.
      if (TEC_BIN(0, name, false, false, false, user_fn, vars, 0.0)) {
        say("     Finished writing time-averaged flow field to Tecplot file");
      } else {
        say("     No Tecplot file of the time-averaged flow field written; the time averages are kept.");
        COMMAND_NOT_CARRIED_OUT(not_carried_out::file_not_written);
      }
    }
  }
  say("     Copying current-time flow field vectors back from temporary storage");
}

}  // namespace

std::string timeavg_restart_name(std::string_view prefix) { return trim(prefix) + "restart.dat"; }

void TIMEAVG_CALC(std::string_view prefix_in, bool isSave, bool isTecp, const tec_var_selection& vars,
                  std::string_view user_fn) {
  const std::string prefix = trim(prefix_in);
  say("   TIMEAVG:");
  say("     Output filename prefix = " + prefix);
  if (isSave) say("     Input parameter: \"isSave\"        = .TRUE. (a Trelk restart file to be written)");
  if (isTecp) {
    say("     Input parameter: \"isTecp\"        = .TRUE. (a Tecplot file to be written)");
    say("     Input parameter: \"usrfn\"         = " + std::string(user_fn));
  }

  say("     Initializing: Allocating storage for time-averaged flow fields");
  timeavg_fields_t m;
  averaged_fields(m);

  const std::string name = timeavg_restart_name(prefix);
  std::error_code ec;
  const bool existed = std::filesystem::exists(name, ec);
  // A file that is not this run's mean ends the call before anything is changed or written.
  if (existed && !load_mean(name, m)) return;

  const running_weights w = RUNNING_WEIGHTS(m.Nsamples);
  say("     Updating estimate of time-averaged flow fields");
  for (std::size_t k = 0; k < m.avg.size(); ++k) {
    std::vector<double>& a = m.avg[k];
    const std::vector<double>& f = *m.field[k];
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = a[i] * w.c_old + f[i] * w.c_new;
  }

  save_mean(name, existed, m);
  if (isSave || isTecp) write_mean(prefix, isSave, isTecp, vars, user_fn, m);
}

void DO_TIMEAVG(const command_line_t& cl) {
  if (!stats_solution_ready()) return;
  std::string prefix = "timeavg_", user_fn;
  bool isSave = false, isTecp = false;
  tec_var_selection vars = TEC_DEFAULT_VARS;
  std::int32_t err_method = tec_out_state.err_ind_method;
  // Only the letter after the dash counts. An option whose value would lie past the end of
  // the line keeps its default, with a warning.
  const auto user_function = [&](const command_line_t& c, std::int32_t& at) {
    user_fn = LCASE(token_text(c, at)).substr(0, 1024);
    vars[TEC_USER] = true;
    return true;
  };
  // The second streamfunction is not among the variables of a mean.
  const auto variables = [&](const command_line_t& c, std::int32_t& at) {
    at = read_tec_variable_list(c, at, vars, err_method, false);
    return true;
  };
  if (!read_options(cl, {file_option("p", prefix),
                         flag_option("s", isSave),
                         flag_option("t", isTecp),
                         {"u", 1, user_function},
                         {"v", 0, variables, false, true}}))
    return;
  tec_out_state.err_ind_method = err_method;
  TIMEAVG_CALC(prefix, isSave, isTecp, vars, user_fn);
}

}  // namespace trelk
