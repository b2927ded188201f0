#include "base/blas_lapack.hpp"

namespace trelk {

void blas_set_single_thread() { openblas_set_num_threads(1); }

int blas_thread_count() { return openblas_get_num_threads(); }

}  // namespace trelk
