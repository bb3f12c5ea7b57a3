#pragma once
// A training of a project's reconstruction that cannot be removed: a folder of it on a small disk
// of its own, holding its cloud, read only. An import that replaces the reconstruction moves the
// training into a hidden folder of the project's "Training" on its way out, the disk with it;
// where the disk is the training's own folder, which cannot be moved, it stays in its place.
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/common/atomic_file.h"
#include "app/reconstruction/sfm-database/replaced_trainings.h"
#include "cmake/test_main/small_filesystem.h"

namespace ot::testing {

class UnremovableTraining {
 public:
  // None, with why in `whyNot`, where no disk can be mounted or made read only here.
  enum class Disk { underItsCloud, itsWholeFolder };
  static std::optional<UnremovableTraining> make(const std::filesystem::path& projectFolder, std::string& whyNot,
                                                 Disk where = Disk::underItsCloud) {
    const auto training = projectFolder / "Training" / "Vrenna";
    const auto mounted = where == Disk::itsWholeFolder ? training : training / "point_cloud";
    auto disk = SmallFilesystem::mount(mounted, 1 << 20, whyNot);
    if (!disk) return std::nullopt;
    std::filesystem::create_directories(training / "point_cloud" / "iteration_30");
    writeFileAtomically(training / "point_cloud" / "iteration_30" / "point_cloud.ply", "the earlier training's cloud");
    if (::mount(nullptr, mounted.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) != 0) {
      whyNot = std::string("remounting it read only failed: ") + std::strerror(errno);
      return std::nullopt;
    }
    return UnremovableTraining(projectFolder, std::move(*disk));
  }
  UnremovableTraining(UnremovableTraining&& other) noexcept
      : project_(std::exchange(other.project_, {})), disk_(std::exchange(other.disk_, std::nullopt)) {}
  UnremovableTraining& operator=(UnremovableTraining&&) = delete;
  ~UnremovableTraining() { remove(); }

  // The hidden folders the trainings were moved into.
  std::vector<std::filesystem::path> setAside() const {
    std::vector<std::filesystem::path> found;
    std::error_code error;
    for (std::filesystem::directory_iterator it(project_ / "Training", error), end; !error && it != end; it.increment(error))
      if (it->path().filename().string().starts_with(COLMAPDatasetTransfer::kReplacedTrainingsFolderPrefix))
        found.push_back(it->path());
    return found;
  }
  // The disk taken away, wherever the training is now: what is left of it can be removed.
  void remove() {
    if (project_.empty()) return;
    for (const auto& aside : setAside()) ::umount2((aside / "Vrenna" / "point_cloud").c_str(), MNT_DETACH);
    disk_.reset();
  }

 private:
  UnremovableTraining(std::filesystem::path project, SmallFilesystem disk)
      : project_(std::move(project)), disk_(std::move(disk)) {}
  std::filesystem::path project_;
  std::optional<SmallFilesystem> disk_;
};

}  // namespace ot::testing
