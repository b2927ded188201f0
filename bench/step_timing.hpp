// The step benchmarks' case set-up and timed loop: the case written into a scratch folder,
// read there and the solver initialised; calls of a stepper of a few steps each, the stepper's
// own timing categories summed over them, and the counters per step (microseconds) and per
// node and step (nanoseconds), in total, by stage and by phase of the condensed solves, with
// the share of a step spent outside those solves.
#pragma once
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "channel_case.hpp"
#include "state/field_distribution.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"
#include "timeint/time_int.hpp"

namespace trelk::bench {

// The value with 17 significant digits, as formulas and mesh files of the cases carry numbers.
inline std::string num(double v) {
  char b[40];
  std::snprintf(b, sizeof b, "%.17g", v);
  return b;
}

// trelk.cfg and m.msh of the texts in a scratch folder named after the case, read there as the
// program reads them; then the solver initialised quietly, with timing on.
inline void init_case(const std::string& name, const std::string& cfg, const std::string& mesh) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / name;
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "trelk.cfg") << cfg;
  std::ofstream(dir / "m.msh") << mesh;
  start_up_in(dir);
  {
    quiet q;
    EVALUATE_MPI_FIELD_DISTIBUTION();
    INIT_FOR_STEPPING();
  }
  std::filesystem::remove_all(dir);
  stepping_state.solution_initialized = true;
  run_settings.isTiming = true;
}

// stepper(n, forward) advances n steps with timing on; nodes: the global velocity nodes.
template <typename Stepper>
void time_steps(benchmark::State& state, std::int32_t steps, double nodes, Stepper stepper) {
  double adv = 0.0, pres = 0.0, diff = 0.0, rhs = 0.0, solve = 0.0, inner = 0.0;
  {
    quiet q;
    stepper(2, true);  // first-touch of the work storage outside the timing
    for (auto _ : state) {
      stepper(steps, true);
      adv += step_timers.time_advection;
      pres += step_timers.time_pressure;
      diff += step_timers.time_diffusion;
      rhs += stepping_state.statcond_time_rhs;
      solve += stepping_state.statcond_time_solve;
      inner += stepping_state.statcond_time_interior;
    }
  }
  const double nsteps = static_cast<double>(state.iterations()) * steps;
  const double total = adv + pres + diff, solves = rhs + solve + inner;
  state.counters["us_per_step"] = 1e6 * total / nsteps;
  state.counters["ns_per_node_step"] = 1e9 * total / (nsteps * nodes);
  state.counters["nodes"] = nodes;
  state.counters["adv_us"] = 1e6 * adv / nsteps;
  state.counters["pres_us"] = 1e6 * pres / nsteps;
  state.counters["diff_us"] = 1e6 * diff / nsteps;
  state.counters["sc_rhs_us"] = 1e6 * rhs / nsteps;
  state.counters["sc_solve_us"] = 1e6 * solve / nsteps;
  state.counters["sc_inner_us"] = 1e6 * inner / nsteps;
  state.counters["outside_solves"] = (total - solves) / total;
  state.SetItemsProcessed(static_cast<std::int64_t>(nsteps));
}

}  // namespace trelk::bench
