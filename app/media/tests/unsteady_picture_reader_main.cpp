// A picture reader for the pool's tests: the real decoders, except that it crashes on a file
// whose name holds "crash", stalls on one whose name holds "hang", and after a file whose name
// holds "poison" (read as usual) crashes on whatever comes next, as heap damage left by one file
// surfaces on a later one.
#include <csignal>
#include <thread>

#include "app/media/picture_reader_service.h"

namespace {

bool poisoned = false;

void react(const std::filesystem::path& file) {
  const auto name = file.filename().string();
  if (poisoned || name.find("crash") != std::string::npos) std::raise(SIGSEGV);
  if (name.find("hang") != std::string::npos) std::this_thread::sleep_for(std::chrono::hours(1));
  if (name.find("poison") != std::string::npos) poisoned = true;
}

}  // namespace

int main(int argc, char** argv) {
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
