/*
 * Stores and reads the record of a dataset import as one JSON file in the reconstruction's output
 * folder. The field tables name the JSON keys and drive both directions of the coding. The
 * functions that take a project folder only work out the output folder and pass the work on to
 * their "In" counterparts.
 */
#include "app/reconstruction/records/imported_dataset.h"

#include <system_error>

#include "app/common/atomic_file.h"
#include "app/common/json_record_codec.h"
#include "app/reconstruction/records/reconstruction_output.h"

namespace ot {

// This table has to stand before the record's own, whose leftOut list is coded through it.
template <>
struct JsonFields<ImportedDatasetLeftOut> {
  using R = ImportedDatasetLeftOut;
  static constexpr std::string_view what = "left-out entry";
  static constexpr std::tuple list{JsonField{"name", &R::name}, JsonField{"reason", &R::reason},
                                   JsonField{"takenAs", &R::takenAs}};
};

template <>
struct JsonFields<ImportedDatasetRecord> {
  using R = ImportedDatasetRecord;
  static constexpr std::string_view what = "imported dataset";
  static constexpr std::tuple list{JsonField{"importedAt", &R::importedAt}, JsonField{"imageCount", &R::imageCount},
                                   JsonField{"modelFormat", &R::modelFormat}, JsonField{"imageNames", &R::imageNames},
                                   JsonField{"leftOut", &R::leftOut}};
};

OT_JSON_MEMBER_CODING_BY_FIELDS(ImportedDatasetRecord)

std::string ImportedDatasetLeftOut::line() const {
  // With takenAs set, "a.jpg" taken as "b.jpg" reads "Renamed a.jpg to b.jpg: " and the reason.
  // Without it the line starts "Left out a.jpg".
  return (takenAs ? "Renamed " + name + " to " + *takenAs : "Left out " + name) + ": " + reason;
}

namespace {
// Far more than the fields ever take: a name for each of many thousand converted images, and
// the dataset's left-out entries, each a path and a short reason.
constexpr std::uint64_t kMaxRecordBytes = std::uint64_t{64} << 20;

}  // namespace

void writeImportedDatasetRecordIn(const std::filesystem::path& outputFolder, const ImportedDatasetRecord& record) {
  writeFileAtomically(outputFolder / kImportedDatasetFileName, encodeJson(record.toJson()));
}

void writeImportedDatasetRecord(const std::filesystem::path& projectFolder, const ImportedDatasetRecord& record) {
  writeImportedDatasetRecordIn(reconstructionOutputDirectoryURL(projectFolder), record);
}

std::optional<ImportedDatasetRecord> readImportedDatasetRecord(const std::filesystem::path& projectFolder) {
  return readImportedDatasetRecordIn(reconstructionOutputDirectoryURL(projectFolder));
}

std::optional<ImportedDatasetRecord> readImportedDatasetRecordIn(const std::filesystem::path& outputFolder) {
  const auto file = outputFolder / kImportedDatasetFileName;
  std::error_code error;
  // The error_code form doesn't throw, so a folder that can't be examined counts as having no
  // record.
  if (!std::filesystem::exists(file, error)) return std::nullopt;
  try {
    return ImportedDatasetRecord::fromJson(parseJson(readFile(file, kMaxRecordBytes), "imported dataset"));
  } catch (const std::exception&) {
    // A record that can't be read or decoded looks the same to the caller as an absent one.
    return std::nullopt;
  }
}

}  // namespace ot
