#pragma once
// Where an ASF file's data packets that parse end: its last seconds overwritten with zeros or
// random bytes leave packets that are no packets up to the data object's end. The demuxer's seek
// into them, with the file's index gone with its end, searches those bytes for a time, packet by
// packet, for every step of its search: 20 s of a small clip read its last 5 s of bytes some
// thousand times for one frame asked for there. Told where the packets end, it reads no further.
#include <cstdint>

namespace ot {

class AsfDataPackets;

// The byte after the last packet that parses, found in a bounded number of packets parsed
// whatever the data's length (a stretch that does not parse with packets that do after it is
// not taken for the end); the first packet's byte where none does.
std::int64_t asfParsedPacketsEnd(AsfDataPackets& packets);

}  // namespace ot
