#include "engine/async/actor.h"

#include <fmt/format.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "engine/async/thread_name.h"
#include "engine/core/environment.h"

namespace vrenna::async {
namespace {

struct LiveThreads {
  std::mutex mutex;
  std::condition_variable ended;
  std::size_t count = 0;
};

LiveThreads& live_threads() {
  static LiveThreads* live = new LiveThreads();  // never destroyed: threads may end after exit
  return *live;
}

Task<void> receive_loop(Receiver<detail::Job>& jobs) {
  while (auto job = co_await jobs.recv_async()) {
    (*job)();  // called synchronously, in queue order; the tasks it spawns run when we wait
  }
}

void run_actor_thread(const std::string& name, Receiver<detail::Job> jobs) {
  set_current_thread_name(name);
  try {
    std::optional<LocalRuntime> runtime;
    try {
      runtime.emplace();
    } catch (const std::exception& e) {
      throw core::FatalError(fmt::format("vrenna-async: build current_thread runtime: {}", e.what()));
    }
    runtime->block_on(receive_loop(jobs));
    // Leaving this scope drops the runtime and every task that has not finished.
  } catch (const std::exception& e) {
    // Nobody awaits the thread itself: say why it ended. Its jobs and tasks are dropped, so
    // their handles report the dropped actor.
    std::string line = fmt::format("vrenna-async: actor thread '{}' ended: {}\n", name, e.what());
    ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
  } catch (...) {
    std::string line = fmt::format("vrenna-async: actor thread '{}' ended by an unknown error\n", name);
    ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
  }
}

void actor_thread_main(std::string name, std::shared_ptr<const core::EnvSnapshot> env, Receiver<detail::Job> jobs) {
  {
    // The actor works for the call that started it, with that call's settings.
    const core::ScopedEnvSnapshot call_env(std::move(env));
    run_actor_thread(name, std::move(jobs));
  }  // the receiver and every task are gone afterwards
  LiveThreads& live = live_threads();
  {
    std::lock_guard lock(live.mutex);
    --live.count;
  }
  live.ended.notify_all();
}

}  // namespace

Actor spawn_actor_thread(std::string name) {
  auto [tx, rx] = unbounded_channel<detail::Job>();
  LiveThreads& live = live_threads();
  {
    std::lock_guard lock(live.mutex);
    ++live.count;
  }
  try {
    std::thread thread(actor_thread_main, name, core::installed_env(), std::move(rx));
    thread.detach();
  } catch (const std::system_error& e) {
    {
      std::lock_guard lock(live.mutex);
      --live.count;
    }
    throw core::FatalError(fmt::format("vrenna-async: spawn actor thread: {}", e.what()));
  }
  return Actor(std::move(tx));
}

std::size_t live_actor_threads() {
  LiveThreads& live = live_threads();
  std::lock_guard lock(live.mutex);
  return live.count;
}

void wait_for_actor_threads() {
  LiveThreads& live = live_threads();
  std::unique_lock lock(live.mutex);
  live.ended.wait(lock, [&] { return live.count == 0; });
}

}  // namespace vrenna::async
