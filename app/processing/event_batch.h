#pragma once
// Events a worker hands to the main thread faster than each one is worth a turn of its own: the
// worker adds them, and only the first since the last take asks for a turn (add answers true);
// that turn takes all that came meanwhile, in order.

#include <mutex>
#include <utility>
#include <vector>

namespace ot {

template <class Event>
class EventBatch {
 public:
  // True when the batch was empty: the caller posts the turn that takes it.
  bool add(Event event) {
    const std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    return events_.size() == 1;
  }
  std::vector<Event> take() {
    const std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<Event> events_;
};

}  // namespace ot
