#pragma once
// How a picture reader's heap is kept. A decoder takes a picture-sized buffer or two for every
// file; glibc hands such large blocks out as fresh mappings by default (always, under its checking
// allocator, which the readers run on), and giving free memory back after every file makes the
// next decode fault every page in again. A reader instead keeps its freed memory for the next file,
// walks it after every file (so a decoder that damaged it ends the reader on that file, before it
// answers), and gives it back once no request has come for a moment.
#include <chrono>
#include <string>

namespace ot {

// The allocator's settings a reader starts with (GLIBC_TUNABLES: the checking allocator reads its
// settings only there, as the process starts).
std::string readerHeapTunables();

// Walks the free memory of the reader's heap, checking what glibc checks as it merges free blocks
// (a damaged heap aborts the reader here), and keeps it.
void walkReaderHeap();

// Walks the free memory and gives it back to the system.
void giveBackReaderHeap();

// How long a reader waits for the next request before it gives its free memory back.
inline constexpr std::chrono::milliseconds kReaderIdleBeforeGivingBack{200};

}  // namespace ot
