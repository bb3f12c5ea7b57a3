// orvale-tamrik-picture-reader: what the application starts to decode outside pictures. It links
// no decoder, so it starts in a moment on one thread: it takes namespaces of its own, in which no
// other process is within reach (which takes a process of one thread), puts Landlock's rules on
// itself and runs the decoding program beside it, orvale-tamrik-picture-decoder, in its place,
// whose every thread (those its libraries start as they load among them) inherits them all. The
// decoder's libraries, a few hundred, load once: run alone, the decoder would load them, confine
// itself and run itself again to load them a second time under the rules.
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <vector>

#include "app/media/readers/picture_reader_confinement.h"

// The decoding program beside it (a test's launcher runs its own).
#ifndef OT_DECODER_PROGRAM
#define OT_DECODER_PROGRAM "orvale-tamrik-picture-decoder"
#endif

int main(int argc, char** argv) {
  std::vector<std::filesystem::path> mediaFolders;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string_view(argv[i]) == "--media-folder") mediaFolders.emplace_back(argv[i + 1]);
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    std::fprintf(stderr, "picture reader: it cannot find its own program: %s\n", error.message().c_str());
    return 1;
  }
  const auto failed =
      ot::runPictureDecoderConfined(self.parent_path() / OT_DECODER_PROGRAM, argc, argv, mediaFolders);
  std::fprintf(stderr, "picture reader: it cannot confine itself: %s\n", failed.c_str());
  return 1;
}
