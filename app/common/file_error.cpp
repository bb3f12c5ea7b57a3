/*
 * Turns an errno value into the end of a sentence for the user, worded by whether the file was
 * being opened or saved; codes without a wording give nullopt, which callers must handle.
 */
#include "app/common/file_error.h"

#include <cerrno>

namespace ot {

std::optional<std::string> fileFaultCause(int errnoValue, FileAction action) {
  // Tested ahead of the split by action because its wording fits reading and writing alike.
  if (errnoValue == EIO) return "the disk reported an input/output error (it may be failing)";
  if (action == FileAction::open) {
    switch (errnoValue) {
      case ENOENT: return "there is no such file";
      case EACCES:
      case EPERM: return "you don\u2019t have permission to view it";
      // What a whole-file read refuses past its limit.
      case EFBIG:
      case EOVERFLOW: return "it is larger than this program reads of such a file";
      default: return std::nullopt;
    }
  }
  switch (errnoValue) {
    case ENOSPC:
    case EDQUOT: return "there isn\u2019t enough space";
    case EROFS: return "the volume is read only";
    case EACCES:
    case EPERM: return "you don\u2019t have permission to save it there";
    // The same code has another wording under open, where the reader's own limit is meant.
    case EFBIG: return "it is larger than the volume, or a limit set on this program, lets a file be";
    default: return std::nullopt;
  }
}

}  // namespace ot
