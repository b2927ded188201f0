// What the Krylov eigen-solvers report: the eigenvalue lines and the convergence line of a
// main step, the eigenvalue file, the list of converged eigenvalues, and the eigenvector
// restart and Tecplot files written at convergence.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/atomic_file.hpp"
#include "base/console.hpp"
#include "base/format.hpp"
#include "base/run_outcome.hpp"
#include "base/text_utils.hpp"
#include "output/saveload.hpp"
#include "output/tec_out.hpp"
#include "stability/krylov/krylov_internal.hpp"
#include "stability/watch/solver_watch.hpp"

namespace trelk {

namespace {

double modulus(const krylov_value& v) { return std::hypot(v.re, v.im); }
double growth(const krylov_value& v, double inv_T) { return std::log(modulus(v)) * inv_T; }
double frequency(const krylov_value& v, double inv_T) { return std::atan2(v.im, v.re) * inv_T; }

// "a + i b" with the signs in front of the moduli: " " or "-", then " + i " or " - i ".
std::string signed_pair(double a, double b, int digits) {
  return std::string(a >= 0.0 ? " " : "-") + fmt_g0(std::fabs(a), digits) + (b >= 0.0 ? " + i " : " - i ") +
         fmt_g0(std::fabs(b), digits);
}

// Digits of the console values: two more than the threshold's decimal exponent asks for.
// Beyond a few hundred they are noise of a double, and an absurd exponent must not ask for
// an absurd text.
int console_digits(std::int32_t tol) {
  const std::int64_t d = std::llabs(static_cast<std::int64_t>(tol)) + 2;
  return static_cast<int>(std::min<std::int64_t>(d, 400));
}

// At least four digits, with leading zeros: numbers of 10000 and more keep all of theirs, so
// that no two fields or steps share a file name.
std::string four_digits(std::int64_t v) { return v >= 0 && v < 10000 ? INT_TO_STR_LEADING_ZEROS(4, v) : fmt_i(v); }

}  // namespace

std::string krylov_field_stem(std::string_view prefix, std::int32_t k) {
  return trim_trailing(prefix) + "field" + four_digits(k) + "_";
}

std::string krylov_numbered_name(const std::string& base, std::string_view insert, std::int64_t number) {
  return ADD_STRING_BEFORE_EXTENSION(base, std::string(insert) + four_digits(number));
}

void SAY_KRYLOV_EIGENVALUES(std::span<const krylov_value> leading, std::int32_t tol, double inv_T) {
  const int d = console_digits(tol);
  struct texts {
    std::string value, growth, modulus, resid;
  };
  std::vector<texts> t;
  std::size_t w1 = 0, w2 = 0, w3 = 0;
  for (const krylov_value& v : leading) {
    t.push_back({signed_pair(v.re, v.im, d), signed_pair(growth(v, inv_T), frequency(v, inv_T), d),
                 fmt_g0(modulus(v), d), fmt_g0(v.resid, d)});
    w1 = std::max(w1, t.back().value.size());
    w2 = std::max(w2, t.back().growth.size());
    w3 = std::max(w3, t.back().modulus.size());
  }
  for (std::size_t i = 0; i < t.size(); ++i)
    say("       " + fmt_i(static_cast<std::int64_t>(i) + 1) + ": mu = " + pad_right(t[i].value, w1) + ", sigma = " +
        pad_right(t[i].growth, w2) + ", |mu| = " + pad_right(t[i].modulus, w3) + " resid. = " + t[i].resid);
}

void SAY_KRYLOV_CONVERGENCE(std::int32_t mm, std::int32_t nconv, std::int32_t tol) {
  const std::string threshold = "   (threshold = 1e" + fmt_i(tol) + ")";
  if (mm == 1)
    say(std::string("     Converged? ") + (nconv > 0 ? "Yes" : "No") + threshold);
  else
    say("     Num. converged = " + fmt_i(nconv) + threshold);
}

bool WRITE_EIGENVALUE_TABLE(const std::string& name, const std::string& text) {
  say("     Writing eigenvalues to file \"" + name + "\"...");
  int err = 0;
  if (write_whole_file(name, text, err)) return true;
  say("     Error! Error writing file " + name + " (" + std::strerror(err) + ").");
  say("            The file is not written; an earlier file of that name is unchanged.");
  COMMAND_NOT_CARRIED_OUT(not_carried_out::file_not_written);
  return false;
}

bool WRITE_KRYLOV_EIGENVALUE_FILE(const std::string& name, std::span<const krylov_value> rows,
                                  std::int32_t first_number, std::int32_t number_step, double threshold, double inv_T) {
  std::string text = " eig_num";
  for (const char* title : {"mu_real", "mu_imag", "|mu|", "sigma", "omega", "convergence_residual"})
    text += pad_left(title, 25);
  text += "   is_converged\n";
  std::int64_t number = first_number;
  for (const krylov_value& v : rows) {
    text += fmt_i(number, 8);
    for (const double x : {v.re, v.im, modulus(v), growth(v, inv_T), frequency(v, inv_T), v.resid})
      text += fmt_g(x, 25, 15, 4);
    text += v.resid <= threshold ? "            yes\n" : "             no\n";
    number += number_step;
  }
  return WRITE_EIGENVALUE_TABLE(name, text);
}

std::string EIGENVALUE_TEXT(std::int32_t c, const krylov_value& v, double inv_T, bool with_rates) {
  std::string text = "Eigenvalue " + fmt_i(c) + " = " + fmt_g0(v.re, 8) + (v.im < 0.0 ? " - i" : " + i") +
                     fmt_g0(std::fabs(v.im), 8) + ", magnitude = " + fmt_g0(modulus(v), 8);
  if (with_rates)
    text += ", growth rate = " + fmt_g0(growth(v, inv_T), 8) + ", angular freq. = " + fmt_g0(frequency(v, inv_T), 8);
  return text;
}

void SAY_KRYLOV_CONVERGED(std::int32_t k, std::int32_t c, const krylov_value& v, double inv_T, std::string_view mark) {
  say("     Field " + fmt_i(k) + ": " + EIGENVALUE_TEXT(c, v, inv_T, true) + std::string(mark));
}

std::string KRYLOV_CONVERGENCE_MARK(double resid, double threshold) {
  // A NaN residual has not converged.
  return resid <= threshold ? " (converged)" : " (not converged: residual " + fmt_g0(resid, 3) + ")";
}

void WRITE_KRYLOV_EIGENVECTOR_FILES(const krylov_layout& L, const std::string& stem, std::int32_t c, const double* w) {
  WRITE_KRYLOV_EIGENVECTOR(L, w);
  const std::string restart = krylov_numbered_name(stem + "save_eig.dat", "", c);
  say("     -------------------------------");
  say("     Saving eigenvector field " + fmt_i(c) + " to restart file \"" + restart + "\"...");
  // A file that cannot be written is said where it fails and the others are still written;
  // the analysis then stops instead of ending as a success.
  if (!TRY_SAVE_NEW(restart, false, L.k, false)) NOTE_UNWRITTEN_RESULT(restart);
  const std::string tecplot = krylov_numbered_name(stem + "tecp_eig.plt", "", c);
  say("     Saving eigenvector field " + fmt_i(c) + " to Tecplot binary file \"" + tecplot + "\"...");
  if (!TEC_BIN(L.k, tecplot, false, false, false, "", TEC_DEFAULT_VARS, 0.0)) NOTE_UNWRITTEN_RESULT(tecplot);
}

}  // namespace trelk
