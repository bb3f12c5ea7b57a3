// Dataset import: the bytes as a zip archive expanded front to back under a bounded size, and as
// a COLMAP text model whose image names are read.
#include "app/fuzz/fuzz_input.h"
#include "app/reconstruction/sfm-database/dataset_archive.h"
#include "app/reconstruction/sfm-database/dataset_import.h"

namespace fs = std::filesystem;
using namespace ot;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto bytes = fuzz::bytesOf(data, size);
  const auto archive = fuzz::writeInput(bytes, "dataset.zip");
  const auto expanded = fuzz::scratchFolder() / "expanded";
  std::error_code ignored;
  fs::remove_all(expanded, ignored);
  fs::create_directories(expanded);
  // Every entry is taken as a picture, on a disk with 64 MB to spare.
  const COLMAPDatasetTransfer::DatasetArchiveExpansion expansion{
      .isPicture = [](const fs::path&) { return true; },
      .freeBytes = [](const fs::path&) { return COLMAPDatasetTransfer::kArchiveKeptFreeBytes + (std::uint64_t{64} << 20); }};
  fuzz::refusalsAllowed([&] { COLMAPDatasetTransfer::expandDatasetArchive(archive, expanded, expansion); });
  fuzz::refusalsAllowed([&] { COLMAPDatasetTransfer::textModelImageNames(fuzz::writeInput(bytes, "text/images.txt")); });
  return 0;
}
