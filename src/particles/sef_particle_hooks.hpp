// The spectral-element-Fourier branches of particle tracking: its velocity storage and its
// tracking step, which the tracking initialisation, the storage release and the stepping
// reach here in a Fourier run. Set where the branches are built.
#pragma once
#include <string>

namespace trelk {

struct sef_particle_hooks_t {
  void (*allocate_storage)();  // a fresh, zeroed history and the stage arrays
  void (*release_storage)();   // the history and stage arrays released
  void (*track_step)();        // one tracking step of the particles
  void (*sample)(const std::string& file);  // one row of the point-sample table per particle
};
extern const sef_particle_hooks_t sef_particle_hooks;

}  // namespace trelk
