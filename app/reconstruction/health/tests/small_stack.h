#pragma once
// Runs a function on a thread with a small stack, so that a search that recursed once per image
// would overflow it on a long chain instead of passing by the grace of a large default stack.

#include <pthread.h>

#include <functional>
#include <stdexcept>

namespace ot::testing {

inline void runWithSmallStack(const std::function<void()>& work, std::size_t stackBytes = 256 * 1024) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, stackBytes);
  pthread_t thread;
  auto* task = new std::function<void()>(work);
  const int error = pthread_create(
      &thread, &attributes,
      [](void* argument) -> void* {
        auto* function = static_cast<std::function<void()>*>(argument);
        (*function)();
        delete function;
        return nullptr;
      },
      task);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    delete task;
    throw std::runtime_error("could not start a small-stack thread");
  }
  pthread_join(thread, nullptr);
}

}  // namespace ot::testing
