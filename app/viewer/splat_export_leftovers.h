#pragma once
// The hidden items an export puts in the person's folder while it installs there: a copy on its
// way in (".NAME.export-UUID") and the earlier export it replaces, set aside in one hidden folder
// named after the new index (".INDEX.replacing-UUID"). A run killed in between leaves them
// behind; the next start settles them in the folders where an export was replacing an earlier
// one (its note, app/common/unfinished_work.h), and the next export into a folder settles them
// there before it asks whether to replace anything, only items of exactly these names,
// while no other export is installing there: a copy on its way in is removed; the earlier export
// is put back where the new one never got its index in (the index goes in last), and removed
// where it did. A single item set aside by an earlier version of the application
// (".NAME.replaced-UUID") is put back where its name is free and removed where a newer item
// holds it.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/common/unfinished_work.h"

namespace ot {

// A hidden name beside `target` for the copy that is then moved to it.
std::filesystem::path preparedExportPath(const std::filesystem::path& target);
// A hidden folder beside `index` for the earlier export while the one of that index replaces it.
// Its entries keep the names they had beside the index.
std::filesystem::path setAsideExportFolder(const std::filesystem::path& index);
// Whether `name` is one of the names above (or an earlier version's single set-aside item).
bool isExportLeftoverName(const std::string& name);

// What a stopped export's note says it had moved into its folder: its index's name and each file
// it named before moving it in.
struct StoppedExportAdditions {
  std::string index;
  std::vector<NamedItem> added;
};

struct SettledExports {
  // Why nothing was settled: the folder cannot be opened (its system reason), or another export
  // installs there now. Empty when it was settled.
  std::string notSettled;
  // The earlier exports put back (the index, or the item an earlier version set aside).
  std::vector<std::string> putBack;
  // Whether the stopped export's index is in the folder as that export moved it in.
  bool finished = false;
  // What the stopped export had added and could not be taken out, each with its system reason.
  std::vector<std::pair<std::string, std::string>> notTakenOut;
};

// Settles at once what stopped exports left in `folder`, as the next export into it does, unless
// an export (of any process) installs there now: asked before the replace question, so that the
// question sees the folder as it is, and at the start for the folders where a killed export was
// at work. At the start, `stopped` names what that export had moved in: unless its index is
// there as it moved it in, each of those the folder still holds as it was moved in is taken out.
// Never throws.
SettledExports settleStoppedExports(const std::filesystem::path& folder,
                                    const std::optional<StoppedExportAdditions>& stopped = std::nullopt);

// Held while an export installs into `folder`, by every export (of any process) at once: a
// shared lock on the folder. The one that finds no other holding it first settles what killed
// exports left there. Where the folder cannot be locked (some network file systems) nothing is
// touched. Never throws; what cannot be settled is logged and left.
class ExportFolderInstall {
 public:
  explicit ExportFolderInstall(const std::filesystem::path& folder);
  ~ExportFolderInstall();
  ExportFolderInstall(const ExportFolderInstall&) = delete;
  ExportFolderInstall& operator=(const ExportFolderInstall&) = delete;

 private:
  int descriptor_ = -1;
};

}  // namespace ot
