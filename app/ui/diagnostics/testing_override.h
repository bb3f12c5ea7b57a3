#pragma once
// A value tests put in place of a model's default (a loader that waits, a fake decoder): every
// model of `Owner` made after `set` takes it; an empty value restores the default.

#include <mutex>
#include <utility>

namespace ot {

template <typename Owner, typename Value>
class TestingOverride {
 public:
  static void set(Value value) {
    std::lock_guard lock(mutex());
    slot() = std::move(value);
  }
  static Value orDefault(Value fallback) {
    std::lock_guard lock(mutex());
    return slot() ? slot() : std::move(fallback);
  }

 private:
  static std::mutex& mutex() {
    static std::mutex instance;
    return instance;
  }
  static Value& slot() {
    static Value value;
    return value;
  }
};

}  // namespace ot
