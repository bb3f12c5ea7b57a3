#pragma once
// The small file operations a reconstruction run repeats, each with the failure behaviour its
// callers rely on: JSON reports, staged image names, replacing and removing items, intermediate
// databases, and whether a bundled tool is present.
//
// Replacing never loses the old item on a failure: the new item is prepared beside the
// destination, flushed to disk and swapped in (installPreparedItem), then the old one is removed.
// renameNoReplace comes from app/common/path_swap.h.

#include <cstdint>
#include <filesystem>
#include <string>

#include "app/common/path_swap.h"
#include "app/common/stored_json.h"
#include "app/media/capture/capture_media.h"

namespace ot {

// Pretty-printed, sorted keys, ISO-8601 dates (the records format their own dates), written
// atomically. An encoding failure (a non-finite number) throws JsonError and writes nothing.
void writeJSONArtifact(const Json& value, const std::filesystem::path& file);

// "00007-IMG-0042.jpg" for the 7th image (index 6) staged from "IMG 0042.JPG".
std::string stagedImageFileName(const std::filesystem::path& itemFile, std::int64_t index);
std::string stagedImageFileName(const CapturePreviewItem& item, std::int64_t index);

// Puts a copy (or the moved source) at `destination`, replacing what was there. Throws the
// copy's or move's error; the old destination then stays as it was.
void replaceByCopying(const std::filesystem::path& source, const std::filesystem::path& destination);
void replaceByMoving(const std::filesystem::path& source, const std::filesystem::path& destination);
// Removes an existing item (recursively) and throws when that fails; nothing there is no error.
void removeItemIfExists(const std::filesystem::path& item);

// Removes ".candidate-databases", ".matched-base.db" and ".phase6-pair-graph-variant.db" with
// their "-wal" and "-shm" companions from a run folder; ignores every failure.
void removeIntermediateDatabases(const std::filesystem::path& folder);

// True when `toolsFolder`/`name` is a file the process may execute.
bool hasExecutableTool(const std::string& name, const std::filesystem::path& toolsFolder);
// The same in the application's own "Tools" folder.
bool hasExecutableTool(const std::string& name);

// Removes an item (recursively) and ignores any failure.
void removeItemQuietly(const std::filesystem::path& item) noexcept;
}  // namespace ot
