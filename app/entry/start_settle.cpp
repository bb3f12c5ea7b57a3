#include "app/entry/start_settle.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "app/common/folders_being_settled.h"
#include "app/entry/main_window_model.h"
#include "app/entry/unfinished_work_at_start.h"

namespace fs = std::filesystem;

namespace ot {
namespace {

// How often the start looks whether another run has let its notes go.
constexpr std::chrono::milliseconds heldNotesInterval(500);

std::vector<fs::path> projectsOf(const std::vector<LeftUnfinishedWork>& left) {
  std::vector<fs::path> projects;
  for (const LeftUnfinishedWork& work : left)
    if (auto project = projectSettledBy(work.work)) projects.push_back(std::move(*project));
  return projects;
}

std::string quoted(const std::string& text) { return "\u201c" + text + "\u201d"; }

// What the person is told of a folder whose settle has not answered in time, and what they can do.
std::string notAnsweringText(const UnfinishedWork& work) {
  const std::string whatToDo =
      " Bring back the drive or the network it is on; if it still does not answer, quit Orvale Tamrik and open it "
      "again, which takes it up anew.";
  if (projectSettledBy(work))
    return "Orvale Tamrik is still putting right what its last run left unfinished in the project " + quoted(work.name) +
           ": its folder " + quoted(work.folder) + " does not answer, and the project opens only once that is done." +
           whatToDo;
  return "Orvale Tamrik is still putting right what its last run left unfinished in the folder " + quoted(work.folder) +
         ", which does not answer." + whatToDo;
}

}  // namespace

struct StartSettle::Threads {
  std::mutex mutex;
  std::condition_variable ended;
  StartSettle* owner = nullptr;
  int running = 0;
};

StartSettle::StartSettle(fs::path notesFolder, MainWindowModel& model, Settle settle, QObject* parent, Limits limits)
    : QObject(parent),
      notesFolder_(std::move(notesFolder)),
      model_(model),
      settle_(settle ? std::move(settle) : Settle(settleLeftUnfinishedWork)),
      limits_(limits),
      threads_(std::make_shared<Threads>()) {
  threads_->owner = this;
  showKeptNotices();
  connect(&model_, &MainWindowModel::startNoticeDismissed, this, [this] {
    forgetStartNotices(shownNotices_);
    shownNotices_.clear();
    toldOnce_.clear();
    notAnswering_.clear();
  });
  // Notes of work a running process holds: with one window a user, that is an earlier run still
  // settling on its way out, whose projects wait until it lets them go.
  for (RunningUnfinishedWork& running : runningUnfinishedWork(notesFolder_))
    if (auto project = projectSettledBy(running.work)) {
      model_.store().beginSettling({*project});
      held_.push_back(std::move(running));
    }
  heldTimer_.setInterval(heldNotesInterval);
  connect(&heldTimer_, &QTimer::timeout, this, &StartSettle::lookAtHeldNotes);
  if (!held_.empty()) heldTimer_.start();
  settleOnThread(leftUnfinishedWork(notesFolder_));
}

StartSettle::~StartSettle() {
  std::unique_lock lock(threads_->mutex);
  threads_->owner = nullptr;
  threads_->ended.wait_for(lock, limits_.quit, [this] { return threads_->running == 0; });
}

void StartSettle::settleOnThread(std::vector<LeftUnfinishedWork> left) {
  if (left.empty()) return;
  model_.store().beginSettling(projectsOf(left));
  // One thread for each folder the notes name, which settles its notes in turn: a settle that
  // waits on one drive holds up only the work in its own folder.
  std::map<std::string, std::vector<LeftUnfinishedWork>> byFolder;
  for (LeftUnfinishedWork& work : left) byFolder[work.work.folder].push_back(std::move(work));
  for (auto& [folder, works] : byFolder) {
    ++foldersOnTheirWay_[folder];
    QTimer::singleShot(limits_.answer, this,
                       [this, folder = folder, words = notAnsweringText(works.front().work)] {
                         folderNotAnswering(folder, words);
                       });
    {
      const std::lock_guard lock(threads_->mutex);
      ++threads_->running;
    }
    // No export goes into the folder meanwhile (app/common/folders_being_settled.h).
    markFolderBeingSettled(folder);
    // Its results go to this object while it is there; those that come after it has gone (the
    // event loop ended) are dropped with it, their words kept for the next start.
    std::thread([threads = threads_, folder = folder, works = std::move(works), settle = settle_,
                 notices = startNoticesFolder(notesFolder_)] {
      const auto tell = [&threads](std::function<void(StartSettle&)> call) {
        const std::lock_guard lock(threads->mutex);
        if (StartSettle* owner = threads->owner)
          QMetaObject::invokeMethod(owner, [owner, call = std::move(call)] { call(*owner); }, Qt::QueuedConnection);
      };
      identifyFolderBeingSettled(folder);
      for (const LeftUnfinishedWork& work : works) {
        std::string told = settle(work, notices);
        // Kept words are shown from where they are kept; those of work that keeps its note for a
        // later start (a folder not found now), or that could not be kept (a full disk), are this
        // start's alone.
        if (isStartNoticeKept(notices, work.note)) told.clear();
        tell([project = projectSettledBy(work.work), told = std::move(told)](StartSettle& owner) {
          owner.settled(project, told);
        });
      }
      unmarkFolderBeingSettled(folder);
      tell([folder](StartSettle& owner) { owner.folderSettled(folder); });
      const std::lock_guard lock(threads->mutex);
      --threads->running;
      threads->ended.notify_all();
    }).detach();
  }
}

void StartSettle::settled(const std::optional<fs::path>& project, const std::string& toldOnce) {
  if (project) model_.store().endSettling(*project);
  if (!toldOnce.empty()) toldOnce_.push_back(toldOnce);
  showKeptNotices();
}

void StartSettle::folderSettled(const std::string& folder) {
  if (const auto found = foldersOnTheirWay_.find(folder); found != foldersOnTheirWay_.end() && --found->second == 0)
    foldersOnTheirWay_.erase(found);
  if (!foldersOnTheirWay_.contains(folder) && notAnswering_.erase(folder) != 0) showKeptNotices();
}

void StartSettle::folderNotAnswering(const std::string& folder, const std::string& words) {
  if (!foldersOnTheirWay_.contains(folder) || notAnswering_.contains(folder)) return;
  notAnswering_.emplace(folder, words);
  showKeptNotices();
}

void StartSettle::lookAtHeldNotes() {
  std::vector<RunningUnfinishedWork> stillHeld;
  bool released = false;
  for (RunningUnfinishedWork& running : held_) {
    if (isUnfinishedWorkNoteHeld(running.note)) {
      stillHeld.push_back(std::move(running));
      continue;
    }
    released = true;
    // Let go with its note still there, the run ended before it had settled it: this one does,
    // and marks the project for that before it lets the earlier run's mark go.
    std::vector<LeftUnfinishedWork> left;
    for (LeftUnfinishedWork& work : leftUnfinishedWork(notesFolder_))
      if (work.note == running.note) left.push_back(std::move(work));
    settleOnThread(std::move(left));
    if (auto project = projectSettledBy(running.work)) model_.store().endSettling(*project);
  }
  held_ = std::move(stillHeld);
  if (held_.empty()) heldTimer_.stop();
  if (released) showKeptNotices();
}

void StartSettle::showKeptNotices() {
  StartNotices kept = keptStartNotices(notesFolder_);
  shownNotices_ = std::move(kept.files);
  std::string text = std::move(kept.text);
  for (const std::string& paragraph : toldOnce_) text += (text.empty() ? "" : "\n\n") + paragraph;
  for (const auto& [folder, paragraph] : notAnswering_) text += (text.empty() ? "" : "\n\n") + paragraph;
  model_.showStartNotice(text);
}

}  // namespace ot
