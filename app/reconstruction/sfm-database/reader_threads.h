#pragma once
// The import's reads of a dataset's pictures run through picture readers, a few at a time.
#include <cstddef>
#include <functional>

#include "app/common/cancellation.h"

namespace ot::COLMAPDatasetTransfer {

// Runs work(i, stop) for every i below `count` on a few threads while the calling thread reports
// the share done, at most once a second. The first error a work throws stops the others and is
// thrown here, as is a cancellation; `stop` is cancelled then, so reads in flight end at once
// rather than finish.
void runOnThreads(std::size_t count, const std::function<void(std::size_t, const CancellationToken&)>& work,
                  const std::function<void(double)>& progress, const CancellationToken& cancellation);

}  // namespace ot::COLMAPDatasetTransfer
