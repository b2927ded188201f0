// What the eigen-solver steps of an analysis remember of each perturbation field within one
// run: whether the field's sequence was begun here or taken up from a restart file, the
// integrations taken in since, and the progress of its residual, by which an iteration that
// no longer converges is ended. The iterations themselves live in the restart files.
#pragma once
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace trelk {

struct field_watch {
  std::string stem;            // the field's file stem: one entry per field and prefix
  bool begun_here = false;     // the sequence started from the field in this run
  std::int32_t own_steps = 0;  // integrations taken in since the sequence was begun or resumed
  std::int32_t steps = 0;      // integrations taken in by this analysis (the cap counts them)
  double best = std::numeric_limits<double>::infinity();    // smallest residual measure reached
  double anchor = std::numeric_limits<double>::infinity();  // the measure a halving is counted from
  std::int32_t anchor_step = 0;                             // steps when the anchor was set
};

struct solver_watch_t {
  std::string word = "lsa";  // the analysis, as its stop line names it
  std::vector<field_watch> fields;
  std::vector<std::string> unwritten;  // result files of this process that could not be written
};
extern solver_watch_t solver_watch;

// The analysis whose solver steps follow (its stop line names it).
void SET_ANALYSIS_WORD(std::string_view word);
// A new analysis: every field is forgotten, and so is every file noted unwritten.
void FORGET_FIELD_WATCHES();
// A result file of a field (a table, an eigenvector's restart or Tecplot file) that could not
// be written: the command counts as one whose file was not written, and once every field is
// finished the analysis stops (STOP_ANALYSIS) instead of ending as a success.
void NOTE_UNWRITTEN_RESULT(const std::string& name);
// The entry of a stem; created, with nothing begun and no counts, when new (created true).
// The reference holds until the next call (one field's step).
field_watch& FIELD_WATCH(const std::string& stem, bool& created);

// The rule that ends an iteration: its residual measure has not halved in WATCH_WINDOW
// integrations, or it has taken in WATCH_CAP integrations, for ncv basis vectors.
std::int32_t WATCH_WINDOW(std::int32_t ncv);  // the larger of 50 and 5 ncv
std::int32_t WATCH_CAP(std::int32_t ncv);     // the larger of 500 and 100 ncv

enum class watch_verdict { going_on, stalled, capped };
// A residual measure of the field's iteration after w.steps integrations (NaN: none that
// counts yet); the verdict on the iteration.
watch_verdict WATCH_VERDICT(field_watch& w, double measure, std::int32_t ncv);
// The iteration has made progress of another kind (a vector locked): the window starts again.
void WATCH_PROGRESS(field_watch& w);

// The lines of field k's iteration that ended without converging: why, the best residual
// measure reached against the threshold, and that its latest estimates are its result.
void SAY_NOT_CONVERGED(std::int32_t k, const field_watch& w, watch_verdict v, std::int32_t ncv, double threshold);

// A multiplier whose argument lies within 0.2 pi of pi has an ambiguous frequency: the
// warning line for eigenvalue c of interval T (T <= 0: not known).
void WARN_IF_FREQUENCY_AMBIGUOUS(std::int32_t c, double re, double im, double T);

// Ends the analysis when the last stepping call was refused (the stepper said why).
void STOP_IF_STEP_REFUSED();

}  // namespace trelk
