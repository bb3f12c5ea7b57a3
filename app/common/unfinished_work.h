#pragma once
// Notes of work that sets things aside in a person's folders while it runs: an export replacing an
// earlier one (set aside beside it until the new one is in), a dataset import preparing a project's
// reconstruction (in a hidden folder of the project, and in a temporary folder). Each run keeps a
// note in the application's data folder for as long as it runs, locked by its process, and removes
// it when it ends, whichever way. A note found unlocked at the next start was left by a run that
// was killed: the start settles what that run left and tells the person (app/entry).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/common/item_identity.h"

namespace ot {

// exportReplacement: an earlier version's note, kept only while an export replaced an earlier one.
// splatExport: an export, from its start to its end.
enum class UnfinishedWorkKind { exportReplacement, datasetImport, splatExport };


// An item some work moved into a person's folder: its name there and which item it is.
struct NamedItem {
  std::string name;
  ItemIdentity identity;
  bool operator==(const NamedItem&) const = default;
};

struct UnfinishedWork {
  UnfinishedWorkKind kind = UnfinishedWorkKind::exportReplacement;
  std::string folder;  // the export's folder; the project's folder
  std::string name;    // the export's index name; the project's name
  // A dataset import's own folders, named before they are made: the hidden folder it prepares the
  // project's reconstruction in, its temporary folder and the hidden folder in which the mirror of
  // the imported photos is built. A start removes these and nothing else, so another window's
  // import in the same project keeps its own. Notes of versions before these were named have none.
  std::optional<std::string> prepared;
  std::optional<std::string> temporary;
  std::optional<std::string> mirror;
  // The hidden folder of the project's "Training" that the trainings of the reconstruction the
  // import replaces are moved into on their way out: a start removes what is left there, never a
  // training in its place, which may have been made since.
  std::optional<std::string> replacedTrainings;
  // The paths of the project's sources when the import began: a start records the imported photos
  // as the project's only while its sources are still these, never over a later edit.
  std::optional<std::vector<std::string>> sourcesBefore;
  // A digest of those sources' whole records, and the paths they excluded then: a start tells the
  // photos discarded since (exclusions added, nothing else changed), which it keeps, from any
  // other edit. Notes of versions before these compared the paths alone.
  std::optional<std::string> sourcesBeforeDigest;
  std::optional<std::vector<std::string>> excludedBefore;
  // The prepared folder once made. Where the project's reconstruction is this folder, the import
  // had put its reconstruction in and what the hidden name holds is the earlier one.
  std::optional<ItemIdentity> preparedIdentity;
  // Set once the import has put its reconstruction in and removed the trainings of the one it
  // replaced: a training the project holds after that was made on the imported reconstruction,
  // and a start never takes it for one of the replaced reconstruction's.
  std::optional<bool> replacedTrainingsRemoved;
  // Set where the import ended refused (or stopped from the window) but could not remove all it
  // had made (its disk read only): its note stays for a start to remove the rest, which puts
  // nothing in and tells of no kill.
  std::optional<bool> refused;
  // The process of the run, which names what an install on a file system that cannot swap two
  // items sets aside (app/common/path_swap.h).
  std::optional<std::int64_t> process;
  // What an export's destination was when the export began (none: nothing was there): whether
  // the item there after a kill is the earlier one or the export's own.
  std::optional<ItemIdentity> earlierIdentity;
  // What an export that installs several files has moved into its folder so far, each named here
  // before it goes in: where its index never got in, a start takes out those the folder still
  // holds as they were moved in, and leaves everything else there alone.
  std::optional<std::vector<NamedItem>> added;
  bool operator==(const UnfinishedWork&) const = default;
};

// The note of one running piece of work, in `notesFolder` (made when missing). Never throws: where
// the note cannot be written, `isKept` is false and `failure` says why (logged); work that must not
// go on without its note checks it.
class UnfinishedWorkNote {
 public:
  UnfinishedWorkNote(const std::filesystem::path& notesFolder, const UnfinishedWork& work);
  ~UnfinishedWorkNote();
  UnfinishedWorkNote(const UnfinishedWorkNote&) = delete;
  UnfinishedWorkNote& operator=(const UnfinishedWorkNote&) = delete;

  bool isKept() const { return descriptor_ >= 0; }
  // Whether the note says what the work last asked of it: false after an update failed, until one
  // succeeds.
  bool isUpToDate() const { return isKept() && upToDate_; }
  // What the note says now.
  const UnfinishedWork& work() const { return work_; }
  // Why the note could not be written, or brought up to date, last (a system message).
  const std::string& failure() const { return failure_; }
  // Its system error code (errno), to tell what a person can do about it; 0 without a failure.
  int failureCode() const { return failureCode_; }
  const std::filesystem::path& folder() const { return folder_; }

  // Replaces what the note says, in one step: a start reads the old note or the new one whole,
  // never neither, and the note stays locked throughout. Whether the note now says `work`; on a
  // failure (logged, `failure` says why) the old note stays.
  [[nodiscard]] bool update(const UnfinishedWork& work);

  // From now on the note outlives this object: its lock is let go when it goes, the file stays,
  // and the next start settles what it names, unless `done` came first. For work whose last step
  // runs elsewhere and may never run (its result dropped at a quit).
  void keepForNextStart() { keptForNextStart_ = true; }
  // The work's last step is done: the note goes now. Never throws.
  void done();

 private:
  std::filesystem::path folder_;
  std::filesystem::path file_;
  int descriptor_ = -1;
  bool keptForNextStart_ = false;
  bool upToDate_ = true;
  UnfinishedWork work_;
  std::string failure_;
  int failureCode_ = 0;
};

// A note left by a killed run, locked by the start that found it until it is dropped: another
// start (a second window) meanwhile leaves it alone instead of settling the same work again.
class LeftUnfinishedWork {
 public:
  LeftUnfinishedWork(std::filesystem::path note, UnfinishedWork work, int lock)
      : note(std::move(note)), work(std::move(work)), lock_(lock) {}
  ~LeftUnfinishedWork();
  LeftUnfinishedWork(LeftUnfinishedWork&& other) noexcept;
  LeftUnfinishedWork& operator=(LeftUnfinishedWork&&) = delete;

  std::filesystem::path note;
  UnfinishedWork work;

 private:
  int lock_ = -1;
};

// The notes in `notesFolder` that no running process holds, in the order of their names, each
// locked by the caller while it lives. A note that cannot be read (its run was killed while it
// wrote it) is removed and left out. Never throws.
std::vector<LeftUnfinishedWork> leftUnfinishedWork(const std::filesystem::path& notesFolder);
// What every readable note in `notesFolder` says, running work's and left work's alike. Never
// throws.
std::vector<UnfinishedWork> notedWork(const std::filesystem::path& notesFolder);
// The readable notes in `notesFolder` that a running process holds, in the order of their names.
struct RunningUnfinishedWork {
  std::filesystem::path note;
  UnfinishedWork work;
};
std::vector<RunningUnfinishedWork> runningUnfinishedWork(const std::filesystem::path& notesFolder);
// Whether the note is there and a running process holds it (its lock taken by another open of it).
bool isUnfinishedWorkNoteHeld(const std::filesystem::path& note);
// Whether some running process holds a note of `kind` in `notesFolder`.
bool isUnfinishedWorkRunning(const std::filesystem::path& notesFolder, UnfinishedWorkKind kind);
// Removes a note once what its run left is settled. Never throws.
void removeUnfinishedWorkNote(const std::filesystem::path& note);

}  // namespace ot
