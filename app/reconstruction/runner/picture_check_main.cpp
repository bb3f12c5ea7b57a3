// orvale-tamrik-picture-check PHOTO...: checks that each photo decodes and prints one line for
// each, in order, as it is checked: "<index>\t<reason>", the reason empty for a picture. Staging
// runs it, so a decoder that crashes on a photo ends this process, not the application.
#include <cstdio>

#include "app/reconstruction/runner/picture_check.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const auto reason = ot::undecodableReason(argv[i]);
    std::printf("%d\t%s\n", i - 1, reason ? reason->c_str() : "");
    std::fflush(stdout);
  }
  return 0;
}
