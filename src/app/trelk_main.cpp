// The program's entry: everything else lives in the solver library.
#include "app/main.hpp"
#include "base/blas_lapack.hpp"

namespace {

void before_the_libraries(int, char** argv, char** envp) { trelk::restart_with_single_threaded_libraries(argv, envp); }

}  // namespace

// Called before the initialisers of the shared libraries, which read their thread counts.
__attribute__((section(".preinit_array"), used)) void (*const trelk_preinit)(int, char**, char**) = before_the_libraries;

int main() { trelk::MAIN(); }
