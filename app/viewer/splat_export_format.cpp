#include "app/viewer/splat_export_format.h"

#include <array>

namespace ot {
namespace {

struct FormatTexts {
  SplatExportFormat format;
  std::string_view raw, title, summary, ownPanelMessage, extension, commandLine, contentType, symbol;
  bool folder;
};

constexpr std::array<FormatTexts, 10> kFormats{{
    {SplatExportFormat::ply, "ply", "PLY", "Raw point splat data for broad tool compatibility.", {}, ".ply", "ply", "ply",
     "doc", false},
    {SplatExportFormat::compressedPLY, "compressedPLY", "Compressed PLY", "PLY with compressed splat data.", {},
     ".compressed.ply", "compressed-ply", "ply", "doc", false},
    {SplatExportFormat::spz, "spz", "SPZ", "Compressed splat package for supported viewers.", {}, ".spz", "spz", "spz",
     "doc", false},
    {SplatExportFormat::glb, "glb", "GLB", "GLB scene file.", {}, ".glb", "glb", "glb", "doc", false},
    {SplatExportFormat::csv, "csv", "CSV", "Tabular splat data.", {}, ".csv", "csv", "csv", "doc", false},
    {SplatExportFormat::sog, "sog", "SOG", "Single optimized file for Orvale Tamrik and web viewing.", {}, ".sog", "sog",
     "sog", "cube.transparent", false},
    {SplatExportFormat::sogMeta, "sogMeta", "SOG Sidecars", "PlayCanvas SOG sidecar folder.",
     "Export PlayCanvas SOG sidecar files.", "-meta.json", "sog-meta", "json", "folder", true},
    {SplatExportFormat::lod, "lod", "LOD", "PlayCanvas LOD package.", "Export a PlayCanvas LOD package.",
     "-lod-meta.json", "lod", "json", "folder", true},
    {SplatExportFormat::voxel, "voxel", "Voxel", "Voxel metadata export.", {}, ".voxel.json", "voxel", "json",
     "cube.transparent", true},
    {SplatExportFormat::image, "image", "Image", "Rendered preview image.", {}, ".webp", "image", "webp", "photo", false},
}};

constexpr std::array<SplatExportFormat, 10> kAll{
    SplatExportFormat::ply, SplatExportFormat::compressedPLY, SplatExportFormat::spz,     SplatExportFormat::glb,
    SplatExportFormat::csv, SplatExportFormat::sog,           SplatExportFormat::sogMeta, SplatExportFormat::lod,
    SplatExportFormat::voxel, SplatExportFormat::image};

constexpr std::array<SplatExportFormat, 7> kSheet{SplatExportFormat::sog,     SplatExportFormat::ply,
                                                  SplatExportFormat::compressedPLY, SplatExportFormat::spz,
                                                  SplatExportFormat::sogMeta, SplatExportFormat::lod,
                                                  SplatExportFormat::voxel};

const FormatTexts& texts(SplatExportFormat format) { return kFormats[static_cast<std::size_t>(format)]; }

}  // namespace

std::span<const SplatExportFormat> allSplatExportFormats() { return kAll; }
std::span<const SplatExportFormat> exportSheetFormats() { return kSheet; }

std::string_view rawValue(SplatExportFormat format) { return texts(format).raw; }

std::optional<SplatExportFormat> splatExportFormatFromRawValue(std::string_view raw) {
  for (const auto& entry : kFormats)
    if (entry.raw == raw) return entry.format;
  return std::nullopt;
}

std::string_view title(SplatExportFormat format) { return texts(format).title; }
std::string_view summary(SplatExportFormat format) { return texts(format).summary; }

std::string panelMessage(SplatExportFormat format) {
  const auto& entry = texts(format);
  if (!entry.ownPanelMessage.empty()) return std::string(entry.ownPanelMessage);
  return "Export the current splat as " + std::string(entry.title) + ".";
}

std::string_view fileExtension(SplatExportFormat format) { return texts(format).extension; }
std::string_view commandLineName(SplatExportFormat format) { return texts(format).commandLine; }
std::string_view contentTypeExtension(SplatExportFormat format) { return texts(format).contentType; }
std::string_view rowSymbolName(SplatExportFormat format) { return texts(format).symbol; }
bool installsFolder(SplatExportFormat format) { return texts(format).folder; }

// Image exports are rendered in-process, so voxels are the one format left to the GPU.
bool needsGpu(SplatExportFormat format) { return format == SplatExportFormat::voxel; }

std::string suggestedFileName(SplatExportFormat format, std::string_view baseName) {
  return std::string(baseName.empty() ? std::string_view("orvale-tamrik-splat") : baseName) +
         std::string(fileExtension(format));
}

}  // namespace ot
