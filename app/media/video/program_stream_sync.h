#pragma once
// Where a program stream's bytes hold no packs at its start or at its end (zeroed, a download that
// never filled them, another file's data), found by walking its own structure: each pack header,
// system header and packet begins with its start code and states its length, so one leads to the
// next. Its demuxer reads through such a stretch looking for the next start code and says nothing
// of it, and no clock of the stream says how long what was lost there lasted.
#include <filesystem>
#include <optional>

#include "app/media/decoding/byte_span.h"

namespace ot {

struct ProgramStreamEnds {
  // From the first byte before the video's first packet that is no part of the stream, to the
  // next run of its parts that lead one to the next.
  std::optional<ByteSpan> unreadableStart;
  // From the end of the stream's last pack and what it leads to, to the file's end.
  std::optional<ByteSpan> unreadableEnd;
};

ProgramStreamEnds findUnreadableProgramStreamEnds(const std::filesystem::path& path);

}  // namespace ot
