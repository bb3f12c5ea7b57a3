#pragma once
// Whether a "sparse" folder holds a readable model with registered images and 3D points. The
// judgements below take it as a function so that they can be tried on any model store.

#include <filesystem>
#include <functional>

namespace ot {

// True only for a model whose header counts of images and points are both above zero; a read
// error, a missing file or a missing model answer false.
using SparseModelProbe = std::function<bool(const std::filesystem::path& sparseFolder)>;

}  // namespace ot
