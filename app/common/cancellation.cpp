/*
 * Sleeps on a local condition variable that only a stop request can end early.
 */
#include "app/common/cancellation.h"

namespace ot {

bool CancellationToken::sleepFor(std::chrono::nanoseconds duration) const {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  // The predicate never holds, so wait_for returns false either way; isCancelled tells a stop from
  // a timeout.
  return !wake.wait_for(lock, token_, duration, [] { return false; }) && !isCancelled();
}

}  // namespace ot
