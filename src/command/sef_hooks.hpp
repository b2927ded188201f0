// The spectral-element-Fourier branches of commands whose handlers sit below the Fourier
// floor: each handler, once its own checks pass in a Fourier run, hands the command line (or
// its parsed point) to the branch here. Set where the branches are built.
#pragma once
#include <string>

#include "command/command_line.hpp"

namespace trelk {

struct sef_output_hooks_t {
  void (*tecp)(const command_line_t& cl);
  void (*sample_point)(const std::string& file, double x, double y, double z);
  void (*samplef)(const command_line_t& cl);
  void (*autocorrf)(const command_line_t& cl);
  void (*energyf)(const command_line_t& cl);
  void (*wemb_psi)(const command_line_t& cl);
  void (*fscale)(const command_line_t& cl);
};
extern const sef_output_hooks_t sef_output_hooks;

}  // namespace trelk
