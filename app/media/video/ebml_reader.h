#pragma once
// Reads the variable-length numbers Matroska's elements are made of.
#include <cstdint>
#include <optional>

extern "C" {
#include <libavformat/avio.h>
}

namespace ot {

// An EBML variable-length number: an element's ID (its marker bit kept) or its size (the marker
// taken off; all ones is an unknown size, given as -1).
std::optional<std::int64_t> readEbmlNumber(AVIOContext* io, bool isSize);

}  // namespace ot
