// The words a failed export is told in: the folder it goes to and why, never a system call's
// wording or the hidden name of the copy being prepared there.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include "app/viewer/splat_export_bridge.h"
#include "app/viewer/splat_export_failure.h"

namespace ot {
namespace {

namespace fs = std::filesystem;

// Makes the exception pointer without a throw, in the form a catch block would capture. The
// generic category makes the code an errno value, and the text "cannot copy file" is there so that
// a description which leaked it would fail the comparison.
std::exception_ptr fileSystemFailure(int code, const fs::path& path) {
  return std::make_exception_ptr(fs::filesystem_error("cannot copy file", path, std::error_code(code, std::generic_category())));
}

TEST(ExportFailureWords, EachFailureIsToldByItsFolderAndCause) {
  // Of this path only the last folder, Scans, may show up in a message.
  const fs::path destination = "/media/person/Drive/Scans/scan.sog";
  const std::string saved = "The export couldn\u2019t be saved in the folder \u201cScans\u201d";
  const std::string again = ". Choose another folder, or try again.";
  struct Case {
    const char* name;
    std::exception_ptr error;
    std::string told;
  };
  // The error's path picks the sentence: Scans itself, the file or a sibling of it means saving
  // failed, so another folder is offered. A path elsewhere, or a system_error that holds no path,
  // means preparing failed, so only a retry is. ENOSPC and EROFS stand on both sides, since the
  // code picks just the cause.
  const Case cases[] = {
      {"a read-only drive, told by the folder", fileSystemFailure(EROFS, destination.parent_path()),
       saved + " because the volume is read only" + again},
      {"a full disk, told by the copy being prepared beside the file",
       fileSystemFailure(ENOSPC, destination.parent_path() / ".scan.sog.export-1234"),
       saved + " because there isn\u2019t enough space" + again},
      {"no permission there", fileSystemFailure(EACCES, destination),
       saved + " because you don\u2019t have permission to save it there" + again},
      {"a cause no one can act on", fileSystemFailure(EXDEV, destination), saved + again},
      {"the export's own work folder", fileSystemFailure(ENOSPC, "/run/user/1000/OrvaleTamrikSplatExport/1/scan.ply"),
       "The export couldn\u2019t be prepared because there isn\u2019t enough space. Try again."},
      {"the work folder, by a system error",
       std::make_exception_ptr(std::system_error(EROFS, std::generic_category(), "Could not create the temporary folder")),
       "The export couldn\u2019t be prepared because the volume is read only. Try again."},
      {"the conversion's own words", std::make_exception_ptr(SplatExportBridgeError::processFailed("Splat export timed out.")),
       "Splat export timed out."},
  };
  for (const Case& c : cases) EXPECT_EQ(splatExportFailureDescription(c.error, destination), c.told) << c.name;
}

}  // namespace
}  // namespace ot
