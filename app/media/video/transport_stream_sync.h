#pragma once
// Where a transport stream's bytes hold no packets at its start or at its end (zeroed, a download
// that never filled them, another file's data), found by the packets' own sync bytes. Its demuxer
// looks for the next packet only so far, so a stretch of them at the start made the file look
// like no video at all; and no clock of its own says how long what was lost there lasted.
#include <filesystem>

#include "app/media/video/unreadable_stream_ends.h"

namespace ot {

// The unreadable start runs to the next whole run of packets, where the demuxer opens; the end
// from the first byte after the stream's last whole run.
// Nothing of either where the file does not begin as a transport stream does.
UnreadableStreamEnds findUnreadableTransportStreamEnds(const std::filesystem::path& path);

}  // namespace ot
