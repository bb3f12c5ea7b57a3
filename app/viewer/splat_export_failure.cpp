#include "app/viewer/splat_export_failure.h"

#include <system_error>

#include "app/common/file_error.h"
#include "app/projects/project.h"
#include "app/projects/project_store_error.h"

namespace ot {

namespace {

namespace fs = std::filesystem;

// Whether `item` is `folder` or lies below it.
bool isWithin(const fs::path& item, const fs::path& folder) {
  if (item.empty() || folder.empty()) return false;
  const auto relative = item.lexically_normal().lexically_relative(folder.lexically_normal());
  return !relative.empty() && *relative.begin() != "..";
}

std::string fileSystemWords(const std::error_code& code, const fs::path& failedPath, const fs::path& destination) {
  const auto cause =
      code.category() == std::generic_category() || code.category() == std::system_category()
          ? fileFaultCause(code.value(), FileAction::save)
          : std::nullopt;
  const fs::path folder = destination.parent_path();
  // The failing call names the folder, the file or the copy being prepared beside it, or else a
  // place of the export's own work folder.
  if (isWithin(failedPath, folder)) {
    const std::string place = "The export couldn\u2019t be saved in the folder \u201c" + lastPathComponent(folder) + "\u201d";
    return place + (cause ? " because " + *cause : std::string()) + ". Choose another folder, or try again.";
  }
  return std::string("The export couldn\u2019t be prepared") + (cause ? " because " + *cause : std::string()) +
         ". Try again.";
}

}  // namespace

std::string splatExportFailureDescription(std::exception_ptr error, const fs::path& destination) {
  try {
    std::rethrow_exception(error);
  } catch (const fs::filesystem_error& e) {
    return fileSystemWords(e.code(), e.path1(), destination);
  } catch (const FileError& e) {
    return userFacingDescription(e);
  } catch (const std::system_error& e) {
    // The export's own work folder names no place of the person's.
    const bool ofFiles = e.code().category() == std::generic_category() || e.code().category() == std::system_category();
    if (ofFiles && fileFaultCause(e.code().value(), FileAction::save)) return fileSystemWords(e.code(), {}, destination);
    return userFacingDescription(e);
  } catch (const std::exception& e) {
    return userFacingDescription(e);
  } catch (...) {
  }
  return "An unknown error occurred.";
}

}  // namespace ot
