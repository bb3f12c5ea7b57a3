// A picture reader for the pool's tests: the real decoders, except that it crashes on a file
// whose name holds "crash", stalls on one whose name holds "hang", takes three seconds over one
// whose name holds "slow" (then reads it), and after a file whose name
// holds "poison" (read as usual) crashes on whatever comes next, as heap damage left by one file
// surfaces on a later one. Started with --damaged-heap it is a reader whose heap a decoder has
// damaged from the start: the first walk of its heap aborts it, as glibc's checks abort on the
// damage they find.
#include <dlfcn.h>

#include <csignal>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "app/media/readers/picture_reader_service.h"

namespace {

bool poisoned = false;
bool damagedHeap = false;

}  // namespace

// The reader walks its heap through mallopt (see reader_heap.h); this program's own comes first.
extern "C" int mallopt(int parameter, int value) noexcept {
  if (damagedHeap) std::abort();
  using Setting = int (*)(int, int);
  static const auto real = reinterpret_cast<Setting>(::dlsym(RTLD_NEXT, "mallopt"));
  return real != nullptr ? real(parameter, value) : 0;
}

namespace {

void react(const std::filesystem::path& file) {
  const auto name = file.filename().string();
  if (poisoned || name.find("crash") != std::string::npos) std::raise(SIGSEGV);
  if (name.find("hang") != std::string::npos) std::this_thread::sleep_for(std::chrono::hours(1));
  if (name.find("slow") != std::string::npos) std::this_thread::sleep_for(std::chrono::seconds(3));
  if (name.find("poison") != std::string::npos) poisoned = true;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) damagedHeap = damagedHeap || std::string_view(argv[i]) == "--damaged-heap";
  const auto standard = ot::standardPictureDecoders();
  ot::PictureDecoders decoders{
      .header =
          [&](const std::filesystem::path& file) {
            react(file);
            return standard.header(file);
          },
      .pixels =
          [&](const std::filesystem::path& file, std::optional<int> size, ot::ImageOrientation orientation) {
            react(file);
            return standard.pixels(file, size, orientation);
          }};
  return ot::runPictureReader(argc, argv, decoders);
}
