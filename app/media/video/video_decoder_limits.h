#pragma once
// The bounds the video decoder keeps to, so that no file, however made, costs its reader more
// than a camera's video would.
#include <cstddef>
#include <cstdint>

namespace ot {

// Cameras write a video track, a few audio tracks, time code and metadata. Every stream costs
// its reader memory when the file is opened, decoded or not: more streams than this are a file
// made to exhaust its reader, not a camera's video.
constexpr unsigned kMostStreams = 64;
// Cameras and editors write edit lists of a few entries; the demuxer rebuilds a track's index
// for every entry, so a list of thousands costs minutes and gigabytes before the first frame.
constexpr std::uint32_t kMostEditListEntries = 1000;
// How many of the video's packets are read from its last keyframe on to find where its data
// ends (a few groups of pictures); a stream that goes on past that, where seeking to the end
// failed, is taken at its header's word rather than read through.
constexpr int kMostEndPackets = 5000;
// This many packets in a row that give no picture are a stretch of bad data (zeroed, overwritten,
// another file's bytes), not a few damaged frames: decoding moves past it by seeking (see
// skipPastBadData) rather than read what may be an hour of it packet by packet.
constexpr int kMostBadPacketsInARow = 1000;
// A packet this small may be a placeholder that gives no picture by design: an MPEG-4 Part 2
// frame its encoder marked not coded (dropped to keep an AVI's frame rate) takes a few bytes.
constexpr int kMostPlaceholderBytes = 16;
// Frames held back until the frames decoded before them have come out (see decodeNext): a
// stream reorders a few; one whose times say it reorders more is not held back further.
constexpr std::size_t kMostHeldFrames = 16;
// How many packets a look past bad data decodes from a keyframe before taking the point for bad
// too: enough for an intra refresh's recovery to complete.
constexpr int kProbePackets = 300;
// A decoder holds back at most this many frames to put B-frames in order (H.264's most is 16,
// cameras' streams hold back one or two), and tells how many within this many frames decoded.
constexpr int kMostFramesHeldBack = 16;
constexpr int kFramesToLearnReordering = 30;
// What the demuxer may read for one packet of the video, or one seek, before the data is taken
// to end there: a transport stream's demuxer reads on through garbage looking for its next
// packet, and would read all of it (200 MB of another file's bytes took minutes). A camera's
// largest packet with everything interleaved with it is far smaller.
constexpr std::int64_t kMostBytesForAPacket = std::int64_t{16} << 20;
constexpr std::int64_t kMostBytesForASeek = std::int64_t{16} << 20;
// How many times a demuxer that gives nothing (it found no packet as far as it looks at once) is
// asked again for one packet: each time it reads on, within what a packet may take to read.
constexpr int kMostReadsForAPacket = 4096;

}  // namespace ot
