#pragma once
// Where a program stream's bytes hold no packs at its start or at its end (zeroed, a download that
// never filled them, another file's data), found by walking its own structure: each pack header,
// system header and packet begins with its start code and states its length, so one leads to the
// next. Its demuxer reads through such a stretch looking for the next start code and says nothing
// of it, and no clock of the stream says how long what was lost there lasted.
#include <filesystem>

#include "app/media/video/unreadable_stream_ends.h"

namespace ot {

// The unreadable start runs to the next run of the stream's parts that lead one to the next; the
// end from the end of its last pack and what it leads to.
UnreadableStreamEnds findUnreadableProgramStreamEnds(const std::filesystem::path& path);

}  // namespace ot
