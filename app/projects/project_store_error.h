#pragma once
// The project store's own failures. Each has one text for the user; the first three name the
// folder that was being opened by its last path component.

#include <filesystem>
#include <stdexcept>
#include <string>

namespace ot {

class ProjectStoreError : public std::runtime_error {
 public:
  enum class Code {
    invalidProjectFolder,
    missingManifest,
    notDirectory,
    emptyProjectName,
    missingApplicationSupport,
    projectNotOpen,
    // Moving a project to the Trash while its work runs would pull the folder from under it.
    projectIsProcessing,
    // Project files are JSON, which holds only UTF-8 text; a name in another encoding (a Latin-1
    // "caf\xE9.jpg") could not be saved, nor its exclusion.
    nameNotUtf8,
    // The project's manifest is there but cannot be read as one (cut short, overwritten, edited
    // by hand); `url` is the manifest's own path.
    damagedManifest,
    // Reading the folder's manifest did not end in time (a drive or a network mount that is away,
    // a named pipe no one writes); `url` is the project folder.
    manifestDoesNotAnswer,
  };

  explicit ProjectStoreError(Code code, std::filesystem::path url = {});

  Code code() const { return code_; }
  const std::filesystem::path& url() const { return url_; }
  std::string description() const { return what(); }

  static std::string describe(Code code, const std::filesystem::path& url);

 private:
  Code code_;
  std::filesystem::path url_;
};

// The text the user sees for any failure of a project operation: the store's own texts as they
// stand, a file that could not be opened or saved in a sentence naming it and its folder, other
// file-system failures as the system's message with the path.
std::string userFacingDescription(const std::exception& error);

}  // namespace ot
