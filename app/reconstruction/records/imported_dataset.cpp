#include "app/reconstruction/records/imported_dataset.h"

#include <system_error>

#include "app/common/atomic_file.h"
#include "app/common/json_record_codec.h"
#include "app/reconstruction/records/reconstruction_output.h"

namespace ot {

template <>
struct JsonFields<ImportedDatasetLeftOut> {
  using R = ImportedDatasetLeftOut;
  static constexpr std::string_view what = "left-out entry";
  static constexpr std::tuple list{JsonField{"name", &R::name}, JsonField{"reason", &R::reason}};
};

template <>
struct JsonFields<ImportedDatasetRecord> {
  using R = ImportedDatasetRecord;
  static constexpr std::string_view what = "imported dataset";
  static constexpr std::tuple list{JsonField{"importedAt", &R::importedAt}, JsonField{"imageCount", &R::imageCount},
                                   JsonField{"modelFormat", &R::modelFormat}, JsonField{"leftOut", &R::leftOut}};
};

OT_JSON_MEMBER_CODING_BY_FIELDS(ImportedDatasetRecord)

std::string ImportedDatasetLeftOut::line() const { return "Left out " + name + ": " + reason; }

namespace {
// Far more than the fields ever take: a dataset's left-out entries are its links and the odd
// archive entry, each a path and a short reason.
constexpr std::uint64_t kMaxRecordBytes = 16 * 1024 * 1024;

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
