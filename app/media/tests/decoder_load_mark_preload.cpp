// Preloaded (LD_PRELOAD) into a picture reader a test starts: each program image the process
// runs that has the decoders' libraries loaded leaves a mark in the environment it hands on, so
// the image the process ends in tells, in /proc/PID/environ, how many images before it loaded
// them (a program that runs itself again loaded them once for nothing).
#include <link.h>
#include <stdlib.h>

#include <string>
#include <string_view>

namespace {

constexpr char kMark[] = "OT_TEST_DECODER_LOADS";

int findDecoders(dl_phdr_info* info, size_t, void* found) {
  if (info->dlpi_name && std::string_view(info->dlpi_name).find("libOpenImageIO.so") != std::string_view::npos)
    *static_cast<bool*>(found) = true;
  return 0;
}

__attribute__((constructor)) void markDecoderLoad() {
  bool found = false;
  ::dl_iterate_phdr(findDecoders, &found);
  if (!found) return;
  const char* before = ::getenv(kMark);
  ::setenv(kMark, std::to_string(before ? std::atoi(before) + 1 : 1).c_str(), 1);
}

}  // namespace
