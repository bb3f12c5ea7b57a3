#include "app/viewer/sog_palette/blas_kernels.h"

#include <unistd.h>

#include <cstdlib>

namespace ot {

void startAgainWithAvx512BlasKernels(char** argv) {
  if (std::getenv("OPENBLAS_CORETYPE") != nullptr) return;
  __builtin_cpu_init();
  const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512cd") &&
                      __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq") &&
                      __builtin_cpu_supports("avx512vl");
  if (!avx512) return;
  if (::setenv("OPENBLAS_CORETYPE", "SKYLAKEX", 0) != 0) return;
  ::execv("/proc/self/exe", argv);
  // Still here: the kernels OpenBLAS chose are as correct, only slower.
}

}  // namespace ot
