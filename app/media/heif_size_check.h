#pragma once
// A HEIF picture's coded size against the size its container claims. The general decoder takes
// the "ispe" box's size for the picture and copies that many rows out of what libheif decoded: a
// box claiming more reads past the decoded picture, one claiming less hands back a corner of it.
#include <filesystem>
#include <optional>
#include <string>

namespace ot {

// Why a HEIF file cannot be read whole: its box and its coded picture disagree, or libheif cannot
// decode it. Nothing for a file that is no HEIF at all, or one whose sizes agree. Decodes the
// picture once, in the calling process: only the picture reader calls it.
std::optional<std::string> heifSizeProblem(const std::filesystem::path& file);

}  // namespace ot
