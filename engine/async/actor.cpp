#include "engine/async/actor.h"

#include <fmt/format.h>
#include <unistd.h>

#include <system_error>
#include <thread>

#include "engine/async/thread_name.h"

namespace vrenna::async {
namespace {

Task<void> receive_loop(Receiver<detail::Job>& jobs) {
  while (auto job = co_await jobs.recv_async()) {
    (*job)();  // called synchronously, in queue order; the tasks it spawns run when we wait
  }
}

void actor_thread_main(std::string name, Receiver<detail::Job> jobs) {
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

}  // namespace

Actor spawn_actor_thread(std::string name) {
  auto [tx, rx] = unbounded_channel<detail::Job>();
  try {
    std::thread thread(actor_thread_main, name, std::move(rx));
    thread.detach();
  } catch (const std::system_error& e) {
    throw core::FatalError(fmt::format("vrenna-async: spawn actor thread: {}", e.what()));
  }
  return Actor(std::move(tx));
}

}  // namespace vrenna::async
