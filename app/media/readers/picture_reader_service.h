#pragma once
// The picture-reader program: answers the application's requests on stdin, one at a time, with
// `decoders`, for as long as stdin stays open. Arguments:
//   --address-space-limit BYTES   the most address space the process may map; a decode that
//                                 would need more fails that file (not applied under the address
//                                 sanitizer, whose shadow memory takes terabytes of it).
//   --decode-budget BYTES         the size of the decode budget all readers share, which no one
//                                 decode may exceed (1 GiB without it).
//   --media-folder FOLDER         a folder of the media it serves (given once for each): the
//                                 only folder of the person's its decoders may read in, by the
//                                 names of the files handed to it.
//   --paths-confined              added by the reader itself as it runs itself again under
//                                 Landlock's rules (see picture_reader_confinement.h).
// It confines itself before it starts a thread or reads a request; only a benchmark's reader runs
// without, to measure what confinement costs.
// Its stdout carries the answers alone: whatever a library prints there goes to stderr instead.
#include "app/media/pictures/picture_decoders.h"

namespace ot {

int runPictureReader(int argc, char** argv, const PictureDecoders& decoders, bool runsConfined = true);

}  // namespace ot
