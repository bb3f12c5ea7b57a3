#pragma once
// The picture-reader program: answers the application's requests on stdin, one at a time, with
// `decoders`, for as long as stdin stays open. Arguments:
//   --address-space-limit BYTES   the most address space the process may map; a decode that
//                                 would need more fails that file (not applied under the address
//                                 sanitizer, whose shadow memory takes terabytes of it).
//   --decode-budget BYTES         the size of the decode budget all readers share, which no one
//                                 decode may exceed (1 GiB without it).
// Its stdout carries the answers alone: whatever a library prints there goes to stderr instead.
#include "app/media/pictures/picture_decoders.h"

namespace ot {

int runPictureReader(int argc, char** argv, const PictureDecoders& decoders);

}  // namespace ot
