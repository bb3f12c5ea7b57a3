#pragma once
// Asks several questions of the file system at once and takes the answers that come within a
// time limit. A read on an unreachable network mount, or of a named pipe no one writes, blocks in
// the kernel where no cancellation reaches it: such a question is left to its thread, which ends
// when its read does (or with the process), and counts as not answered. The threads share only
// the answers' own state, so a late answer finds it alive whoever has gone meanwhile.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/common/cancellation.h"

namespace ot {

// Runs each question on a thread of its own and returns, in the questions' order, what each
// answered before `limit` passed or `cancellation` came; none for one still asking then, or that
// threw. Returns as soon as every question has answered.
template <class Answer>
std::vector<std::optional<Answer>> answersWithin(std::vector<std::function<Answer()>> questions,
                                                 std::chrono::milliseconds limit,
                                                 const CancellationToken& cancellation = {}) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::optional<Answer>> answers;
    std::size_t answered = 0;
  };
  const auto shared = std::make_shared<Shared>();
  shared->answers.resize(questions.size());
  for (std::size_t i = 0; i < questions.size(); ++i) {
    std::thread([shared, i, question = std::move(questions[i])] {
      std::optional<Answer> answer;
      try {
        answer = question();
      } catch (...) {
        // Not answered: the caller takes it as a failure of this question alone.
      }
      const std::lock_guard lock(shared->mutex);
      shared->answers[i] = std::move(answer);
      ++shared->answered;
      shared->changed.notify_all();
    }).detach();
  }
  const CancellationCallback wake(cancellation, [shared] {
    const std::lock_guard lock(shared->mutex);
    shared->changed.notify_all();
  });
  std::unique_lock lock(shared->mutex);
  shared->changed.wait_for(lock, limit, [&] {
    return shared->answered == shared->answers.size() || cancellation.isCancelled();
  });
  return shared->answers;
}

}  // namespace ot
