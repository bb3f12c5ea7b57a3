#include "app/reconstruction/records/imported_dataset.h"

#include <system_error>

#include "app/common/atomic_file.h"
#include "app/common/json_record_codec.h"
#include "app/reconstruction/records/reconstruction_output.h"

namespace ot {

template <>
struct JsonFields<ImportedDatasetRecord> {
  using R = ImportedDatasetRecord;
  static constexpr std::string_view what = "imported dataset";
  static constexpr std::tuple list{JsonField{"importedAt", &R::importedAt}, JsonField{"imageCount", &R::imageCount},
                                   JsonField{"modelFormat", &R::modelFormat}};
};

OT_JSON_MEMBER_CODING_BY_FIELDS(ImportedDatasetRecord)

namespace {
// Far more than the three fields ever take.
constexpr std::uint64_t kMaxRecordBytes = 64 * 1024;

std::filesystem::path recordURL(const std::filesystem::path& projectFolder) {
  return reconstructionOutputDirectoryURL(projectFolder) / kImportedDatasetFileName;
}
}  // namespace

void writeImportedDatasetRecord(const std::filesystem::path& projectFolder, const ImportedDatasetRecord& record) {
  writeFileAtomically(recordURL(projectFolder), encodeJson(record.toJson()));
}

std::optional<ImportedDatasetRecord> readImportedDatasetRecord(const std::filesystem::path& projectFolder) {
  const auto file = recordURL(projectFolder);
  std::error_code error;
  if (!std::filesystem::exists(file, error)) return std::nullopt;
  try {
    return ImportedDatasetRecord::fromJson(parseJson(readFile(file, kMaxRecordBytes), "imported dataset"));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace ot
