#pragma once
// The start's settling of what work killed with an earlier run left, while the window is up: the
// project list shows at once, and each project whose work is being settled is shown as such and
// cannot be opened until its own settle has ended (a settle waiting on an unreachable drive holds
// up only its project). What a run quitting meanwhile still settles is waited for in the same way.
// What each settle did is shown as it ends, and kept until the person has closed the notice, so a
// run quit before it could show it tells it at the next start.
#include <QObject>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/common/unfinished_work.h"

namespace ot {

class MainWindowModel;

class StartSettle : public QObject {
  Q_OBJECT

 public:
  // Settles one note and keeps its words in the notices folder (settleLeftUnfinishedWork).
  using Settle = std::function<std::string(const LeftUnfinishedWork&, const std::filesystem::path& noticesFolder)>;

  // Takes up the notes in `notesFolder` at once, marks their projects as being settled in the
  // model's store and starts settling them on a thread of its own.
  StartSettle(std::filesystem::path notesFolder, MainWindowModel& model, Settle settle = {},
              QObject* parent = nullptr);
  // Waits for the settle on its way; what it has not settled keeps its note for the next start.
  ~StartSettle() override;
  StartSettle(const StartSettle&) = delete;
  StartSettle& operator=(const StartSettle&) = delete;

 private:
  void settleOnThread(std::vector<LeftUnfinishedWork> left);
  // `toldOnce`: words shown this once, of work whose note stays for a later start.
  void settled(const std::optional<std::filesystem::path>& project, const std::string& toldOnce);
  void lookAtHeldNotes();
  void showKeptNotices();

  std::filesystem::path notesFolder_;
  MainWindowModel& model_;
  Settle settle_;
  // The notes another run (one quitting) still holds, by the project each settles.
  std::vector<RunningUnfinishedWork> held_;
  QTimer heldTimer_;
  std::vector<std::filesystem::path> shownNotices_;
  std::vector<std::string> toldOnce_;
  std::vector<std::jthread> threads_;
};

}  // namespace ot
