#pragma once
// The seeks this process has made so far on any file (lseek calls that move, not those that only
// tell where a file stands), for the benchmarks of what an open costs: on a disk each costs a
// head's travel, which the kernel's read counts do not show.
#include <cstdint>

namespace ot::bench {

std::int64_t seeksSoFar();

}  // namespace ot::bench
