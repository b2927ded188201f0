// The check command on fields set from formulas: the four time levels of a transported
// field filled from f(x, y, z, t), and the report read back into its rows and blocks.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "command/commands.hpp"
#include "diag_fixture.hpp"
#include "diagnostics/check.hpp"
#include "mesh/flow_fields.hpp"
#include "mesh/numbering.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"

namespace trelk::test {

// A number of the report as printed: fixed or exponent form, the exponent of three digits
// without its letter, or NaN, Inf, -Inf.
inline double report_number(const std::string& text) {
  std::string s = text;
  s.erase(0, s.find_first_not_of(' '));
  s.erase(s.find_last_not_of(' ') + 1);
  if (s == "NaN") return std::numeric_limits<double>::quiet_NaN();
  if (s == "Inf" || s == "-Inf") return s[0] == '-' ? -HUGE_VAL : HUGE_VAL;
  if (s.find('E') == std::string::npos) {
    const std::size_t sign = s.find_first_of("+-", 1);
    if (sign != std::string::npos) s = s.substr(0, sign) + 'E' + s.substr(sign);
  }
  return std::stod(s);
}

struct check_row {
  std::string label;  // the 38 characters as printed
  double integral = 0.0, norm = 0.0;
  std::string percentage;  // the text between "(" and "%", empty on term rows
};

struct check_block {
  std::vector<check_row> rows;
  check_row total;
  // The row whose label holds the word (a failed expectation and an empty row otherwise).
  check_row row(const std::string& word) const {
    for (const check_row& r : rows)
      if (r.label.find(word) != std::string::npos) return r;
    ADD_FAILURE() << "no row " << word;
    return {};
  }
  double max_norm() const {
    double m = 0.0;
    for (const check_row& r : rows) m = std::max(m, r.norm);
    return m;
  }
  // How far the block is from balance: its TOTAL norm against its largest norm.
  double imbalance() const { return total.norm / max_norm(); }
};

struct check_report {
  std::string text;
  std::vector<std::string> lines;
  check_row continuity;
  std::vector<check_block> blocks;  // momentum components, then scalar and potential
};

inline check_row parse_row(const std::string& line) {
  check_row r;
  r.label = line.substr(0, 38);
  r.integral = report_number(line.substr(38, 25));
  r.norm = report_number(line.substr(63, 25));
  const std::size_t open = line.find('(', 88);
  if (open != std::string::npos) r.percentage = line.substr(open + 1, line.find('%', open) - open - 1);
  return r;
}

inline check_report parse_check(const std::string& text) {
  check_report rep;
  rep.text = text;
  rep.lines = split_lines(text);
  const auto rule = std::find(rep.lines.begin(), rep.lines.end(),
                              "   -----                                 ---------                -----");
  if (rule == rep.lines.end() || rule + 1 == rep.lines.end()) {
    ADD_FAILURE() << "no report:\n" << text;
    return rep;
  }
  rep.continuity = parse_row(*(rule + 1));
  check_block block;
  for (auto it = rule + 2; it != rep.lines.end(); ++it) {
    if (it->empty()) continue;
    const check_row r = parse_row(*it);
    if (r.label.find("TOTAL") == std::string::npos) {
      block.rows.push_back(r);
      continue;
    }
    block.total = r;
    rep.blocks.push_back(block);
    block = check_block{};
  }
  return rep;
}

using timed_fn = std::function<double(double x, double y, double z, double t)>;

class check_test : public diag_case {
 protected:
  // f at the times of the four levels, t - k dt for level k.
  static void set_levels(std::array<std::vector<double>, 4>& levels, const var_map& vm, const timed_fn& f) {
    const double t = stepping_state.t, dt = run_settings.dt;
    for (std::size_t k = 0; k < 4; ++k)
      set_field(levels[k], vm,
                [&](double x, double y, double z) { return f(x, y, z, t - static_cast<double>(k) * dt); });
  }
  static void set_steady(std::array<std::vector<double>, 4>& levels, const var_map& vm, const field_fn& f) {
    for (std::vector<double>& level : levels) set_field(level, vm, f);
  }
  static std::string check_text() {
    return captured([] { DO_CHECK(); });
  }
  static check_report check() { return parse_check(check_text()); }
};

}  // namespace trelk::test
