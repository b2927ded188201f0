#include "stability/watch/solver_watch.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/console.hpp"
#include "base/format.hpp"
#include "base/msg_passing.hpp"
#include "base/run_outcome.hpp"
#include "state/stepping_state.hpp"

namespace trelk {

solver_watch_t solver_watch;

void SET_ANALYSIS_WORD(std::string_view word) { solver_watch.word = std::string(word); }

void FORGET_FIELD_WATCHES() {
  solver_watch.fields.clear();
  solver_watch.unwritten.clear();
}

void NOTE_UNWRITTEN_RESULT(const std::string& name) {
  COMMAND_NOT_CARRIED_OUT(not_carried_out::file_not_written);
  solver_watch.unwritten.push_back(name);
}

field_watch& FIELD_WATCH(const std::string& stem, bool& created) {
  std::vector<field_watch>& f = solver_watch.fields;
  const auto at = std::find_if(f.begin(), f.end(), [&](const field_watch& w) { return w.stem == stem; });
  created = at == f.end();
  if (!created) return *at;
  f.push_back(field_watch{});
  f.back().stem = stem;
  return f.back();
}

std::int32_t WATCH_WINDOW(std::int32_t ncv) { return std::max<std::int32_t>(50, 5 * std::max(ncv, 0)); }

std::int32_t WATCH_CAP(std::int32_t ncv) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(100 * static_cast<std::int64_t>(ncv), 500, 1 << 30));
}

watch_verdict WATCH_VERDICT(field_watch& w, double measure, std::int32_t ncv) {
  if (std::isfinite(measure) && measure >= 0.0) {
    w.best = std::min(w.best, measure);
    // A residual that halves (or the first that counts) starts the window again.
    if (!std::isfinite(w.anchor) || measure <= 0.5 * w.anchor) {
      w.anchor = measure;
      w.anchor_step = w.steps;
    }
  }
  if (w.steps >= WATCH_CAP(ncv)) return watch_verdict::capped;
  if (std::isfinite(w.anchor) && w.steps - w.anchor_step >= WATCH_WINDOW(ncv)) return watch_verdict::stalled;
  return watch_verdict::going_on;
}

void WATCH_PROGRESS(field_watch& w) {
  w.anchor = std::numeric_limits<double>::infinity();
  w.anchor_step = w.steps;
}

void SAY_NOT_CONVERGED(std::int32_t k, const field_watch& w, watch_verdict v, std::int32_t ncv, double threshold) {
  const std::string why = v == watch_verdict::capped
                              ? "within its " + fmt_i(w.steps) + " integrations (the most for ncv = " + fmt_i(ncv) +
                                    ": 100 ncv, at least 500)"
                              : "(its residual has not halved in the last " + fmt_i(WATCH_WINDOW(ncv)) +
                                    " integrations)";
  const std::string best = std::isfinite(w.best) ? fmt_g0(w.best, 3) : "none";
  say("     Warning: the eigenvalue calculation of perturbation field " + fmt_i(k) + " did not converge " + why +
      "; the best residual reached is " + best + " (threshold " + fmt_g0(threshold, 3) + ").");
  say("            Its latest estimates are written as its result.");
}

void WARN_IF_FREQUENCY_AMBIGUOUS(std::int32_t c, double re, double im, double T) {
  const double arg = std::atan2(im, re);
  if (!(std::fabs(arg) > 0.8 * std::numbers::pi)) return;
  const std::string period = T > 0.0 ? " = " + fmt_g0(2.0 * std::numbers::pi / T, 5) : "";
  say("     Warning: eigenvalue " + fmt_i(c) + " has an argument of " + fmt_g0(arg, 5) +
      " rad, within 0.2 pi of pi: its frequency is ambiguous (it is known only modulo 2 pi / T" + period +
      "): shorten T.");
}

void STOP_IF_STEP_REFUSED() {
  if (stepping_state.step_refused) STOP_ANALYSIS(solver_watch.word);
}

}  // namespace trelk
