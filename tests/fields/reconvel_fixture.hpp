// Flow reconstruction tests: a strip of quadrilaterals whose variables are numbered in
// different ways (nodes shared between neighbours, one node per elemental node, the strip
// reversed), snapshots of made-up fields taken into the series and loaded back, and the
// snapshot file read byte by byte as its layout lays it out.
#pragma once
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "app/reset_records.hpp"
#include "base/conventions.hpp"
#include "fields/reconvel.hpp"
#include "mesh/flow_fields.hpp"
#include "mesh/mesh.hpp"
#include "mesh/numbering.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"
#include "support/harness.hpp"
#include "timeint/reconvel_snapshots.hpp"

namespace trelk::test {

// The variables in file order.
enum : int { VU = 0, VV, VW, VP, VS };

inline var_map& strip_map(int a) {
  var_numbering_t& vn = var_numbering;
  var_map* maps[5] = {&vn.u, &vn.v, &vn.w, &vn.p, &vn.s};
  return *maps[a];
}

// The field vector the store reads for variable a: level 0, or the pressure.
inline std::vector<double>& strip_field(int a) {
  flow_fields_t& f = flow_fields;
  std::vector<double>* fields[5] = {&f.u[0], &f.v[0], &f.w[0], &f.p, &f.s[0]};
  return *fields[a];
}

// nelem elements of 4 nodes in a row. u, v and w share the two nodes between neighbours
// (2 nelem + 2 global nodes), p numbers every elemental node apart, s runs the shared strip
// backwards. Every record is reset first; the solution counts as initialised.
inline void make_strip(int nelem, bool swirl = false, bool scalar = false) {
  RESET_ALL_RECORDS();
  mesh_data.Ndimension = 2;
  mesh_data.Nelem = nelem;
  mesh_data.npe = 4;
  mesh_data.Nelemental = 4 * nelem;
  model_switches.isWvel = swirl;
  model_switches.isScalar = scalar;
  const std::int32_t shared_count = 2 * nelem + 2;
  for (int a = VU; a <= VS; ++a) {
    var_map& vm = strip_map(a);
    vm.exists = true;
    vm.gmap.resize(uz(mesh_data.Nelemental));
    for (int e = 0; e < nelem; ++e)
      for (int q = 0; q < 4; ++q) {
        const std::int32_t shared = 2 * e + q + 1;
        std::int32_t g = shared;
        if (a == VP) g = 4 * e + q + 1;
        if (a == VS) g = shared_count + 1 - shared;
        vm.gmap[uz(4 * e + q)] = g;
      }
    vm.Nglobal = a == VP ? 4 * nelem : shared_count;
    vm.gmap_inv.assign(uz(vm.Nglobal), 0);
    for (std::size_t i = 0; i < vm.gmap.size(); ++i) vm.gmap_inv[uz(vm.gmap[i] - 1)] = static_cast<std::int64_t>(i + 1);
    strip_field(a).assign(uz(vm.Nglobal), 0.0);
  }
  stepping_state.solution_initialized = true;
}

// Sets every field at every global node: value(a, g) with g counted from 0.
inline void set_fields(const std::function<double(int a, std::size_t g)>& value) {
  for (int a = VU; a <= VS; ++a) {
    std::vector<double>& f = strip_field(a);
    for (std::size_t g = 0; g < f.size(); ++g) f[g] = value(a, g);
  }
}

// One store or load, returning what it printed.
inline std::string store(std::int32_t nsnap, const std::string& name) {
  stdout_capture cap;
  RECONVEL_STORE(nsnap, name);
  return cap.take();
}
inline std::string load(double period, std::int32_t method, const std::string& name, bool keep_pressure) {
  stdout_capture cap;
  RECONVEL_LOAD(period, method, name, keep_pressure);
  return cap.take();
}

inline std::string file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
inline void put_bytes(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// The snapshot file as its layout lays it out: a REAL*8 time at byte 0, five LOGICAL*4 flags
// from byte 8, the INTEGER*4 node and snapshot counts at bytes 28 and 32; then, for each flag
// set, nodes x M REAL*8 values, node i of snapshot k of the a-th array written at byte
// 36 + 8 (a nodes M + (k - 1) nodes + (i - 1)).
struct snapshot_file {
  double t0 = 0.0;
  std::array<std::int32_t, 5> flags{};
  std::int32_t nodes = 0, nsnap = 0;
  std::string bytes;

  explicit snapshot_file(const std::filesystem::path& p) : bytes(file_bytes(p)) {
    if (bytes.size() < 36) return;
    std::memcpy(&t0, bytes.data(), 8);
    for (std::size_t a = 0; a < 5; ++a) std::memcpy(&flags[a], bytes.data() + 8 + 4 * a, 4);
    std::memcpy(&nodes, bytes.data() + 28, 4);
    std::memcpy(&nsnap, bytes.data() + 32, 4);
  }
  // Node i, snapshot k (both one-based) of the array written a-th (from 0).
  double value(std::int64_t array, std::int64_t k, std::int64_t i) const {
    double v = 0.0;
    std::memcpy(&v, bytes.data() + 36 + 8 * (array * nodes * nsnap + (k - 1) * nodes + (i - 1)), 8);
    return v;
  }
};

}  // namespace trelk::test
