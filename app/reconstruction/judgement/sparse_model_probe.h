#pragma once
// Whether a "sparse" folder holds a readable model with registered images and 3D points. The
// judgements take it as a function so that tests can stand in for the model files.

#include <filesystem>
#include <functional>

namespace ot {

using SparseModelProbe = std::function<bool(const std::filesystem::path& sparseFolder)>;

// The header counts of the folder's best model are both above zero; a read error, a missing file
// or a missing model answer false.
bool hasUsableSparseModel(const std::filesystem::path& sparseFolder);

}  // namespace ot
