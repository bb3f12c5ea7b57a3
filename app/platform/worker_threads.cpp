#include "app/platform/worker_threads.h"

#include <QThreadPool>

#include "app/common/worker_pools.h"

namespace ot {

void finishWorkerThreads() {
  finishWorkerPools();
  // Once the application object is gone Qt has no global pool any more (its destructor waited
  // for that pool's work): there is nothing left to wait for.
  if (QThreadPool* pool = QThreadPool::globalInstance()) pool->waitForDone();
  runStepsAfterWorkersFinished();
}

}  // namespace ot
