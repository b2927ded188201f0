#include "mesh/mesh.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "base/console.hpp"
#include "base/format.hpp"
#include "base/msg_passing.hpp"
#include "base/text_utils.hpp"

namespace trelk {

mesh_data_t mesh_data;
mesh_settings_t mesh_settings;

void SET_ELEMENT_SIZES() {
  mesh_data_t& md = mesh_data;
  const std::int32_t N = md.Nqdpts, d = md.Ndimension;
  std::int64_t npe = 1, ninner = 1;
  for (std::int32_t k = 0; k < d; ++k) {
    npe *= N;
    ninner *= (N - 2);
  }
  md.npe = static_cast<std::int32_t>(npe);
  md.ninner = static_cast<std::int32_t>(ninner);
  md.nbe = md.npe - md.ninner;
  md.N_zeta = d == 3 ? N : 1;
  md.Nelemental = npe * md.Nelem;
  md.has_interior = md.ninner > 0;
}

namespace {

// A count that may be beyond any integer type, as digits or in exponent form.
std::string count_text(double n) {
  return n < 1e18 ? fmt_i(static_cast<std::int64_t>(n)) : trim(fmt_g0(n, 4));
}

}  // namespace

bool ELEMENT_SIZES_FIT(std::int32_t N) {
  const mesh_data_t& md = mesh_data;
  // Counts in double precision: N^4 of a 32-bit N is beyond every integer type.
  const double limit = static_cast<double>(std::numeric_limits<std::int32_t>::max());
  const double npe = std::pow(static_cast<double>(N), md.Ndimension);
  const double entries = npe * N;  // N per node in each parametric derivative operator
  const double bytes = entries * md.Ndimension * static_cast<double>(sizeof(double) + sizeof(std::int32_t));
  const double memory = static_cast<double>(PHYSICAL_MEMORY_BYTES());
  const std::string head = "     ***** ERROR! Elements of N = " + fmt_i(N) + " nodes per edge ";
  if (npe > limit) {
    say(head + "have " + count_text(npe) + " nodes, more than this build can number. *****");
  } else if (npe * md.Nelem > limit) {
    say("     ***** ERROR! " + fmt_i(md.Nelem) + " elements of " + count_text(npe) +
        " nodes are more than this build can number. *****");
  } else if (entries > limit) {
    say(head + "need " + count_text(entries) +
        " entries in each derivative operator, more than this build can number. *****");
  } else if (memory > 0.0 && bytes > memory) {
    say(head + "need " + count_text(std::ceil(bytes / 1048576.0)) + " MB for the derivative operators, more than the " +
        count_text(std::floor(memory / 1048576.0)) + " MB of memory of this machine. *****");
  } else {
    return true;
  }
  return false;
}

}  // namespace trelk
