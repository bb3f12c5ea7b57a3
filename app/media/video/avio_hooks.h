#pragma once
// The readers whose callbacks a view of the file replaced (see AvioDataEnd,
// Mp4PassedOverStretches), by their opaque (the file's own context, which FFmpeg also takes for
// the reader's options' child: it stays theirs), each with what its view keeps of it. A view's
// callbacks, which FFmpeg hands the opaque alone, find their reader's here.
#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

namespace ot {

// `Hooked` holds its reader's opaque as `opaque`.
template <typename Hooked>
class AvioHooks {
 public:
  // A copy of what is kept of the reader of `opaque`, or nothing.
  std::optional<Hooked> find(const void* opaque) {
    const std::scoped_lock held(lock_);
    const auto found = std::ranges::find(all_, opaque, &Hooked::opaque);
    return found == all_.end() ? std::nullopt : std::optional(*found);
  }
  void add(Hooked hooked) {
    const std::scoped_lock held(lock_);
    all_.push_back(std::move(hooked));
  }
  // Takes out what is kept of the reader of `opaque` (its own callbacks, to give them back).
  std::optional<Hooked> take(const void* opaque) {
    const std::scoped_lock held(lock_);
    const auto found = std::ranges::find(all_, opaque, &Hooked::opaque);
    if (found == all_.end()) return std::nullopt;
    Hooked taken = std::move(*found);
    all_.erase(found);
    return taken;
  }

 private:
  std::mutex lock_;
  std::vector<Hooked> all_;
};

}  // namespace ot
