#pragma once
// Why an export failed, in words a person can act on. A file-system failure is told by the
// folder the export goes to and its cause ("the volume is read only"), not by the system call's
// wording and the hidden name of the file being prepared there; a failure in the export's own
// work folder is told as one of preparing the export. Every other failure keeps its own text.
#include <exception>
#include <filesystem>
#include <string>

namespace ot {

std::string splatExportFailureDescription(std::exception_ptr error, const std::filesystem::path& destination);

}  // namespace ot
