#pragma once
// The note a COLMAP dataset import leaves in a project's reconstruction folder: that the sparse
// model there came from a dataset the person brought, not from a run of this application, so
// the report of it says so instead of taking it for a run of an older version. A run writes its
// decision report beside it, which from then on tells what the folder holds.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/common/stored_json.h"

namespace ot {

// An entry of the dataset the import did not take, and why.
// An entry of the dataset the import did not take as it is, and why: left out, or taken under
// another name.
struct ImportedDatasetLeftOut {
  std::string name;    // its path in the dataset (or in the archive)
  std::string reason;  // in the words of a "Left out NAME: ..." line
  // A picture taken under another name: that name, as a path in the dataset like `name`.
  std::optional<std::string> takenAs;
  bool operator==(const ImportedDatasetLeftOut&) const = default;
  // "Left out NAME: reason", as the run's own left-out lines read; "Renamed NAME to TAKENAS:
  // reason" for a picture taken under another name.
  std::string line() const;
};

struct ImportedDatasetRecord {
  Timestamp importedAt{};
  std::int64_t imageCount = 0;
  std::string modelFormat;  // the model's form in the dataset: "Binary" or "Text"
  // The images the import converted: the model's name of each -> the person's name of it, so
  // that the views show the person's own names. Absent when it converted none.
  std::optional<std::map<std::string, std::string>> imageNames;
  // What of the dataset was not taken, in the import's order. Absent in the notes of versions
  // that did not keep it.
  std::optional<std::vector<ImportedDatasetLeftOut>> leftOut;

  bool operator==(const ImportedDatasetRecord&) const = default;
  Json toJson() const;
  static ImportedDatasetRecord fromJson(const Json& json);
};

inline constexpr const char* kImportedDatasetFileName = "imported-dataset.json";

// Writes the record into a reconstruction's output folder (which must exist) atomically. The
// import writes it into the folder it prepares, before that folder is installed: a run stopped at
// any moment leaves the imported model with its record, or neither.
void writeImportedDatasetRecordIn(const std::filesystem::path& outputFolder, const ImportedDatasetRecord& record);
// The same, into the project's "Reconstruction/GLOMAP".
void writeImportedDatasetRecord(const std::filesystem::path& projectFolder, const ImportedDatasetRecord& record);
// The record when the project's reconstruction folder holds a readable one.
std::optional<ImportedDatasetRecord> readImportedDatasetRecord(const std::filesystem::path& projectFolder);
// The same, from a reconstruction's output folder.
std::optional<ImportedDatasetRecord> readImportedDatasetRecordIn(const std::filesystem::path& outputFolder);

}  // namespace ot
