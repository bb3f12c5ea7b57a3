#include "app/reconstruction/judgement/sparse_model_probe.h"

#include "app/reconstruction/sparse-model/sparse_model_files.h"

namespace ot {

bool hasUsableSparseModel(const std::filesystem::path& sparseFolder) {
  try {
    const auto counts = readSparseModelCounts(sparseFolder);
    return counts && counts->usable();
  } catch (...) {
    return false;  // an unreadable model is no model
  }
}

}  // namespace ot
