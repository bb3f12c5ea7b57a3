/*
 * Compares device and inode numbers to tell whether a path still leads to the regular file behind
 * an open descriptor.
 */
#include "app/media/readers/handed_file.h"

#include <sys/stat.h>

namespace ot {

std::optional<PictureReadFailure> notTheHandedFile(const std::filesystem::path& file, int descriptor) {
  struct stat handed {}, named {};
  if (descriptor < 0 || ::fstat(descriptor, &handed) != 0 || !S_ISREG(handed.st_mode))
    return PictureReadFailure{"the file was not handed to its reader"};
  // Inode numbers are unique only within one device, so both must match.
  if (::stat(file.c_str(), &named) != 0 || named.st_dev != handed.st_dev || named.st_ino != handed.st_ino)
    return PictureReadFailure{"the file changed as it was handed to its reader"};
  return std::nullopt;
}

}  // namespace ot
