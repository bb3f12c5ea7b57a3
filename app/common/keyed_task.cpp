#include "app/common/keyed_task.h"

#include <atomic>

#include "app/common/logger.h"

namespace ot {

KeyedTask::KeyedTask(Post post) : post_(std::move(post)) {}

KeyedTask::~KeyedTask() {
  cancellation_.cancel();
  alive_.reset();
  for (Worker& worker : workers_) {
    if (worker.thread.joinable()) worker.thread.join();
  }
}

void KeyedTask::reset() {
  cancellation_.cancel();
  ++generation_;
  key_.reset();
  running_ = false;
  reapFinishedWorkers();
}

bool KeyedTask::settle(std::uint64_t generation) {
  if (generation != generation_ || !running_) return false;
  running_ = false;
  reapFinishedWorkers();
  return true;
}

void KeyedTask::launch(std::string key, Body body) {
  cancellation_.cancel();
  cancellation_ = CancellationSource{};
  ++generation_;
  key_ = std::move(key);
  running_ = true;
  reapFinishedWorkers();
  auto done = std::make_shared<std::atomic<bool>>(false);
  const CancellationToken token = cancellation_.token();
  workers_.push_back(Worker{
      std::jthread([body = std::move(body), token, post = post_, done]() mutable {
        body(token, [&post](std::function<void()> callback) { post(std::move(callback)); });
        done->store(true, std::memory_order_release);
      }),
      done});
}

void KeyedTask::reapFinishedWorkers() {
  std::erase_if(workers_, [](Worker& worker) {
    if (!worker.done->load(std::memory_order_acquire)) return false;
    worker.thread.join();
    return true;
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
