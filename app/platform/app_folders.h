#pragma once
// Where the application finds its resources and keeps its data. The installed layout (which the
// build tree mirrors) is found from the running executable:
//   <root>/bin/orvale-tamrik
//   <root>/lib/orvale-tamrik/Vrenna/liborvale_tamrik_vrenna.so
//   <root>/share/orvale-tamrik/{Info.json, Tools/colmap, SplatPipeline/bin/...}

#include <filesystem>

namespace ot {

class AppFolders {
 public:
  // `installRoot` is the folder holding bin/, lib/ and share/.
  explicit AppFolders(std::filesystem::path installRoot, std::filesystem::path applicationSupport)
      : root_(std::move(installRoot)), support_(std::move(applicationSupport)) {}

  // The layout around /proc/self/exe, and $XDG_DATA_HOME/Orvale Tamrik (default
  // ~/.local/share/Orvale Tamrik) for the application's data.
  static AppFolders forRunningExecutable();

  const std::filesystem::path& installRoot() const { return root_; }
  std::filesystem::path resources() const { return root_ / "share" / "orvale-tamrik"; }
  std::filesystem::path engineLibraryFolder() const { return root_ / "lib" / "orvale-tamrik" / "Vrenna"; }
  std::filesystem::path toolsFolder() const { return resources() / "Tools"; }
  std::filesystem::path infoFile() const { return resources() / "Info.json"; }
  // Application Support: created on demand by whoever writes there.
  const std::filesystem::path& applicationSupport() const { return support_; }
  std::filesystem::path projectsFolder() const { return support_ / "Projects"; }

 private:
  std::filesystem::path root_;
  std::filesystem::path support_;
};

// Where running work keeps its notes (app/common/unfinished_work.h): in Application Support, which
// outlives a restart of the computer as the folders the work sets things aside in do.
std::filesystem::path unfinishedWorkFolder(const AppFolders& folders);

// The data folder the freedesktop rules give: $XDG_DATA_HOME, else $HOME/.local/share.
std::filesystem::path userDataHome();

}  // namespace ot
