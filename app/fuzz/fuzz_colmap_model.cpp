// COLMAP binary models: the same bytes as images.bin, points3D.bin and cameras.bin through every
// reader of the application, and the images.bin records written back must be the bytes read.
#include <cstdlib>

#include "app/fuzz/fuzz_input.h"
#include "app/reconstruction/health/health_model.h"
#include "app/reconstruction/sfm-database/auto_level.h"
#include "app/reconstruction/sparse-model/sparse_model_files.h"
#include "app/reconstruction/sparse-model/sparse_reconstruction.h"

namespace fs = std::filesystem;
using namespace ot;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto bytes = fuzz::bytesOf(data, size);
  const auto model = fuzz::scratchFolder() / "model";
  // One input serves as all three files, so every reader below finds its path present, whatever
  // format the bytes resemble.
  for (const char* name : {"images.bin", "points3D.bin", "cameras.bin"}) fuzz::writeInput(bytes, fs::path("model") / name);

  fuzz::refusalsAllowed([&] {
    COLMAPBinaryCursor cursor(bytes, model / "images.bin");
    // The count comes from the input and may promise more records than follow; the loop then ends
    // through an exception thrown while reading, which the wrapper accepts.
    const auto count = cursor.readCount();
    std::string written;
    std::size_t start = cursor.offset();
    for (std::int64_t i = 0; i < count; ++i) {
      const auto record = readImageRecord(cursor);
      written.clear();
      appendImageRecord(written, record);
      // Compares exactly the bytes this record consumed, from start to the cursor, with the
      // re-encoded record. abort() is not an exception, so refusalsAllowed cannot swallow a
      // mismatch as it does a refusal.
      if (bytes.substr(start, cursor.offset() - start) != written) std::abort();  // a record changed on its way through
      start = cursor.offset();
    }
  });
  fuzz::refusalsAllowed([&] { readModelRecordCount(model / "images.bin"); });
  // This reader takes images.bin, not cameras.bin, despite its name.
  fuzz::refusalsAllowed([&] { readSparseCameras(model / "images.bin"); });
  fuzz::refusalsAllowed([&] { readSparsePoints(model / "points3D.bin"); });
  fuzz::refusalsAllowed([&] { readCOLMAPHealthCameras(model / "cameras.bin"); });
  fuzz::refusalsAllowed([&] { readCOLMAPHealthImages(model / "images.bin"); });
  fuzz::refusalsAllowed([&] { readCOLMAPHealthPoints(model / "points3D.bin"); });
  fuzz::refusalsAllowed([&] { readAutoLevelImages(model / "images.bin"); });
  // The filtered copies land in the scratch folder itself, outside "model", so the input files
  // stay unchanged for the calls that follow.
  fuzz::refusalsAllowed([&] {
    writeFilteredImagesFile(model / "images.bin", fuzz::scratchFolder() / "filtered-images.bin", {"a.jpg"}, {1, 2});
  });
  fuzz::refusalsAllowed([&] {
    writeFilteredPointsFile(model / "points3D.bin", fuzz::scratchFolder() / "filtered-points.bin", {1}, {1, 2, 3});
  });
  return 0;
}
