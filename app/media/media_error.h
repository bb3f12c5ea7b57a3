#pragma once
// Failures of the media readers and writers below the user-facing error enums: a file that
// cannot be opened or decoded, a frame that cannot be generated. The message names the file.
#include <stdexcept>

namespace ot {

class MediaError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace ot
