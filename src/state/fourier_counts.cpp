#include "state/fourier_counts.hpp"

namespace trelk {

fourier_counts_t fourier_counts;

}  // namespace trelk
