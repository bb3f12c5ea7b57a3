/*
 * Finds the reader that recognises a dataset, then looks for a PLY file to use as the initial
 * point cloud. Each reader answers with a dataset, with nothing when the format is not its own, or
 * with an error, and the first of the last two kinds of answer that is not "nothing" ends the
 * search. The PLY step runs after a dataset with training views has been found.
 */
#include <algorithm>

#include <fmt/format.h>

#include "engine/dataset/formats.h"
#include "engine/dataset/log.h"
#include "engine/splat-files/ply_import.h"

namespace vrenna::dataset {

namespace fs = std::filesystem;

std::expected<LoadedDataset, DatasetError> load_dataset(const VfsPtr& vfs, const LoadDatasetConfig& config) {
  std::optional<LoadedDataset> loaded;
  for (auto reader : {&load_colmap_dataset, &load_nerfstudio_dataset, &load_realitycapture_dataset}) {
    auto r = reader(vfs, config);
    if (!r) return std::unexpected(r.error());
    if (*r) {
      loaded = std::move(**r);
      break;
    }
  }
  if (!loaded) return std::unexpected(DatasetError{DatasetError::Kind::FormatNotSupported, {}, {}});
  if (loaded->dataset.train->views.empty())
    return std::unexpected(DatasetError::from(FormatError::Kind::InvalidFormat,
                                              "dataset contains no usable training views (all images missing or filtered out)"));
  auto plys = vfs->files_with_extension("ply");
  std::stable_sort(plys.begin(), plys.end(), [](const fs::path& a, const fs::path& b) { return path_less(a, b); });
  if (plys.empty()) return std::move(*loaded);
  // The last path in path_less order is the fallback; the first "init.ply" in that order replaces
  // it.
  fs::path chosen = plys.back();
  for (const auto& p : plys)
    if (p.filename() == "init.ply") {
      chosen = p;
      break;
    }
  log_info("vrenna_dataset::formats", fmt::format("Using ply {} as initial point cloud.", splat_files::debug_quote(chosen.string())));
  auto reader = vfs->open_reader(chosen);
  // A PLY that cannot be opened or parsed fails the whole load, even though the views were read.
  if (!reader) return std::unexpected(DatasetError{DatasetError::Kind::InitialPointCloud, {}, reader.error()});
  auto init = splat_files::load_init_ply(std::move(*reader), config.subsample_points);
  if (!init) return std::unexpected(DatasetError{DatasetError::Kind::InitialPointCloud, {}, init.error()});
  loaded->init_splats = std::move(*init);
  return std::move(*loaded);
}

}  // namespace vrenna::dataset
