#include "app/entry/start_settle.h"

#include <map>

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

}  // namespace

StartSettle::StartSettle(fs::path notesFolder, MainWindowModel& model, Settle settle, QObject* parent)
    : QObject(parent),
      notesFolder_(std::move(notesFolder)),
      model_(model),
      settle_(settle ? std::move(settle) : Settle(settleLeftUnfinishedWork)) {
  showKeptNotices();
  connect(&model_, &MainWindowModel::startNoticeDismissed, this, [this] {
    forgetStartNotices(shownNotices_);
    shownNotices_.clear();
    toldOnce_.clear();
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

StartSettle::~StartSettle() { threads_.clear(); }

void StartSettle::settleOnThread(std::vector<LeftUnfinishedWork> left) {
  if (left.empty()) return;
  model_.store().beginSettling(projectsOf(left));
  // One thread for each folder the notes name, which settles its notes in turn: a settle that
  // waits on one drive holds up only the work in its own folder.
  std::map<std::string, std::vector<LeftUnfinishedWork>> byFolder;
  for (LeftUnfinishedWork& work : left) byFolder[work.work.folder].push_back(std::move(work));
  for (auto& [folder, works] : byFolder) {
    // Joined before this object goes, so its results always find it; those that come after the
    // event loop has ended are dropped with it, their words kept for the next start.
    threads_.emplace_back([this, works = std::move(works), settle = settle_, notices = startNoticesFolder(notesFolder_)] {
      for (const LeftUnfinishedWork& work : works) {
        std::string told = settle(work, notices);
        // Work that keeps its note for a later start (a folder not found now) keeps no notice: its
        // words are this start's alone.
        if (!itemIdentity(work.note)) told.clear();
        QMetaObject::invokeMethod(
            this, [this, project = projectSettledBy(work.work), told = std::move(told)] { settled(project, told); },
            Qt::QueuedConnection);
      }
    });
  }
}

void StartSettle::settled(const std::optional<fs::path>& project, const std::string& toldOnce) {
  if (project) model_.store().endSettling(*project);
  if (!toldOnce.empty()) toldOnce_.push_back(toldOnce);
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
  model_.showStartNotice(text);
}

}  // namespace ot
