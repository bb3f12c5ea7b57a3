/*
 * Starts and overtakes the runs built by the header's templates. A run goes through launch to a
 * pool worker, and its posted callback must pass settle on the owner's thread. generation_, key_
 * and running_ have no lock, so only that thread may touch them.
 */
#include "app/common/keyed_task.h"

#include <atomic>

#include "app/common/logger.h"

namespace ot {

KeyedTask::KeyedTask(Post post, LoadPriority priority, LoadingPool& pool)
    : post_(std::move(post)), priority_(priority), pool_(pool) {}

KeyedTask::~KeyedTask() {
  // The run's result finds `alive_` gone and is dropped on the owner's thread.
  cancellation_.cancel();
  alive_.reset();
}

void KeyedTask::reset() {
  cancellation_.cancel();
  ++generation_;
  key_.reset();
  running_ = false;
}

bool KeyedTask::settle(std::uint64_t generation) {
  // After a reset moves the generation from 3 to 4, a late result of run 3 stops here.
  if (generation != generation_ || !running_) return false;
  running_ = false;
  return true;
}

void KeyedTask::launch(std::string key, Body body) {
  cancellation_.cancel();
  cancellation_ = CancellationSource{};
  // restart has already given its callbacks generation_ + 1, so each launch must increment exactly
  // once.
  ++generation_;
  key_ = std::move(key);
  running_ = true;
  const CancellationToken token = cancellation_.token();
  pool_.submit(priority_, token, [body = std::move(body), token, post = post_]() mutable {
    body(token, [&post](std::function<void()> callback) { post(std::move(callback)); });
  });
}

void KeyedTask::logFailure(std::exception_ptr error) {
  std::string message = "A background load failed.";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    message = std::string("A background load failed: ") + e.what();
  } catch (...) {
  }
  Logger("common", "keyed-task").error(message);
}

}  // namespace ot
