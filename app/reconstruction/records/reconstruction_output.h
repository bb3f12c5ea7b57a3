#pragma once
// Where a project's promoted reconstruction lives: "Reconstruction/GLOMAP" in the project folder.
// Path arithmetic only. Header-only so the health analysis, which the records library itself
// builds on, takes its paths from this one definition too.

#include <filesystem>

namespace ot {

inline std::filesystem::path reconstructionOutputDirectoryURL(const std::filesystem::path& projectFolder) {
  return projectFolder / "Reconstruction" / "GLOMAP";
}

}  // namespace ot
