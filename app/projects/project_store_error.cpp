/*
 * Turns failures into the sentence a person reads. A ProjectStoreError composes its text while it
 * is constructed and carries it as what(), so nothing has to be worked out when it is shown.
 * userFacingDescription takes whatever exception a project operation threw and picks the wording
 * by its dynamic type: a FileError gets a sentence built from its action and error number, a
 * filesystem_error the system's message with the first path, and the rest their own what().
 */
#include "app/projects/project_store_error.h"

#include <cerrno>

#include "app/common/ascii_text.h"
#include "app/common/file_error.h"
#include "app/common/utf8_text.h"
#include "app/projects/project.h"

namespace ot {

// The base is initialized before the members, so describe() still reads `url` whole; only
// afterwards is it moved into url_.
ProjectStoreError::ProjectStoreError(Code code, std::filesystem::path url)
    : std::runtime_error(describe(code, url)), code_(code), url_(std::move(url)) {}

std::string ProjectStoreError::describe(Code code, const std::filesystem::path& url) {
  // Without a default label a compiler can warn about a code that has no text. The return after
  // the switch is reached only by a value outside the enumerators.
  switch (code) {
    case Code::invalidProjectFolder: return "'" + lastPathComponent(url) + "' is not a Orvale Tamrik project.";
    case Code::missingManifest: return "'" + lastPathComponent(url) + "' is missing its project file.";
    case Code::notDirectory: return "'" + lastPathComponent(url) + "' is not a folder.";
    case Code::emptyProjectName: return "Enter a project name before choosing a location.";
    case Code::missingApplicationSupport: return "Could not locate Application Support for project storage.";
    case Code::projectNotOpen: return "Open the project before adding media.";
    case Code::projectIsProcessing: return "Stop the work on this project before moving it to the Trash.";
    case Code::nameNotUtf8:
      return "'" + decodeUtf8Lossy(lastPathComponent(url)) +
             "' has a name that is not UTF-8 text and cannot be added. Rename it, then add it again.";
    // Here `url` is the manifest and not the folder, so the folder's name comes from its parent:
    // ".../Bad.orvaletamrik/project.json" gives both names.
    case Code::damagedManifest:
      return "The project file “" + lastPathComponent(url) + "” in “" + lastPathComponent(url.parent_path()) +
             "” is damaged and can’t be read. Restore that file from a backup, or create a new "
             "project and add the media again.";
    case Code::manifestDoesNotAnswer:
      return "The project file in \u201c" + lastPathComponent(url) +
             "\u201d doesn\u2019t answer, so the project can\u2019t be opened: the drive or the network it is on may be "
             "away. Bring it back, then open the project again.";
  }
  return "The project operation failed.";
}

namespace {

std::string quoted(const std::filesystem::path& path) { return "\u201c" + lastPathComponent(path) + "\u201d"; }

// The sentence a person reads for a file that could not be opened or saved: the file and its
// folder by name, and the cause where it is one they can act on.
std::string describeFileError(const FileError& error) {
  const std::string file = quoted(error.path());
  const int code = error.code().value();
  const auto cause = fileFaultCause(code, error.action());
  if (error.action() == FileAction::open)
    return "The file " + file + " couldn\u2019t be opened" + (cause ? " because " + *cause : "") + ".";
  const std::string folder = quoted(error.path().parent_path());
  // Tested before the general cause, so a refused save names the folder too; a refused open has
  // already returned above with its cause.
  if (code == EACCES || code == EPERM)
    return "You don\u2019t have permission to save the file " + file + " in the folder " + folder + ".";
  if (cause) return "The file " + file + " couldn\u2019t be saved because " + *cause + ".";
  return "The file " + file + " couldn\u2019t be saved in the folder " + folder + ".";
}

}  // namespace

std::string userFacingDescription(const std::exception& error) {
  if (const auto* fileError = dynamic_cast<const FileError*>(&error)) return describeFileError(*fileError);
  if (const auto* fsError = dynamic_cast<const std::filesystem::filesystem_error*>(&error)) {
    std::string message = fsError->code().message();
    // The guard keeps message[0] from being touched when the system has no text for the code.
    if (!message.empty()) message[0] = asciiUpper(message[0]);
    if (!fsError->path1().empty()) message += ": " + fsError->path1().string();
    return message + ".";
  }
  return error.what();
}

}  // namespace ot
