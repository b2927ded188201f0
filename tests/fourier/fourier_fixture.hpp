// Spectral-element-Fourier tests: a configured two-dimensional mesh started up in this
// process with every record reset, the Fourier mode set up on it, and (when asked) the
// solver prepared, capturing what each stage prints.
#pragma once
#include <cmath>
#include <complex>
#include <filesystem>
#include <numbers>
#include <string>

#include "base/conventions.hpp"
#include "base/msg_passing.hpp"
#include "fourier/fourier_step.hpp"
#include "fourier/sef_dft_layout.hpp"
#include "fourier/sef_mode_fields.hpp"
#include "fourier/sef_setup.hpp"
#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"
#include "mesh/numbering.hpp"
#include "operators/element.hpp"
#include "operators/elliptic_ops.hpp"
#include "state/field_distribution.hpp"
#include "state/fourier_counts.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"
#include "support/meshgen.hpp"
#include "timeint/time_int.hpp"

namespace trelk::test {

using cplx = std::complex<double>;
constexpr double TWO_PI_T = 2.0 * std::numbers::pi;

struct fourier_run {
  setup_run setup;
  bool stopped = false;
  std::string output;  // of the Fourier set-up (and the preparation, when asked)
};

// n steps of the prepared Fourier run (backwards for forward = false), what they print.
inline std::string step(std::int32_t n, bool forward = true) {
  stepping_state.solution_initialized = true;
  stepping_state.keep_stepping = true;
  stdout_capture cap;
  TIME_STEP_FOURIER3D(n, forward);
  return cap.take();
}

inline bool has_text(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// Periodic across x (sides 2, 4), free-slip walls across y (sides 1, 3).
inline const std::string free_slip_box = "btag 2 vel 4\nbtag 4 vel 4\nbtag 2 p 4\nbtag 4 p 4\n"
                                         "btag 1 u 2 0\nbtag 1 v 1 0\nbtag 1 w 2 0\nbtag 3 u 2 0\nbtag 3 v 1 0\nbtag 3 w 2 0\n";

// A cfg head: the mesh file m.msh and N nodes per element edge.
inline std::string fourier_cfg(int N, const std::string& rest = "") {
  return "mesh_file m.msh\ngvar_n " + std::to_string(N) + "\n" + rest;
}

// Start-up in dir, `before` (what commands would set), the Fourier set-up with Nmodes modes
// over span, then with prepare the preparation for stepping (init), else only the element
// operators and derivative matrices that the mode derivatives need.
template <typename F>
fourier_run start_fourier(const scratch_dir& dir, const std::string& cfg, const std::string& mesh,
                          std::int32_t Nmodes, double span, bool prepare, F before, bool alias = false) {
  fourier_run r;
  r.setup = run_setup(dir, cfg, "m.msh", mesh);
  if (r.setup.stopped) {
    r.stopped = true;
    return r;
  }
  before();
  const std::filesystem::path here = std::filesystem::current_path();
  std::filesystem::current_path(dir.path);
  stdout_capture cap;
  try {
    SET_UP_FOURIER_MODE(Nmodes, span, alias);
    if (prepare) {
      INIT_FOR_STEPPING();
    } else {
      MAKE_RADIAL_COORDINATE_MATRICES();
      MAKE_INV_MATRICES();
    }
  } catch (const trelk_stopped&) {
    r.stopped = true;
  }
  r.output = cap.take();
  std::filesystem::current_path(here);
  return r;
}

inline fourier_run start_fourier(const scratch_dir& dir, const std::string& cfg, const std::string& mesh,
                                 std::int32_t Nmodes, double span, bool prepare = false) {
  return start_fourier(dir, cfg, mesh, Nmodes, span, prepare, [] {});
}

}  // namespace trelk::test
