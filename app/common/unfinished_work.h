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

namespace ot {

// exportReplacement: an earlier version's note, kept only while an export replaced an earlier one.
// splatExport: an export, from its start to its end.
enum class UnfinishedWorkKind { exportReplacement, datasetImport, splatExport };

// Which file or folder an item is, whatever its name: its device and inode.
struct ItemIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const ItemIdentity&) const = default;
};
// The identity of the item at `path` itself (a link is not followed); none when nothing is there.
std::optional<ItemIdentity> itemIdentity(const std::filesystem::path& path);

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
  // project's reconstruction in and its temporary folder. A start removes these and nothing else,
  // so another window's import in the same project keeps its own.
  std::optional<std::string> prepared;
  std::optional<std::string> temporary;
  // The prepared folder once made. Where the project's reconstruction is this folder, the import
  // had put its reconstruction in and what the hidden name holds is the earlier one.
  std::optional<ItemIdentity> preparedIdentity;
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

// The note of one running piece of work, in `notesFolder` (made when missing). Never throws: work
// whose note cannot be written runs without it (logged), and what a kill leaves of it is then
// settled only where the application meets it again (the next export into that folder).
class UnfinishedWorkNote {
 public:
  UnfinishedWorkNote(const std::filesystem::path& notesFolder, const UnfinishedWork& work);
  ~UnfinishedWorkNote();
  UnfinishedWorkNote(const UnfinishedWorkNote&) = delete;
  UnfinishedWorkNote& operator=(const UnfinishedWorkNote&) = delete;

  // Replaces what the note says, in one step: a start reads the old note or the new one whole,
  // never neither, and the note stays locked throughout. Never throws (a failure is logged and
  // the old note stays).
  void update(const UnfinishedWork& work);

 private:
  std::filesystem::path file_;
  int descriptor_ = -1;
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
