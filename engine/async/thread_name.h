#pragma once
// Named threads ("dataloader-3", "colmap-loader"), so that debuggers, `top -H` and crash reports
// say which engine thread is which.

#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "engine/core/environment.h"

namespace vrenna::async {

// Names the calling thread (Linux keeps the first 15 bytes).
void set_current_thread_name(std::string_view name);

// A joining thread that names itself before running `f`, with the environment snapshot of the
// thread that starts it: work done for a training call reads that call's settings.
template <class F>
std::jthread named_jthread(std::string name, F&& f) {
  return std::jthread([name = std::move(name), env = core::installed_env(), f = std::forward<F>(f)]() mutable {
    set_current_thread_name(name);
    const core::ScopedEnvSnapshot call_env(std::move(env));
    f();
  });
}

}  // namespace vrenna::async
