// The spectral-element-Fourier branches of particle tracking: its velocity storage and its
// tracking step, which the tracking initialisation, the storage release and the stepping
// reach here in a Fourier run, and the view of that storage that the restart file writes
// and reads. Set where the branches are built.
#pragma once
#include <array>
#include <complex>
#include <span>
#include <string>

namespace trelk {

// The complex arrays of the Fourier velocity history, each column-major with one column per
// mode: levels 0 (oldest) to 3 (newest) of u, v and w by global node, and the nine stage
// arrays by elemental node in the order xi rate, eta rate, w at now, mid and end. Spans are
// empty where the storage was never made.
struct sef_history_view {
  std::array<std::span<std::complex<double>>, 4> u, v, w;
  std::array<std::span<std::complex<double>>, 9> stage;
};

struct sef_particle_hooks_t {
  void (*allocate_storage)();  // a fresh, zeroed history and the stage arrays
  void (*release_storage)();   // the history and stage arrays released
  void (*track_step)();        // one tracking step of the particles
  void (*sample)(const std::string& file);  // one row of the point-sample table per particle
  sef_history_view (*history)();            // the storage as it stands
};
extern const sef_particle_hooks_t sef_particle_hooks;

}  // namespace trelk
