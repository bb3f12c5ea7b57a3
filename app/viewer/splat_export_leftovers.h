#pragma once
// The hidden items an export puts in the person's folder while it installs there: a copy on its
// way in (".NAME.export-UUID") and an earlier export set aside (".NAME.replaced-UUID"). A run
// killed in between leaves them behind; the next export into that folder removes them, and only
// items of exactly these names, while no other export is installing there.

#include <filesystem>
#include <string>

namespace ot {

// A hidden name beside `target` for the copy that is then moved to it.
std::filesystem::path preparedExportPath(const std::filesystem::path& target);
// A hidden name beside `item` for it while the export that replaces it is moved in.
std::filesystem::path setAsideExportPath(const std::filesystem::path& item);
// Whether `name` is one of the two names above.
bool isExportLeftoverName(const std::string& name);

// Held while an export installs into `folder`, by every export (of any process) at once: a
// shared lock on the folder. The one that finds no other holding it first removes what killed
// exports left there. Where the folder cannot be locked (some network file systems) nothing is
// removed. Never throws; what cannot be removed is logged and left.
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
