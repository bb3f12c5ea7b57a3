#pragma once
// A project: a folder named "<name>.orvaletamrik" holding the manifest "project.json", which
// names the project and lists its linked media. Everything the pipeline produces lives in fixed
// folders inside the project folder.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/projects/capture_source.h"
#include "app/projects/uuid.h"

namespace ot {

inline constexpr std::string_view projectFolderExtension = "orvaletamrik";  // without the dot
inline constexpr std::string_view projectManifestName = "project.json";
inline constexpr std::string_view legacyProjectManifestName = ".project.json";  // read, never written

struct OrvaleProject {
  Uuid id;
  std::string name;
  std::filesystem::path url;  // the folder exactly as it was given, not standardized
  Timestamp createdAt{};
  Timestamp updatedAt{};
  std::vector<CaptureSource> sources;

  bool operator==(const OrvaleProject&) const = default;

  // The sources without the project's own extracted-frames folder, in their order.
  std::vector<CaptureSource> sourcesExcludingExtractedFrames() const;
};

struct OrvaleProjectManifest {
  std::int64_t schemaVersion = 1;
  Uuid id;
  std::string name;
  Timestamp createdAt{};
  Timestamp updatedAt{};
  std::vector<CaptureSource> sources;

  bool operator==(const OrvaleProjectManifest&) const = default;

  static OrvaleProjectManifest from(const OrvaleProject& project);  // schemaVersion 1
  OrvaleProject project(std::filesystem::path folder) const;
};

// The "project.json" text: pretty, sorted keys, upper-case id, whole-second UTC dates.
std::string encodeProjectManifest(const OrvaleProjectManifest& manifest);
// Throws JsonError when the text is not a valid manifest. A legacy single "source" is read as
// a one-element list when "sources" is absent or null.
OrvaleProjectManifest decodeProjectManifest(std::string_view text);

// The manifest file of a folder: "project.json" when something exists at that path, else
// ".project.json" when something exists there, else nullopt.
std::optional<std::filesystem::path> findProjectManifest(const std::filesystem::path& folder);

// The last path component of `path`, ignoring trailing separators.
std::string lastPathComponent(const std::filesystem::path& path);

}  // namespace ot
