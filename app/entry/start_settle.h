#pragma once
// The start's settling of what work killed with an earlier run left, while the window is up: the
// project list shows at once, and each project whose work is being settled is shown as such and
// cannot be opened until its own settle has ended (a settle waiting on an unreachable drive holds
// up only its project). What a run quitting meanwhile still settles is waited for in the same way.
// What each settle did is shown as it ends, and kept until the person has closed the notice, so a
// run quit before it could show it tells it at the next start. A settle that does not answer in
// time (its folder on a drive that does not answer) is said to the person with what they can do,
// and a quit waits for the settles on their way only so long: a settle can be stopped at any of
// its steps, and what it has not done keeps its note for the next start.
#include <chrono>
#include <memory>
#include <QObject>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/common/unfinished_work.h"

namespace ot {

class MainWindowModel;

struct StartSettleLimits {
  // How long a folder's settle runs before the person is told it does not answer.
  std::chrono::milliseconds answer{10000};
  // How long a quit waits for the settles on their way.
  std::chrono::milliseconds quit{60000};
};

class StartSettle : public QObject {
  Q_OBJECT

 public:
  // Settles one note and keeps its words in the notices folder (settleLeftUnfinishedWork).
  using Settle = std::function<std::string(const LeftUnfinishedWork&, const std::filesystem::path& noticesFolder)>;

  using Limits = StartSettleLimits;

  // Takes up the notes in `notesFolder` at once, marks their projects as being settled in the
  // model's store and starts settling them on a thread of its own.
  StartSettle(std::filesystem::path notesFolder, MainWindowModel& model, Settle settle = {},
              QObject* parent = nullptr, Limits limits = {});
  // Waits for the settles on their way, `limits.quit` at most; what they have not settled keeps
  // its note for the next start, and a settle still waiting on its folder is left to end with the
  // process.
  ~StartSettle() override;
  StartSettle(const StartSettle&) = delete;
  StartSettle& operator=(const StartSettle&) = delete;

 private:
  void settleOnThread(std::vector<LeftUnfinishedWork> left);
  // `toldOnce`: words shown this once, of work whose note stays for a later start.
  void settled(const std::optional<std::filesystem::path>& project, const std::string& toldOnce);
  void folderSettled(const std::string& folder);
  void folderNotAnswering(const std::string& folder, const std::string& words);
  void lookAtHeldNotes();
  void showKeptNotices();

  // What the settling threads share with this object: they end on their own, and tell it what they
  // did only while it is there.
  struct Threads;

  std::filesystem::path notesFolder_;
  MainWindowModel& model_;
  Settle settle_;
  // The notes another run (one quitting) still holds, by the project each settles.
  std::vector<RunningUnfinishedWork> held_;
  QTimer heldTimer_;
  std::vector<std::filesystem::path> shownNotices_;
  std::vector<std::string> toldOnce_;
  // The folders whose settle has not answered in time, with what the person is told of each.
  std::map<std::string, std::string> notAnswering_;
  // The folders being settled, with how many settles of each are on their way.
  std::map<std::string, int> foldersOnTheirWay_;
  Limits limits_;
  std::shared_ptr<Threads> threads_;
};

}  // namespace ot
