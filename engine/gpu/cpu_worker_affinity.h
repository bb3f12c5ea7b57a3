#pragma once
// The CPU OpenCL driver (PoCL) wakes its worker threads for every command. Left to the kernel's
// scheduler, those threads wander between cores, and every dispatch of a training step pays for
// waking them on cold cores; pinned one per core, a whole training takes about 30 % less time.
//
// The driver reads the switch from the environment when it starts. setenv must not race getenv
// on other threads, so a program that hosts the engine calls this first thing in main(), before
// it starts any thread. A value already set (POCL_AFFINITY=0 turns pinning off) is kept.

#include <cstdlib>

namespace vrenna::gpu {

inline void pin_cpu_device_workers() { ::setenv("POCL_AFFINITY", "1", /*overwrite=*/0); }

}  // namespace vrenna::gpu
