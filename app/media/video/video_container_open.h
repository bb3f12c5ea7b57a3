#pragma once
// Opens a file as a video: only containers of an allowed list of video formats, read through
// FFmpeg's file protocol alone.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/media/video/ffmpeg_handles.h"

namespace ot {

// How much of the file is read to tell its format and its streams.
constexpr std::int64_t kContainerProbeBytes = std::int64_t{5} << 20;

// The file is named to FFmpeg through its file protocol, so no part of a path (a colon, a
// question mark) is ever taken for another protocol.
std::string ffmpegFileUrl(const std::filesystem::path& path);
// Options that let FFmpeg open the file's own protocol and no other; the caller frees them.
AVDictionary* ffmpegFileOnlyOptions();

// The file's container, opened with `interrupt` as its reads' callback. `transportStreamFrom`: the
// file is a transport stream read from there on, the bytes before holding no packet that can be
// read. Throws MediaError with the reason in a person's words when it is no video in a format the
// application reads.
// `onReaderOpened`: given the file's reader as soon as it is opened, before the demuxer reads.
FormatPtr openContainer(const std::filesystem::path& path, AVIOInterruptCB interrupt,
                        std::optional<std::int64_t> transportStreamFrom = std::nullopt,
                        const std::function<void(AVIOContext*)>& onReaderOpened = {});

// How long the video stream itself says it runs: its own duration where the file gives it (an
// audio track may run on past the last picture), the container's otherwise; NaN when neither
// says.
double statedVideoDuration(const AVFormatContext* format, const AVStream* stream);

}  // namespace ot
