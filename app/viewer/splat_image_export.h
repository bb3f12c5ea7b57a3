#pragma once
// The image format of the export: the splat seen from the viewer's default camera, rendered by
// the CPU reference renderer at 1280 x 720 over black and written as a lossless WebP. It needs no
// GPU, unlike the converter's own image writer.

#include <cstdint>
#include <filesystem>
#include <string>

#include "app/viewer/reference_renderer.h"
#include "app/viewer/splat_cloud.h"

namespace ot {

inline constexpr int kSplatImageExportWidth = 1280;
inline constexpr int kSplatImageExportHeight = 720;

// The default view of the cloud (no scene context, identity transform).
RgbaImage renderSplatPreviewImage(const GaussianSplatCloud& cloud, int width = kSplatImageExportWidth,
                                  int height = kSplatImageExportHeight);

// Lossless WebP bytes of an opaque image; throws std::runtime_error when the encoder fails.
std::string encodeLosslessWebP(const RgbaImage& image);

// Reads the PLY file, renders it and writes the WebP file atomically. Throws the reader's errors,
// std::runtime_error from the encoder or std::system_error from writing.
void writeSplatPreviewImage(const std::filesystem::path& plyFile, const std::filesystem::path& webpFile);

}  // namespace ot
