#pragma once
// Opens a file as a video: only containers of an allowed list of video formats, read through
// FFmpeg's file protocol alone.
#include <cstdint>
#include <filesystem>
#include <string>

#include "app/media/video/ffmpeg_handles.h"

namespace ot {

// The file is named to FFmpeg through its file protocol, so no part of a path (a colon, a
// question mark) is ever taken for another protocol.
std::string ffmpegFileUrl(const std::filesystem::path& path);
// Options that let FFmpeg open the file's own protocol and no other; the caller frees them.
AVDictionary* ffmpegFileOnlyOptions();

// The file's container, opened with `interrupt` as its reads' callback. `startAt`: the file is a
// transport stream whose packets begin there, the bytes before them holding none that can be read.
// Throws MediaError with the reason in a person's words when it is no video in a format the
// application reads.
FormatPtr openContainer(const std::filesystem::path& path, AVIOInterruptCB interrupt, std::int64_t startAt = 0);

// How long the video stream itself says it runs: its own duration where the file gives it (an
// audio track may run on past the last picture), the container's otherwise; NaN when neither
// says.
double statedVideoDuration(const AVFormatContext* format, const AVStream* stream);

}  // namespace ot
