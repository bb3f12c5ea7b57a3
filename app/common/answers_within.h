#pragma once
// Asks several questions of the file system at once and takes the answers that come within a
// time limit. A read on an unreachable network mount, or of a named pipe no one writes, blocks in
// the kernel where no cancellation reaches it: such a question is left to its thread, which ends
// when its read does (or with the process), and counts as not answered. The threads share only
// the answers' own state, so a late answer finds it alive whoever has gone meanwhile.
//
// A question is asked once at a time: one asked again while its earlier asking still waits (the
// same project opened again while its project file does not answer) waits for that asking's
// answer instead of leaving a thread of its own, so a folder that never answers holds one thread
// however often it is asked.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/common/cancellation.h"

namespace ot {

template <class Answer>
struct FileSystemQuestion {
  // What is asked (the file read, by its path): questions of one key are one question.
  std::string key;
  std::function<Answer()> ask;
};

namespace answers_within_detail {

template <class Answer>
struct Asking {
  std::optional<Answer> answer;  // none: it threw
  bool answered = false;
};

// The askings still on their way, by their questions' keys, of every caller of one kind of answer.
template <class Answer>
struct Askings {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, std::shared_ptr<Asking<Answer>>> waiting;
};

template <class Answer>
Askings<Answer>& askings() {
  static auto* shared = new Askings<Answer>;  // never destroyed: a blocked thread may outlive main()
  return *shared;
}

// The asking of `question`: the one on its way, else a new one on a thread of its own. Called
// with the askings' mutex held.
template <class Answer>
std::shared_ptr<Asking<Answer>> askingOf(FileSystemQuestion<Answer> question) {
  Askings<Answer>& all = askings<Answer>();
  if (const auto found = all.waiting.find(question.key); found != all.waiting.end()) return found->second;
  auto asking = std::make_shared<Asking<Answer>>();
  all.waiting.emplace(question.key, asking);
  std::thread([asking, key = std::move(question.key), ask = std::move(question.ask)] {
    std::optional<Answer> answer;
    try {
      answer = ask();
    } catch (...) {
      // Not answered: the caller takes it as a failure of this question alone.
    }
    Askings<Answer>& all = askings<Answer>();
    const std::lock_guard lock(all.mutex);
    asking->answer = std::move(answer);
    asking->answered = true;
    if (const auto found = all.waiting.find(key); found != all.waiting.end() && found->second == asking)
      all.waiting.erase(found);
    all.changed.notify_all();
  }).detach();
  return asking;
}

}  // namespace answers_within_detail

// Asks each question (on a thread of its own, or through its asking still on its way) and returns,
// in the questions' order, what each answered before `limit` passed or `cancellation` came; none
// for one still asking then, or that threw. Returns as soon as every question has answered.
template <class Answer>
std::vector<std::optional<Answer>> answersWithin(std::vector<FileSystemQuestion<Answer>> questions,
                                                 std::chrono::milliseconds limit,
                                                 const CancellationToken& cancellation = {}) {
  using namespace answers_within_detail;
  Askings<Answer>& all = askings<Answer>();
  std::vector<std::shared_ptr<Asking<Answer>>> mine;
  std::unique_lock lock(all.mutex);
  for (FileSystemQuestion<Answer>& question : questions) mine.push_back(askingOf(std::move(question)));
  lock.unlock();
  const CancellationCallback wake(cancellation, [&all] {
    const std::lock_guard wakeLock(all.mutex);
    all.changed.notify_all();
  });
  lock.lock();
  all.changed.wait_for(lock, limit, [&] {
    return cancellation.isCancelled() ||
           std::ranges::all_of(mine, [](const auto& asking) { return asking->answered; });
  });
  std::vector<std::optional<Answer>> answers;
  for (const auto& asking : mine)
    answers.push_back(asking->answered ? asking->answer : std::nullopt);
  return answers;
}

}  // namespace ot
