// OpenBLAS 0.3.21 takes processors with AVX-512 that it does not know by name (AMD's Zen 4
// among them) for Haswell and multiplies with its AVX2 kernels, a third slower than with its
// AVX-512 ones. It reads its choice from the environment when it loads, before main, so a
// program that multiplies much starts itself once more with that choice made.
#pragma once

namespace ot {

// Call first in main, before anything is read from standard input: on a processor with the
// AVX-512 subsets OpenBLAS's AVX-512 kernels need, and unless OPENBLAS_CORETYPE is set already,
// the program is started again in place with it set. Otherwise, or when that fails, it returns.
void startAgainWithAvx512BlasKernels(char** argv);

}  // namespace ot
