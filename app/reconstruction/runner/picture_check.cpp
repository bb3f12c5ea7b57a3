#include "app/reconstruction/runner/picture_check.h"

#include <charconv>
#include <system_error>

#include "app/common/child_process.h"
#include "app/common/logger.h"
#include "app/media/image_io.h"
#include "app/platform/app_folders.h"

namespace ot {

namespace fs = std::filesystem;

namespace {

// The longer side a photo is decoded to when it is checked: small enough to be cheap, large
// enough that a JPEG is read at its smallest DCT scale.
constexpr int kDecodeCheckPixelSize = 32;

const Logger& log() {
  static const Logger logger("reconstruction", "staging");
  return logger;
}

// One result line of the check program: "<index>\t<reason>", the reason empty for a picture.
std::optional<std::pair<std::size_t, std::optional<std::string>>> parseResultLine(std::string_view line) {
  const auto tab = line.find('\t');
  if (tab == std::string_view::npos) return std::nullopt;
  std::size_t index = 0;
  const auto [end, error] = std::from_chars(line.data(), line.data() + tab, index);
  if (error != std::errc() || end != line.data() + tab) return std::nullopt;
  const auto reason = line.substr(tab + 1);
  return std::pair{index, reason.empty() ? std::nullopt : std::optional<std::string>(reason)};
}

}  // namespace

std::optional<std::string> undecodableReason(const fs::path& photo) {
  std::error_code error;
  if (fs::file_size(photo, error) == 0 && !error) return "the file is empty";
  try {
    auto picture = decodePicture(photo, kDecodeCheckPixelSize, ImageOrientation::asStored);
    if (picture) return std::nullopt;
    return std::move(picture.error());
  } catch (const std::exception&) {
  }
  return kDamagedPictureReason;
}

fs::path pictureCheckProgram() {
  return AppFolders::forRunningExecutable().installRoot() / "bin" / "orvale-tamrik-picture-check";
}

void checkPicturesInChildProcesses(const fs::path& program, const std::vector<fs::path>& photos,
                                   const std::function<void(std::size_t, std::optional<std::string>)>& onChecked,
                                   const CancellationToken& cancellation) {
  std::size_t first = 0;  // the first photo not yet reported
  while (first < photos.size() && !cancellation.isCancelled()) {
    ChildProcessOptions options{.executable = program, .maxCapturedBytes = std::size_t{64} << 10};
    for (std::size_t i = first; i < photos.size(); ++i) options.arguments.push_back(photos[i].string());
    std::size_t reported = first;
    options.onStdoutLine = [&](std::string_view line) {
      const auto result = parseResultLine(line);
      if (!result || first + result->first != reported) return;  // in order, one line a photo
      onChecked(reported++, result->second);
    };
    std::optional<ChildProcess> child;
    try {
      child.emplace(ChildProcess::start(std::move(options)));
    } catch (const ChildProcessError& error) {
      log().error(std::string("The picture check could not be started; photos are checked here: ") + error.what());
      for (; first < photos.size() && !cancellation.isCancelled(); ++first) onChecked(first, undecodableReason(photos[first]));
      return;
    }
    const auto status = child->wait(cancellation);
    if (cancellation.isCancelled()) return;
    if (reported < photos.size()) {
      // The child ended on this photo without a word about it: its decoder crashed or aborted.
      log().error("The picture check ended on " + photos[reported].filename().string() +
                  (status.signal ? " by signal " + std::to_string(*status.signal)
                                 : " with exit code " + std::to_string(status.exitCode)));
      onChecked(reported++, kDamagedPictureReason);
    }
    first = reported;
  }
}

}  // namespace ot
