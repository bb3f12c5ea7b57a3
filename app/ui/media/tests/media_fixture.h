#pragma once
// Generated media for the media-views window test and benchmark: outdoor-looking photos (sky,
// hills, a sun, a number of stripes that tells them apart), some stored turned with an EXIF
// orientation that turns them upright again, and a project folder of photos and videos.
#include <filesystem>
#include <string>
#include <vector>

#include "app/media/decoding/raster_image.h"
#include "app/projects/capture_source.h"

namespace ot::testing {

// The upright picture number `index`.
RasterImage scenePhoto(int width, int height, int index);

// Writes the picture as a JPEG file; with an EXIF orientation of 6 the stored pixels are the
// picture turned a quarter counter-clockwise, so a reader that honours the tag shows it upright.
void writeScenePhoto(const RasterImage& upright, const std::filesystem::path& path, int exifOrientation = 1,
                     int quality = 88);

struct MediaProjectFixture {
  std::filesystem::path projectPath;
  std::vector<CaptureSource> sources;
};

// A project folder at `root`: a folder of `folderPhotos` photos (every fourth EXIF-turned), two
// single photos, a 1080p H.264 video with sound of `videoSeconds` seconds whose keyframes are
// extracted into the project, and a short portrait clip.
MediaProjectFixture makeMediaProject(const std::filesystem::path& root, int folderPhotos = 30, int videoSeconds = 10);

}  // namespace ot::testing
