/*
 * Looks up the person's image names in the import record first and in the separate names file
 * second.
 */
#include "app/reconstruction/records/imported_image_names.h"

#include "app/common/atomic_file.h"
#include "app/common/stored_json.h"
#include "app/reconstruction/records/imported_dataset.h"

namespace ot {
namespace fs = std::filesystem;

std::map<std::string, std::string> readImportedImageNames(const fs::path& outputFolder) {
  // A record without imageNames, or one that can't be read, still falls through to the file.
  if (const auto record = readImportedDatasetRecordIn(outputFolder); record && record->imageNames)
    return *record->imageNames;
  const fs::path file = outputFolder / "imported-image-names.json";
  std::error_code error;
  if (!fs::is_regular_file(file, error)) return {};
  // Nothing is caught from here on, so a malformed file reaches the caller as an exception.
  const Json json = parseJson(readFile(file), "imported image names");
  std::map<std::string, std::string> names;
  for (const auto& [model, original] : requireObject(json, "imported image names").items())
    names.emplace(model, decodeValue<std::string>(original, "an imported image's name"));
  return names;
}

}  // namespace ot
