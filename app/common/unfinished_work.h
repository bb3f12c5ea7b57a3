#pragma once
// Notes of work that sets things aside in a person's folders while it runs: an export replacing an
// earlier one (set aside beside it until the new one is in), a dataset import preparing a project's
// reconstruction (in a hidden folder of the project, and in a temporary folder). Each run keeps a
// note in the application's data folder for as long as it runs, locked by its process, and removes
// it when it ends, whichever way. A note found unlocked at the next start was left by a run that
// was killed: the start settles what that run left and tells the person (app/entry).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ot {

enum class UnfinishedWorkKind { exportReplacement, datasetImport };

struct UnfinishedWork {
  UnfinishedWorkKind kind = UnfinishedWorkKind::exportReplacement;
  std::string folder;  // the export's folder; the project's folder
  std::string name;    // the export's index name; the project's name
  bool operator==(const UnfinishedWork&) const = default;
};

// The note of one running piece of work, in `notesFolder` (made when missing). Never throws: work
// whose note cannot be written runs without it (logged), and what a kill leaves of it is then
// settled only where the application meets it again (the next export into that folder).
class UnfinishedWorkNote {
 public:
  UnfinishedWorkNote(const std::filesystem::path& notesFolder, const UnfinishedWork& work);
  ~UnfinishedWorkNote();
  UnfinishedWorkNote(const UnfinishedWorkNote&) = delete;
  UnfinishedWorkNote& operator=(const UnfinishedWorkNote&) = delete;

 private:
  std::filesystem::path file_;
  int descriptor_ = -1;
};

struct LeftUnfinishedWork {
  std::filesystem::path note;
  UnfinishedWork work;
};

// The notes in `notesFolder` that no running process holds, in the order of their names. A note
// that cannot be read (its run was killed while it wrote it) is removed and left out. Never throws.
std::vector<LeftUnfinishedWork> leftUnfinishedWork(const std::filesystem::path& notesFolder);
// Whether some running process holds a note of `kind` in `notesFolder`.
bool isUnfinishedWorkRunning(const std::filesystem::path& notesFolder, UnfinishedWorkKind kind);
// Removes a note once what its run left is settled. Never throws.
void removeUnfinishedWorkNote(const std::filesystem::path& note);

}  // namespace ot
