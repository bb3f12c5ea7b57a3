#include "app/platform/worker_threads.h"

#include <QThreadPool>

#include "app/common/worker_pools.h"

namespace ot {

void finishWorkerThreads() {
  finishWorkerPools();
  QThreadPool::globalInstance()->waitForDone();
}

}  // namespace ot
