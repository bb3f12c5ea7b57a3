#pragma once
// A small GIF of one colour, for files named as videos: FFmpeg would read it as one, the video
// readers refuse it for what it is.
#include <string>

namespace ot::testing {

// 64 x 64 pixels.
inline std::string smallGifBytes() {
  return std::string("GIF89a\x40\x00\x40\x00\x80\x00\x00", 13) + std::string("\x20\x60\xA0\xFF\xFF\xFF", 6) +
         std::string(",\x00\x00\x00\x00\x40\x00\x40\x00\x00", 10) + std::string("\x02\x02\x44\x01\x00;", 6);
}

// Why the video readers refuse it.
inline constexpr const char* kGifNamedAsVideoReason =
    "it is not a video in a format the application reads (CompuServe Graphics Interchange Format (GIF))";

}  // namespace ot::testing
