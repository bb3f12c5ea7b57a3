/*
 * Draws synthetic landscape photos pixel by pixel, stores them as JPEG files and builds a project
 * folder from them and two generated videos. A picture depends on nothing but its size and number,
 * so repeated runs draw the same pixels. The project builder hands each drawn picture straight to
 * the writer, lists the files as sources once they are on disk, and extracts frames last, since
 * that needs both the video and the project folder. A JPEG that cannot be written throws, so a
 * test does not go on with half a project.
 */
#include "app/ui/media/tests/media_fixture.h"

#include <OpenImageIO/imageio.h>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "app/media/extraction/frame_extraction.h"
#include "app/media/tests/test_video.h"

namespace ot::testing {

namespace fs = std::filesystem;

RasterImage scenePhoto(int width, int height, int index) {
  RasterImage image{.width = width, .height = height};
  image.rgba.resize(image.byteCount());
  const double hue = std::fmod(index * 0.137, 1.0);
  // The sun's centre stays between 0.2 and 0.8 of the width, so its disc is not cut by the side
  // edges.
  const double sunX = width * (0.2 + 0.6 * std::fmod(index * 0.31, 1.0));
  const double sunY = height * 0.25;
  const double sunR = std::min(width, height) * 0.08;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = image.rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4;
      const double u = static_cast<double>(x) / width;
      const double v = static_cast<double>(y) / height;
      // The horizon lies between 0.42 and 0.68 of the height, below the sun, whose disc ends at
      // 0.33 or higher.
      const double hill = 0.55 + 0.08 * std::sin(u * 9 + index) + 0.05 * std::sin(u * 23 + index * 2);
      double r, g, b;
      if (v < hill) {  // sky, lighter towards the horizon
        r = 90 + 120 * v, g = 150 + 80 * v, b = 235;
        const double dx = x - sunX, dy = y - sunY;
        if (dx * dx + dy * dy < sunR * sunR) r = 255, g = 226, b = 120;
      } else {  // hills tinted per photo, with furrows
        const double furrow = 0.85 + 0.15 * std::sin((u * 60 + v * 40));
        r = (60 + 100 * hue) * furrow, g = (120 + 60 * (1 - hue)) * furrow, b = 50 * furrow;
      }
      // The photo's number as stripes along the top-left edge.
      if (y < height / 20 && x < width / 3 && ((x * 12 / (width / 3)) % 2 == 0) && ((index >> (x * 6 / (width / 3))) & 1)) {
        // Six bits of the number, lowest at the left, each followed by a gap: 5 lights the first
        // and third stripe. Numbers 64 apart get the same stripes. The test of x comes first, so a
        // width under 3 does not divide by zero.
        r = g = b = 250;
      }
      // Converting a double outside the byte's range would be undefined, hence the clamp before
      // each cast.
      p[0] = static_cast<std::uint8_t>(std::clamp(r, 0.0, 255.0));
      p[1] = static_cast<std::uint8_t>(std::clamp(g, 0.0, 255.0));
      p[2] = static_cast<std::uint8_t>(std::clamp(b, 0.0, 255.0));
      p[3] = 255;
    }
  }
  return image;
}

void writeScenePhoto(const RasterImage& upright, const fs::path& path, int exifOrientation, int quality) {
  // Orientation 6 means "turn a quarter clockwise to show": store it turned counter-clockwise.
  const bool turned = exifOrientation == 6;
  const int width = turned ? upright.height : upright.width;
  const int height = turned ? upright.width : upright.height;
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Stored (x, y) shows at (height - 1 - y, x) after a clockwise quarter turn.
      const int sx = turned ? upright.width - 1 - y : x;
      // For an upright 768 x 1024 picture, stored (0, 0) is taken from (767, 0), the top right
      // corner, which is where a clockwise quarter turn puts it back.
      const int sy = turned ? x : y;
      std::copy_n(upright.rgba.data() + (static_cast<std::size_t>(sy) * upright.width + sx) * 4, 3,
                  rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3);
    }
  }
  auto output = OIIO::ImageOutput::create("jpeg");
  if (!output) throw std::runtime_error("no JPEG writer");
  OIIO::ImageSpec spec(width, height, 3, OIIO::TypeDesc::UINT8);
  spec.attribute("Compression", "jpeg:" + std::to_string(quality));
  spec.attribute("Orientation", exifOrientation);
  // The steps run in this order and stop at the first failure; closing counts too, as the file is
  // finished there.
  if (!output->open(path.string(), spec) || !output->write_image(OIIO::TypeDesc::UINT8, rgb.data()) || !output->close()) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

MediaProjectFixture makeMediaProject(const fs::path& root, int folderPhotos, int videoSeconds) {
  MediaProjectFixture fixture;
  fixture.projectPath = root / "Garden.orvale";
  fs::create_directories(fixture.projectPath);
  const fs::path captures = root / "Captures";
  const fs::path folder = captures / "Walk around the garden";
  fs::create_directories(folder);
  for (int i = 0; i < folderPhotos; ++i) {
    // Photos 1, 5, 9 and so on are stored turned; photo 0 stays upright.
    const bool turned = i % 4 == 1;
    const fs::path file = folder / ("IMG_" + std::to_string(1000 + i) + ".jpg");
    writeScenePhoto(scenePhoto(800, 600, i), file, turned ? 6 : 1);
  }
  // 101 and 102 show the stripes of 37 and 38, so they differ from the folder's photos while it
  // has no more than 37.
  writeScenePhoto(scenePhoto(1024, 768, 101), captures / "Fountain.jpg");
  writeScenePhoto(scenePhoto(768, 1024, 102), captures / "Gate (portrait).jpg", 6);
  const fs::path video = captures / "Orbit 1080p.mp4";
  writeTestVideo(video, {.width = 1920, .height = 1080, .fps = 30, .frameCount = 30 * videoSeconds, .codec = "libx264",
                         .gopSize = 30, .withAudio = true});
  const fs::path portrait = captures / "Portrait clip.mp4";
  // Stored lying, shown upright as 180 x 320, for two seconds.
  writeTestVideo(portrait, {.width = 320, .height = 180, .fps = 30, .frameCount = 60, .codec = "libx264",
                            .displayRotationClockwise = 90});

  auto add = [&](CaptureSourceKind kind, const fs::path& path) {
    CaptureSource source;
    source.kind = kind;
    source.path = path.string();
    source.displayName = path.filename().string();
    fixture.sources.push_back(source);
  };
  // Linked in mixed kinds on purpose of no grouping: the sources' order is folder, photo, video,
  // photo, video.
  add(CaptureSourceKind::imageFolder, folder);
  add(CaptureSourceKind::imageFile, captures / "Fountain.jpg");
  add(CaptureSourceKind::video, video);
  add(CaptureSourceKind::imageFile, captures / "Gate (portrait).jpg");
  add(CaptureSourceKind::video, portrait);

  extractVideoKeyframes(video, fixture.projectPath, VideoFrameExtractionPreset::automatic, 12);
  return fixture;
}

}  // namespace ot::testing
