#include "app/reconstruction/records/imported_image_names.h"

#include "app/common/atomic_file.h"
#include "app/common/stored_json.h"

namespace ot {
namespace fs = std::filesystem;

fs::path importedImageNamesURL(const fs::path& outputFolder) { return outputFolder / "imported-image-names.json"; }

void writeImportedImageNames(const fs::path& outputFolder, const std::map<std::string, std::string>& names) {
  writeFileAtomically(importedImageNamesURL(outputFolder), encodeJson(Json(names)));
}

std::map<std::string, std::string> readImportedImageNames(const fs::path& outputFolder) {
  const fs::path file = importedImageNamesURL(outputFolder);
  std::error_code error;
  if (!fs::is_regular_file(file, error)) return {};
  const Json json = parseJson(readFile(file), "imported image names");
  std::map<std::string, std::string> names;
  for (const auto& [model, original] : requireObject(json, "imported image names").items())
    names.emplace(model, decodeValue<std::string>(original, "an imported image's name"));
  return names;
}

}  // namespace ot
