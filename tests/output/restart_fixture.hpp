// Restart-file tests: a small discretisation set up in a scratch folder, base flows filled
// from formulas or random numbers, snapshots of everything a load may change, and raw
// restart files composed byte by byte.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "base/format.hpp"
#include "base/msg_passing.hpp"
#include "mesh/flow_fields.hpp"
#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"
#include "mesh/numbering.hpp"
#include "output/saveload.hpp"
#include "state/field_distribution.hpp"
#include "state/pert_settings.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"
#include "support/meshgen.hpp"
#include "timeint/pert_vectors.hpp"

namespace trelk::test {

inline bool has(const std::string& out, const std::string& piece) { return out.find(piece) != std::string::npos; }

// Start-up of a mesh with N nodes per edge, channel conditions on the boundary ids 1 to 4 and
// the given extra statements; fails the test when the start-up stops.
inline void setup_mesh(const scratch_dir& dir, const std::string& mesh, int N, const std::string& extra = "") {
  const setup_run r = run_setup(dir,
                                "mesh_file m.msh\ngvar_n " + std::to_string(N) +
                                    "\nbtag 1 vel 1\nbtag 3 vel 1\nbtag 4 vel 1 'y*(1-y)'\nbtag 2 p 1\nbtag 2 vel 3\n" +
                                    extra,
                                "m.msh", mesh);
  ASSERT_FALSE(r.stopped) << r.output;
  pert_settings = pert_settings_t{};
  pert_state = pert_state_t{};
  base_flow_loaded = false;
  base_scalar_loaded = false;
  save_counter.clear();
}

// An nx x ny rectangle [0, 2] x [0, 1].
inline void setup_rect(const scratch_dir& dir, int nx, int ny, int N, const std::string& extra = "") {
  setup_mesh(dir, mesh_rect(nx, ny, 0.0, 2.0, 0.0, 1.0, {1, 2, 3, 4}), N, extra);
}

// Declares n perturbation fields and sizes their vectors for the current switches.
inline void declare_fields(int n) {
  pert_settings.isPert = true;
  pert_settings.Npert_fields = n;
  pert_settings.pert_wavenumber.assign(static_cast<std::size_t>(n), 1.0);
  stdout_capture cap;
  EVALUATE_MPI_FIELD_DISTIBUTION();
  REALLOC_LIN_PERT_VECTORS();
  cap.take();
}

// Every base-flow vector of a variable at each global node g := f(level, x, y) of the node's
// position (level 0..3), through the elemental copy the inverse map names.
using field_fn = std::function<double(int var, int level, double x, double y)>;
inline void fill_flow(const field_fn& f) {
  const auto fill = [&](std::vector<double>& v, const var_map& vm, int var, int level) {
    if (v.empty()) return;
    for (std::size_t g = 0; g < static_cast<std::size_t>(vm.Nglobal); ++g) {
      const auto l = static_cast<std::size_t>(vm.gmap_inv[g] - 1);
      v[g] = f(var, level, geometry.node_x[l], geometry.node_y[l]);
    }
  };
  const var_numbering_t& vn = var_numbering;
  for (int level = 0; level < 4; ++level) {
    const auto L = static_cast<std::size_t>(level);
    fill(flow_fields.u[L], vn.u, 0, level);
    fill(flow_fields.v[L], vn.v, 1, level);
    fill(flow_fields.w[L], vn.w, 2, level);
    fill(flow_fields.s[L], vn.s, 4, level);
  }
  fill(flow_fields.p, vn.p, 3, 0);
}

inline void fill_random(std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  fill_flow([&](int, int, double, double) { return d(gen); });
}

// Everything a load may change.
struct flow_snapshot {
  flow_fields_t f;
  pert_state_t ps;
  double t = 0.0, dt = 0.0;
  bool initialized = false, flow_loaded = false, scalar_loaded = false;
};
inline flow_snapshot take_snapshot() {
  return {flow_fields,    pert_state,       stepping_state.t, run_settings.dt, stepping_state.solution_initialized,
          base_flow_loaded, base_scalar_loaded};
}
inline void restore(const flow_snapshot& s) {
  flow_fields = s.f;
  pert_state = s.ps;
  stepping_state.t = s.t;
  run_settings.dt = s.dt;
  stepping_state.solution_initialized = s.initialized;
  base_flow_loaded = s.flow_loaded;
  base_scalar_loaded = s.scalar_loaded;
}
// Bit-for-bit comparison (NaNs included).
inline bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}
inline bool unchanged(const flow_snapshot& s) {
  const flow_fields_t& f = flow_fields;
  bool ok = same_bits(f.p, s.f.p) && std::memcmp(&s.t, &stepping_state.t, sizeof s.t) == 0 &&
            std::memcmp(&s.dt, &run_settings.dt, sizeof s.dt) == 0 &&
            s.initialized == stepping_state.solution_initialized && s.flow_loaded == base_flow_loaded &&
            s.scalar_loaded == base_scalar_loaded;
  for (std::size_t l = 0; l < 4; ++l)
    ok = ok && same_bits(f.u[l], s.f.u[l]) && same_bits(f.v[l], s.f.v[l]) && same_bits(f.w[l], s.f.w[l]) &&
         same_bits(f.s[l], s.f.s[l]);
  const pert_state_t& a = pert_state;
  const pert_state_t& b = s.ps;
  ok = ok && a.pert_loaded == b.pert_loaded && a.pert_scalar_loaded == b.pert_scalar_loaded &&
       same_bits(a.pp.val, b.pp.val) && same_bits(a.pp_imag.val, b.pp_imag.val);
  for (std::size_t l = 0; l < 4; ++l)
    for (auto m : {&pert_state_t::up, &pert_state_t::vp, &pert_state_t::wp, &pert_state_t::sp, &pert_state_t::up_imag,
                   &pert_state_t::vp_imag, &pert_state_t::wp_imag, &pert_state_t::sp_imag})
      ok = ok && same_bits((a.*m)[l].val, (b.*m)[l].val);
  return ok;
}

// A restart file composed item by item.
struct raw_file {
  std::string bytes;
  raw_file& text(const std::string& s) {
    bytes += s;
    return *this;
  }
  raw_file& i32(std::int32_t v) {
    bytes.append(reinterpret_cast<const char*>(&v), 4);
    return *this;
  }
  raw_file& f64(double v) {
    bytes.append(reinterpret_cast<const char*>(&v), 8);
    return *this;
  }
  raw_file& param_d(std::int32_t id, double v) { return i32(0).i32(id).f64(v); }
  raw_file& param_i(std::int32_t id, std::int32_t v) { return i32(0).i32(id).i32(v); }
  // The six parameter records of the current discretisation.
  raw_file& params(double t = 1.5, double dt = 0.01, double rkv = 100.0) {
    return param_d(0, t).param_d(1, dt).param_d(2, rkv).param_i(3, mesh_data.Nelem).param_i(4, mesh_data.Nqdpts).param_i(5, 1);
  }
  raw_file& field(std::int32_t which, std::int32_t var_type, std::int32_t level, std::int32_t mode,
                  const std::vector<double>& values, std::optional<std::int32_t> n = {}) {
    const auto count = static_cast<std::int32_t>(var_type == 2 ? values.size() / 2 : values.size());
    i32(1).i32(which).i32(var_type).i32(level).i32(mode).i32(n.value_or(count));
    bytes.append(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(double));
    return *this;
  }
};
// One to three random kinds of damage to the bytes b of a restart file: a header item (at one of
// the offsets header_at) set to one of specials or a random value, random bytes anywhere, a cut,
// a chunk repeated elsewhere, garbage appended or a stretch removed.
inline void mutate_restart(std::string& b, const std::vector<std::size_t>& header_at,
                           std::span<const std::int32_t> specials, std::mt19937& gen) {
  const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(gen); };
  const int mutations = 1 + static_cast<int>(pick(3));
  for (int m = 0; m < mutations; ++m) {
    switch (pick(5)) {
      case 0: {  // a header item set to a telling value
        const std::int32_t v = pick(4) == 0 ? static_cast<std::int32_t>(gen()) : specials[pick(specials.size())];
        const std::size_t at = header_at[pick(header_at.size())];
        if (at + 4 <= b.size()) std::memcpy(b.data() + at, &v, 4);
        break;
      }
      case 1:  // random bytes anywhere
        for (std::size_t k = 0, n = 1 + pick(8); k < n && !b.empty(); ++k) b[pick(b.size())] = static_cast<char>(gen());
        break;
      case 2:  // cut short
        b.resize(pick(b.size() + 1));
        break;
      case 3:  // a chunk repeated elsewhere
        if (!b.empty()) {
          const std::size_t from = pick(b.size()), len = 1 + pick(std::min<std::size_t>(64, b.size() - from));
          b.insert(pick(b.size() + 1), b.substr(from, len));
        }
        break;
      default:  // garbage appended or a stretch removed
        if (pick(2) == 0) {
          for (std::size_t k = 0, n = 1 + pick(40); k < n; ++k) b.push_back(static_cast<char>(gen()));
        } else if (!b.empty()) {
          const std::size_t from = pick(b.size());
          b.erase(from, 1 + pick(std::min<std::size_t>(32, b.size() - from)));
        }
        break;
    }
  }
}

// "#!TRELK002" and the record count.
inline raw_file restart_head(std::int32_t nrec) { return raw_file{}.text("#!TRELK002").i32(nrec); }

}  // namespace trelk::test
