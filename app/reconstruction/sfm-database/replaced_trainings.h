#pragma once
// The trainings of a reconstruction an import replaced: they go once the imported one is in. Each
// is first moved, in one step, into a hidden folder of the project's "Training" named before the
// import began, and removed from there: what cannot be removed (a file on a disk turned read
// only, a folder in use) is then no training the project shows, and a later start removes it by
// that name alone, never a training made after the import.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ot::COLMAPDatasetTransfer {

// How the hidden folder's name begins, followed by a UUID.
inline constexpr std::string_view kReplacedTrainingsFolderPrefix = ".Replaced-trainings-";
std::filesystem::path newReplacedTrainingsFolder(const std::filesystem::path& projectFolder);

// What could not be removed, each with why (a system message).
using ItemsNotRemoved = std::vector<std::pair<std::filesystem::path, std::string>>;

// Removes the project's trainings through `aside` (where one is given and can be made), and what
// `aside` holds; without it, or where a training cannot be moved there, in its place. Never throws.
ItemsNotRemoved removeTrainingsOfReplacedReconstruction(const std::filesystem::path& projectFolder,
                                                        const std::optional<std::filesystem::path>& aside);

}  // namespace ot::COLMAPDatasetTransfer
