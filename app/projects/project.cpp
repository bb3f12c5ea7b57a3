/*
 * Converts a project between its in-memory form, its manifest value and the manifest's JSON text.
 * Saving goes from a manifest value through encodeProjectManifest; opening starts at the path
 * findProjectManifest returns, and once the caller has read that file, decodeProjectManifest and
 * project(folder) rebuild the project. The project's own folder has no key in the JSON, so a
 * project that was moved takes its location from the folder it is opened from.
 */
#include "app/projects/project.h"

#include "app/common/item_identity.h"

namespace ot {

std::vector<CaptureSource> OrvaleProject::sourcesExcludingExtractedFrames() const {
  std::vector<CaptureSource> kept;
  for (const CaptureSource& source : sources)
    if (!source.isExtractedFramesFolder(url)) kept.push_back(source);
  return kept;
}

OrvaleProjectManifest OrvaleProjectManifest::from(const OrvaleProject& project) {
  return {.schemaVersion = 1,
          .id = project.id,
          .name = project.name,
          .createdAt = project.createdAt,
          .updatedAt = project.updatedAt,
          .sources = project.sources};
}

OrvaleProject OrvaleProjectManifest::project(std::filesystem::path folder) const {
  return {.id = id,
          .name = name,
          .url = std::move(folder),
          .createdAt = createdAt,
          .updatedAt = updatedAt,
          .sources = sources};
}

std::string encodeProjectManifest(const OrvaleProjectManifest& manifest) {
  Json sources = Json::array();
  for (const CaptureSource& source : manifest.sources) sources.push_back(encodeCaptureSource(source));
  Json json = Json::object();
  // The number written is the constant, not manifest.schemaVersion, because the layout below is
  // the one it describes.
  json["schemaVersion"] = 1;
  json["id"] = manifest.id.toString();
  json["name"] = manifest.name;
  json["createdAt"] = formatIsoDate(manifest.createdAt);
  json["updatedAt"] = formatIsoDate(manifest.updatedAt);
  json["sources"] = std::move(sources);
  return encodeJson(json, JsonStyle::pretty);
}

OrvaleProjectManifest decodeProjectManifest(std::string_view text) {
  const Json json = parseJson(text, "project manifest");
  requireObject(json, "project manifest");
  OrvaleProjectManifest manifest;
  manifest.schemaVersion = requireMember<std::int64_t>(json, "schemaVersion");
  const auto idText = requireMember<std::string>(json, "id");
  const auto id = Uuid::parse(idText);
  if (!id) throw JsonError("key \"id\": \"" + idText + "\" is not a UUID");
  manifest.id = *id;
  manifest.name = requireMember<std::string>(json, "name");
  manifest.createdAt = requireMember<Timestamp>(json, "createdAt");
  manifest.updatedAt = requireMember<Timestamp>(json, "updatedAt");
  // A "sources" list wins even when it is empty, and "source" is then not looked at. With neither
  // key the project opens without media.
  if (const auto list = optionalMember<Json>(json, "sources")) {
    requireArray(*list, "key \"sources\"");
    for (const Json& item : *list) manifest.sources.push_back(decodeCaptureSource(item));
  } else if (const auto single = optionalMember<Json>(json, "source")) {
    manifest.sources.push_back(decodeCaptureSource(*single));
  }
  return manifest;
}

std::optional<std::filesystem::path> findProjectManifest(const std::filesystem::path& folder) {
  for (std::string_view name : {projectManifestName, legacyProjectManifestName}) {
    auto candidate = folder / name;
    if (itemThere(candidate)) return candidate;
  }
  return std::nullopt;
}

std::string lastPathComponent(const std::filesystem::path& path) {
  // filename() is empty for a path that ends in a slash, so the slashes go first:
  // "/a/b.orvaletamrik//" gives "b.orvaletamrik". The size check stops a lone "/" from being cut
  // down to an empty text.
  std::string text = path.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return std::filesystem::path(text).filename().string();
}

}  // namespace ot
