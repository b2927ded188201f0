// Endogeneity tests: a case set up in this process (start-up, switches, four perturbation
// fields and the base flow from formulas of complex amplitudes), saved as the five restart
// files that the endo command reads, the command run by the interpreter in the case's
// folder (run_commands), and its integrals file and Tecplot file read back.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "mesh/flow_fields.hpp"
#include "output/saveload.hpp"
#include "output/tec_reader.hpp"
#include "timeint/linpert_fixture.hpp"

namespace trelk::test {

namespace fs = std::filesystem;

// A mode as the complex amplitudes of u, v, w, s (each of e^{i k z}); an empty one is zero.
struct mode_fns {
  amp_fn u, v, w, s;
};
// The base flow; an empty component is zero.
struct base_fns {
  field_fn u, v, w, s;
};

struct endo_case {
  std::string cfg, mesh;
  double m = 0.0;
  std::function<void()> switches;  // what the commands before endo would set
  base_fns base;
  std::array<mode_fns, 4> fields;  // direct real and imaginary part, adjoint real and imaginary part
};

// Field k := the mode: both parts with the third component, otherwise u, v, s in phase and w
// out of phase (the only parts such a run holds).
inline void put_mode(std::int32_t k, const mode_fns& f) {
  const bool w3 = model_switches.isWvel;
  const amp_fn parts[4] = {f.u, f.v, f.w, f.s};
  for (int c = 0; c < 4; ++c) {
    if (c == 3 && !model_switches.isScalar) continue;
    const amp_fn g = parts[c];
    set_part(k, c, [&](double x, double y) {
      if (!g) return cplx(0.0);
      const cplx z = g(x, y);
      return w3 ? z : cplx(c == 2 ? z.imag() : z.real(), 0.0);
    });
  }
}

inline void put_base(const base_fns& b) {
  const var_numbering_t& vn = var_numbering;
  flow_fields_t& f = flow_fields;
  const auto put = [](std::array<std::vector<double>, 4>& levels, const var_map& vm, const field_fn& fn) {
    for (std::vector<double>& l : levels) l = fn ? at_nodes(vm, fn) : std::vector<double>(l.size(), 0.0);
  };
  put(f.u, vn.u, b.u);
  put(f.v, vn.v, b.v);
  if (model_switches.isWvel) put(f.w, vn.w, b.w);
  if (model_switches.isScalar) put(f.s, vn.s, b.s);
}

// The case prepared (the fields started as an init does), its base flow and fields set and
// saved into dir as b.rst and f1.rst .. f4.rst; the switches stay in force for the command.
inline void write_case(const scratch_dir& dir, const endo_case& c) {
  const double m = std::fabs(c.m);
  const prepared_run r = prepare_pert(dir, c.cfg, c.mesh, {m, m, m, m}, {}, [&] {
    if (c.switches) c.switches();
  });
  ASSERT_FALSE(r.stopped) << r.setup.output << r.output;
  put_base(c.base);
  for (std::int32_t k = 1; k <= 4; ++k) put_mode(k, c.fields[uz(k - 1)]);
  stdout_capture quiet;
  for (std::int32_t k = 0; k <= 4; ++k) {
    const std::string file = k == 0 ? std::string("b.rst")
                                    : std::string(1, 'f').append(std::to_string(k)).append(".rst");
    const std::string name = (dir.path / file).string();
    ASSERT_TRUE(TRY_SAVE_NEW(name, false, k, false));
  }
}

// The endo command of the case's files with the prefix and wavenumber (and the options added).
inline std::string endo_line(const std::string& prefix, double m, const std::string& more = "") {
  std::string line = "endo -p ";
  line.append(prefix).append(" -m ").append(num17(m));
  return line.append(" -b b.rst -fr f1.rst -fi f2.rst -ar f3.rst -ai f4.rst").append(more).append("\n");
}

// The rows of an integrals file: the column names (30 characters each) and every row of
// values (25 each).
struct integrals_table {
  std::vector<std::string> names;
  std::vector<std::map<std::string, double>> rows;
  double at(const std::string& name, std::size_t row = 0) const { return rows.at(row).at(name); }
};
inline integrals_table read_integrals(const fs::path& p) {
  std::ifstream in(p);
  integrals_table t;
  std::string header;
  std::getline(in, header);
  for (std::size_t at = 0; at + 30 <= header.size(); at += 30) {
    std::string n = header.substr(at, 30);
    n.erase(0, n.find_first_not_of(' '));
    t.names.push_back(n);
  }
  for (std::string line; std::getline(in, line);) {
    std::map<std::string, double> row;
    for (std::size_t i = 0; i < t.names.size() && 25 * (i + 1) <= line.size(); ++i)
      row[t.names[i]] = std::stod(line.substr(25 * i, 25));
    t.rows.push_back(row);
  }
  return t;
}

// Q = sum over the elemental nodes of B (r) (q3 + i q4) . (q1 + i q2), with the 2 pi of the
// axisymmetric volume, from the fields as they stand.
inline cplx bilinear_product() {
  const field_values q1 = values_of(1), q2 = values_of(2), q3 = values_of(3), q4 = values_of(4);
  cplx Q = 0.0;
  for (std::size_t c = 0; c < 4; ++c)
    for (std::size_t j = 0; j < q1.c[c].size(); ++j) {
      const double r = model_switches.isCylindrical ? 2.0 * std::numbers::pi * geometry.node_y[j] : 1.0;
      const double mu = elliptic_ops.elem_mass[j] * r;
      // Each field holds amplitudes of e^{ikz}; the pairing takes their real and imaginary parts
      // as separate components, without a conjugate.
      const auto dot = [&](const cplx& a, const cplx& b) { return a.real() * b.real() + a.imag() * b.imag(); };
      const cplx a = cplx(dot(q3.c[c][j], q1.c[c][j]) - dot(q4.c[c][j], q2.c[c][j]),
                          dot(q3.c[c][j], q2.c[c][j]) + dot(q4.c[c][j], q1.c[c][j]));
      Q += mu * a;
    }
  return Q;
}

}  // namespace trelk::test
