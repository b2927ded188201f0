// A spectral-element-Fourier state made by hand for the output tests: a small mesh with its
// derivative operators and element weights, the counts of the expansion, every mode held by
// the one process, and mode fields set from formulas at the nodes.
#pragma once
#include <complex>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <string>
#include <vector>

#include "base/conventions.hpp"
#include "fourier/sef_mode_fields.hpp"
#include "output/tec_fixture.hpp"
#include "state/fourier_counts.hpp"

namespace trelk::test {

// The lines of a written table, and the numbers of one line.
inline std::vector<std::string> lines_of(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::vector<std::string> v;
  for (std::string s; std::getline(in, s);) v.push_back(s);
  return v;
}
inline std::vector<double> numbers_of(const std::string& line) {
  std::istringstream in(line);
  std::vector<double> v;
  for (double x; in >> x;) v.push_back(x);
  return v;
}

using cplx = std::complex<double>;
using mode_fn = std::function<cplx(double x, double y)>;
constexpr double PI = 3.14159265358979323846;

inline void sef_setup(const std::string& mesh, int N, std::int32_t modes, std::int32_t planes, double span,
                      bool cylindrical = false) {
  tec_setup(mesh, N);
  tec_prepare();
  model_switches.isCylindrical = cylindrical;
  model_switches.isFourier3D = true;
  fourier_counts.Nfourier_modes = modes;
  fourier_counts.Nz_planes = planes;
  fourier_counts.Nfourier_planes = 4;
  fourier_counts.fourier_span = span;
  field_distribution.first_field = 1;
  field_distribution.last_field = modes;
  const var_numbering_t& vn = var_numbering;
  sef_mode_fields_t& F = sef_mode_fields;
  for (int l = 0; l < 4; ++l) {
    CREATE_MODE_ARRAY(F.u_modes[uz(l)], vn.u.Nglobal, 1, modes);
    CREATE_MODE_ARRAY(F.v_modes[uz(l)], vn.v.Nglobal, 1, modes);
    CREATE_MODE_ARRAY(F.w_modes[uz(l)], vn.w.Nglobal, 1, modes);
  }
  CREATE_MODE_ARRAY(F.p_modes, vn.p.Nglobal, 1, modes);
}

// Field j (mode j - 1) of a mode array from its value at the nodes.
inline void set_mode(mode_array& a, const var_map& map, std::int32_t j, const mode_fn& f) {
  for (std::size_t i = 0; i < map.gmap.size(); ++i)
    a(map.gmap[i] - 1, j) = f(geometry.node_x[i], geometry.node_y[i]);
}
inline void set_u(std::int32_t j, const mode_fn& f) { set_mode(sef_mode_fields.u_modes[0], var_numbering.u, j, f); }
inline void set_v(std::int32_t j, const mode_fn& f) { set_mode(sef_mode_fields.v_modes[0], var_numbering.v, j, f); }
inline void set_w(std::int32_t j, const mode_fn& f) { set_mode(sef_mode_fields.w_modes[0], var_numbering.w, j, f); }
inline void set_p(std::int32_t j, const mode_fn& f) { set_mode(sef_mode_fields.p_modes, var_numbering.p, j, f); }

}  // namespace trelk::test
