// The model choice: "model-component-selection.json" beside two models of equal counts, read by
// every reader that finds the model of a sparse folder.
#include "app/common/atomic_file.h"
#include "app/fuzz/fuzz_input.h"
#include "app/reconstruction/sparse-model/sparse_model_files.h"
#include "app/reconstruction/sparse-model/sparse_model_resolver.h"
#include "app/reconstruction/sparse-model/tests/model_bytes.h"

namespace fs = std::filesystem;
using namespace ot;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fs::path root = [] {
    const auto sparse = fuzz::scratchFolder() / "sparse";
    testing::writeCountedModel(sparse / "0", 3, 4);
    testing::writeCountedModel(sparse / "-b", 3, 4);
    return sparse;
  }();
  fuzz::writeInput(fuzz::bytesOf(data, size), fs::path("sparse") / ReconstructionSparseModelResolver::kSelectionFileName);
  fuzz::refusalsAllowed([&] { ReconstructionSparseModelResolver::bestSparseModelDirectory(root); });
  fuzz::refusalsAllowed([&] { readSparseModelCounts(root); });
  fuzz::refusalsAllowed([&] {
    const auto selection = ReconstructionSparseModelSelection::fromJson(parseJson(fuzz::bytesOf(data, size)));
    // What was read is written again as the same record.
    if (ReconstructionSparseModelSelection::fromJson(parseJson(encodeJson(selection.toJson()))) != selection) std::abort();
  });
  return 0;
}
