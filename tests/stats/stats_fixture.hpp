// Set-up for the statistics tests: a prepared mesh with chosen switches, flows set from
// formulas, commands run in a scratch folder, and the restart files and tables read back.
#pragma once
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "output/tec_fixture.hpp"
#include "state/run_settings.hpp"

namespace trelk::test {

// The switches of a statistics run.
struct stats_switches {
  bool wvel = false, axi = false;
};

// Start-up on the mesh, the switches, then the preparation of an init (masses, 1/r).
inline void stats_setup(const std::string& mesh, int N, const std::string& statements = "",
                        stats_switches sw = {}) {
  tec_setup(mesh, N, statements);
  model_switches.isWvel = sw.wvel;
  model_switches.isCylindrical = sw.axi;
  tec_prepare();
}

using flow_fn = std::function<double(double x, double y, double z)>;

// Level 0 of u, v, [w], [s] from formulas (an empty one leaves the variable as it is).
inline void set_flow(const flow_fn& u, const flow_fn& v, const flow_fn& w = {}, const flow_fn& s = {}) {
  if (u) set_field(flow_fields.u[0], var_numbering.u, u);
  if (v) set_field(flow_fields.v[0], var_numbering.v, v);
  if (w) set_field(flow_fields.w[0], var_numbering.w, w);
  if (s) set_field(flow_fields.s[0], var_numbering.s, s);
}

// u = x, v = y: a flow for the tests of files and options.
inline void set_linear_flow() {
  set_flow([](double x, double, double) { return x; }, [](double, double y, double) { return y; });
}

inline std::vector<unsigned char> file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void put_bytes(const std::filesystem::path& p, const std::vector<unsigned char>& b) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A Reynolds-stress restart file taken apart: the count, the 32 flags as stored, and the
// arrays in file order (those whose flag is set).
struct rs_file {
  std::int32_t Nsamples = 0;
  std::vector<std::int32_t> flags;
  std::vector<std::vector<double>> arrays;
  std::size_t bytes = 0;
};
// The file order of the arrays and the flag of each.
inline const int RS_FILE_FLAG[14] = {1, 2, 5, 6, 8, 3, 7, 9, 10, 4, 11, 12, 13, 14};

inline rs_file read_rs_file(const std::filesystem::path& p, std::size_t nelemental) {
  const std::vector<unsigned char> b = file_bytes(p);
  rs_file f;
  f.bytes = b.size();
  if (b.size() < 132) return f;
  std::memcpy(&f.Nsamples, b.data(), 4);
  f.flags.resize(32);
  std::memcpy(f.flags.data(), b.data() + 4, 128);
  std::size_t at = 132;
  for (int a = 0; a < 14; ++a) {
    if ((f.flags[static_cast<std::size_t>(RS_FILE_FLAG[a] - 1)] & 1) == 0) {
      f.arrays.emplace_back();
      continue;
    }
    std::vector<double> v(nelemental);
    if (at + 8 * nelemental <= b.size()) std::memcpy(v.data(), b.data() + at, 8 * nelemental);
    at += 8 * nelemental;
    f.arrays.push_back(std::move(v));
  }
  return f;
}

// The value printed after label on a line of the output (the first such line).
inline double printed_value(const std::string& out, const std::string& label) {
  const std::size_t at = out.find(label);
  if (at == std::string::npos) throw std::runtime_error("no line " + label);
  return std::stod(out.substr(at + label.size(), out.find('\n', at) - at - label.size()));
}

inline std::vector<std::string> file_lines(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::vector<std::string> v;
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

// The numbers of a table row of 25-character fields.
inline std::vector<double> row_values(const std::string& row) {
  std::vector<double> v;
  for (std::size_t at = 0; at + 25 <= row.size(); at += 25) v.push_back(std::stod(row.substr(at, 25)));
  return v;
}

}  // namespace trelk::test
