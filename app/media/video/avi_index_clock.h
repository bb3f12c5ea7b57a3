#pragma once
// An AVI stores no times: its demuxer counts the chunks it reads, and after bytes it could not
// read (zeroed, overwritten) counts on from where it stopped, so every frame after them would be
// shown early. The index at its end lists every frame in its place; a packet found where the
// index lists a frame has that frame's time.
struct AVPacket;
struct AVStream;

namespace ot {

// Gives `packet` (of `stream`, read from an AVI; FFmpeg reads the index through a mutable stream) the time its index lists for the chunk it was
// read from, where the index lists one there.
void timeByAviIndex(AVStream* stream, AVPacket* packet);

}  // namespace ot
