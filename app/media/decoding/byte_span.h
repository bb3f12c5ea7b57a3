#pragma once
#include <cstdint>

namespace ot {

// A stretch of a file's bytes, from its first up to its end.
struct ByteSpan {
  std::int64_t from = 0;
  std::int64_t to = 0;
  bool operator==(const ByteSpan&) const = default;
};

}  // namespace ot
