/*
 * Pins down the project's data types: how a manifest is written and read back, which older or
 * damaged forms are accepted or refused, and how capture sources, ids and pipeline steps behave.
 * Most cases are tables run against pure functions on text, with a scoped trace naming the row
 * that failed. Only the bookmark test touches the disk, in a folder of its own under the temporary
 * directory. The exact JSON text is compared, so a change of key order, indentation or date form
 * in the encoder shows up here.
 */
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "app/common/ascii_text.h"
#include "app/projects/pipeline_step.h"
#include "app/projects/project.h"

namespace ot {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Dereferences the parsed date without a check, so it is meant only for well-formed literals such
// as those below.
Timestamp at(std::string_view text) { return *parseIsoDate(text); }

TEST(ProjectManifest, EncodesSortedPrettyWithUpperCaseIdBase64AndWholeSeconds) {
  // The values are chosen to be altered by writing: version 7 comes out as 1, the lower-case id in
  // upper case, and 06 seconds plus 999 ms as "06", cut off and not rounded up. The three bookmark
  // bytes 01 02 FF become "AQL/", whose slash must stay unescaped. The second source has no
  // bookmark and so no "bookmarkData" key, while an empty exclusion list is still written as [].
  OrvaleProjectManifest manifest{
      .schemaVersion = 7,
      .id = *Uuid::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"),
      .name = "My/Scan: 1",
      .createdAt = at("2026-01-02T03:04:05Z") + 250ms,
      .updatedAt = at("2026-01-02T03:04:06Z") + 999ms,
      .sources = {CaptureSource{.kind = CaptureSourceKind::video,
                                .displayName = "clip.mov",
                                .path = "/m/clip.mov",
                                .bookmarkData = std::string("\x01\x02\xff", 3),
                                .addedAt = at("2026-01-02T03:04:07Z")},
                  CaptureSource{.kind = CaptureSourceKind::imageFolder,
                                .displayName = "Photos",
                                .path = "/m/Photos",
                                .addedAt = at("2026-01-02T03:04:08Z"),
                                .excludedPaths = {"/m/Photos/b.jpg"}}}};
  EXPECT_EQ(encodeProjectManifest(manifest),
            R"({
  "createdAt": "2026-01-02T03:04:05Z",
  "id": "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D",
  "name": "My/Scan: 1",
  "schemaVersion": 1,
  "sources": [
    {
      "addedAt": "2026-01-02T03:04:07Z",
      "bookmarkData": "AQL/",
      "displayName": "clip.mov",
      "excludedPaths": [],
      "kind": "video",
      "path": "/m/clip.mov"
    },
    {
      "addedAt": "2026-01-02T03:04:08Z",
      "displayName": "Photos",
      "excludedPaths": [
        "/m/Photos/b.jpg"
      ],
      "kind": "imageFolder",
      "path": "/m/Photos"
    }
  ],
  "updatedAt": "2026-01-02T03:04:06Z"
})");
  // The re-read value lost the fractions, and only them.
  const auto reread = decodeProjectManifest(encodeProjectManifest(manifest));
  EXPECT_EQ(reread.createdAt, at("2026-01-02T03:04:05Z"));
  // The sources compare equal as a whole because their dates were given in whole seconds; a
  // fraction there would be lost as it was for createdAt.
  EXPECT_EQ(reread.sources, manifest.sources);
  EXPECT_EQ(reread.id, manifest.id);
}

// The keys each manifest needs, without the outer braces, so that manifestWith can append further
// keys after them.
constexpr std::string_view head = R"("schemaVersion": 1, "id": "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", "name": "N",
  "createdAt": "2026-01-02T03:04:05Z", "updatedAt": "2026-01-02T03:04:05Z")";
constexpr std::string_view src = R"({"kind": "imageFile", "displayName": "a", "path": "/a.jpg", "addedAt": "2026-01-02T03:04:05Z"})";

// The comma is added only when something follows: an empty `extra` must still give valid JSON,
// since a trailing comma would make the parser refuse it for the wrong reason.
std::string manifestWith(std::string_view extra) {
  return "{" + std::string(head) + (extra.empty() ? "" : ", ") + std::string(extra) + "}";
}

TEST(ProjectManifest, ReadsSourcesByTheLegacyRules) {
  struct Case {
    std::string extra;
    std::size_t sources;
  };
  const std::string one(src);
  // A "sources" that is present and not null decides alone, even when empty: with [] beside a
  // "source" the result is 0 sources. Only a missing or null "sources" lets the single "source"
  // count, which gives 1. Equal entries are not merged on reading (the same one twice gives 2),
  // and unknown keys are ignored.
  const Case cases[] = {
      {"", 0},
      {R"("sources": null, "source": null)", 0},
      {R"("sources": [], "source": )" + one, 0},
      {R"("source": )" + one, 1},
      {R"("sources": null, "source": )" + one, 1},
      {R"("sources": [)" + one + "," + one + "]", 2},
      {R"("unknown": {"x": 1}, "sources": [)" + one + "]", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra);
    const auto manifest = decodeProjectManifest(manifestWith(c.extra));
    EXPECT_EQ(manifest.sources.size(), c.sources);
    EXPECT_EQ(manifest.id.toString(), "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
  }
  // A legacy single source is written back as the one element of "sources".
  const auto legacy = decodeProjectManifest(manifestWith(R"("source": )" + one));
  const std::string rewritten = encodeProjectManifest(legacy);
  // The search text includes the closing quote and the colon, so it cannot match the "sources" key
  // that is expected to be there.
  EXPECT_EQ(rewritten.find("\"source\":"), std::string::npos);
  EXPECT_EQ(decodeProjectManifest(rewritten).sources, legacy.sources);
}

TEST(ProjectManifest, RefusesBrokenManifests) {
  // Nearly every row breaks one thing in an otherwise valid manifest: a date that is a number or
  // no date, a bad id, a schemaVersion missing or given as text, "sources" as an object, a kind in
  // the wrong letter case, a source without its path, a bookmark that is not base64. The last two
  // are a wrong top-level type and text cut short. All must end in the same exception type, so
  // that a caller needs to catch only one.
  const std::string cases[] = {
      R"({"schemaVersion": 1, "id": "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", "name": "N", "createdAt": 5, "updatedAt": "2026-01-02T03:04:05Z"})",
      R"({"schemaVersion": 1, "id": "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", "name": "N", "createdAt": "yesterday", "updatedAt": "2026-01-02T03:04:05Z"})",
      R"({"schemaVersion": 1, "id": "not-a-uuid", "name": "N", "createdAt": "2026-01-02T03:04:05Z", "updatedAt": "2026-01-02T03:04:05Z"})",
      R"({"id": "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", "name": "N", "createdAt": "2026-01-02T03:04:05Z", "updatedAt": "2026-01-02T03:04:05Z"})",
      R"({"schemaVersion": "1", "id": "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", "name": "N", "createdAt": "2026-01-02T03:04:05Z", "updatedAt": "2026-01-02T03:04:05Z"})",
      manifestWith(R"("sources": {})"),
      manifestWith(R"("sources": [{"kind": "Video", "displayName": "a", "path": "/a", "addedAt": "2026-01-02T03:04:05Z"}])"),
      manifestWith(R"("sources": [{"kind": "video", "displayName": "a", "addedAt": "2026-01-02T03:04:05Z"}])"),
      manifestWith(R"("sources": [{"kind": "video", "displayName": "a", "path": "/a", "addedAt": "2026-01-02T03:04:05Z", "bookmarkData": "*not base64*"}])"),
      manifestWith(R"("source": 3)"),
      "[]",
      "{",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    EXPECT_THROW(decodeProjectManifest(text), JsonError);
  }
}

TEST(ProjectManifest, AcceptsAnySchemaVersionAndOptionalSourceKeys) {
  const auto manifest = decodeProjectManifest(
      R"({"schemaVersion": 7, "id": "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D", "name": "N",
          "createdAt": "2026-01-02T03:04:05Z", "updatedAt": "2026-01-02T03:04:05Z",
          "sources": [{"kind": "video", "displayName": "a", "path": "/a", "addedAt": "2026-01-02T03:04:05Z",
                       "bookmarkData": null, "excludedPaths": null, "extra": true}]})");
  // Reading keeps the version it found; the last check below shows that writing puts 1 in its
  // place.
  EXPECT_EQ(manifest.schemaVersion, 7);
  ASSERT_EQ(manifest.sources.size(), 1u);
  EXPECT_FALSE(manifest.sources[0].bookmarkData);
  EXPECT_TRUE(manifest.sources[0].excludedPaths.empty());
  // A null bookmark and a null exclusion list are both accepted, yet are written differently: the
  // first loses its key, the second becomes an empty array.
  const Json encoded = encodeCaptureSource(manifest.sources[0]);
  EXPECT_FALSE(encoded.contains("bookmarkData"));
  EXPECT_EQ(encoded.at("excludedPaths"), Json::array());
  EXPECT_EQ(parseJson(encodeProjectManifest(manifest)).at("schemaVersion"), 1);
}

TEST(CaptureSource, RecognisesTheExtractedFramesFolder) {
  struct Case {
    CaptureSourceKind kind;
    std::string path;
    bool frames;
  };
  // The path is judged by its components after "." and ".." are resolved, so
  // "/P/Other/../Media/Frames" counts and "FramesOld", which merely begins with the same letters,
  // does not. Letter case matters, and so does the kind: a video or a single image at such a path
  // is not the frames folder.
  const Case cases[] = {
      {CaptureSourceKind::imageFolder, "/P/Media/Frames", true},
      {CaptureSourceKind::imageFolder, "/P/Media/Frames/", true},
      {CaptureSourceKind::imageFolder, "/P/Media/Frames/clip-1", true},
      {CaptureSourceKind::imageFolder, "/P/Media/./Frames", true},
      {CaptureSourceKind::imageFolder, "/P/Media/Frames/./clip1", true},
      {CaptureSourceKind::imageFolder, "/P/Other/../Media/Frames", true},
      {CaptureSourceKind::imageFolder, "/P/Media/FramesOld", false},
      {CaptureSourceKind::imageFolder, "/P/Media", false},
      {CaptureSourceKind::imageFolder, "/P/media/frames", false},
      {CaptureSourceKind::video, "/P/Media/Frames", false},
      {CaptureSourceKind::imageFile, "/P/Media/Frames/a.jpg", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const CaptureSource source{.kind = c.kind, .displayName = "x", .path = c.path};
    EXPECT_EQ(source.isExtractedFramesFolder("/P"), c.frames);
    // The project folder may be given with or without a trailing separator, and the answer must
    // not depend on it.
    EXPECT_EQ(source.isExtractedFramesFolder("/P/"), c.frames);
  }
  OrvaleProject project{.url = "/p/Scan.orvaletamrik"};
  // substr(2) drops the "/P" of the row, so "/P/Media/Frames" becomes
  // "/p/Scan.orvaletamrik/Media/Frames". The rows marked true should vanish from the project's
  // list and the five others remain, in their order.
  for (const Case& c : cases) project.sources.push_back({.kind = c.kind, .path = "/p/Scan.orvaletamrik" + c.path.substr(2)});
  std::vector<std::string> kept;
  for (const auto& source : project.sourcesExcludingExtractedFrames()) kept.push_back(source.path);
  EXPECT_EQ(kept, (std::vector<std::string>{"/p/Scan.orvaletamrik/Media/FramesOld", "/p/Scan.orvaletamrik/Media",
                                            "/p/Scan.orvaletamrik/media/frames", "/p/Scan.orvaletamrik/Media/Frames",
                                            "/p/Scan.orvaletamrik/Media/Frames/a.jpg"}));
  EXPECT_TRUE(OrvaleProject{}.sourcesExcludingExtractedFrames().empty());
}

TEST(CaptureSource, IdentityIsThePathButEqualityCoversEveryField) {
  const CaptureSource a{.kind = CaptureSourceKind::video, .displayName = "a", .path = "/a", .addedAt = at("2026-01-02T03:04:05Z")};
  CaptureSource b = a;
  b.addedAt += 1s;
  EXPECT_NE(a, b);
  EXPECT_EQ(a.path, b.path);
  b = a;
  // Gives `b` an optional that holds an empty string, where `a` has no value.
  b.bookmarkData = std::string();
  EXPECT_NE(a, b);  // an empty bookmark is not no bookmark
}

TEST(CaptureSource, ResolvesThroughItsBookmarkAndFallsBackToThePath) {
  // A random id in the name keeps runs at the same time from sharing, and deleting, one folder.
  const fs::path root = fs::temp_directory_path() / ("ot-capture-" + Uuid::random().toString());
  fs::create_directories(root / "Photos");
  // The folder has to exist at this point: the bookmark is made from the item on disk, as the
  // missing video further down shows by getting none.
  CaptureSource source = CaptureSource::make(CaptureSourceKind::imageFolder, "Photos", (root / "Photos").string());
  ASSERT_TRUE(source.bookmarkData);
  EXPECT_EQ(source.resolvedURL(), root / "Photos");
  // Moved away: the stored path is used, and failing there is the file system's business.
  fs::rename(root / "Photos", root / "Moved");
  // The bookmark does not lead to "Moved"; the answer is the old path, though nothing is there any
  // more.
  EXPECT_EQ(source.resolvedURL(), root / "Photos");
  // A medium that cannot be bookmarked is still linked, without a bookmark.
  const CaptureSource missing = CaptureSource::make(CaptureSourceKind::video, "gone", (root / "gone.mov").string());
  EXPECT_FALSE(missing.bookmarkData);
  EXPECT_EQ(missing.resolvedURL(), root / "gone.mov");
  fs::remove_all(root);
}

TEST(Uuid, FormatsUpperCaseAndParsesEitherCase) {
  const Uuid id = Uuid::random();
  EXPECT_EQ(Uuid::parse(id.toString()), id);
  std::string lower = id.toString();
  lower = asciiLowercased(lower);
  EXPECT_EQ(Uuid::parse(lower), id);
  // Index 14 is the first digit of the third group (8 digits, a hyphen, 4 digits, a hyphen), where
  // a UUID carries its version; random ones have 4.
  EXPECT_EQ(id.toString()[14], '4');
  EXPECT_NE(Uuid::random(), id);
  // The refused forms are the empty text, an id without hyphens, one ending in a letter that is no
  // hex digit, and one in braces.
  for (const char* bad : {"", "0A1B2C3D4E5F4A6B8C7D9E0F1A2B3C4D", "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4G",
                          "{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4}"})
    EXPECT_FALSE(Uuid::parse(bad)) << bad;
}

// A step's name and its title are separate texts: "preview" is the name of the step a person sees
// as "Inspect". The order of the list is checked at both ends.
TEST(PipelineSteps, ListAndTexts) {
  EXPECT_EQ(allPipelineSteps.size(), 4u);
  EXPECT_EQ(allPipelineSteps[0], PipelineStep::media);
  EXPECT_EQ(allPipelineSteps[3], PipelineStep::preview);
  EXPECT_EQ(pipelineStepName(PipelineStep::preview), "preview");
  EXPECT_EQ(pipelineStepTitle(PipelineStep::preview), "Inspect");
  EXPECT_EQ(pipelineStepTitle(PipelineStep::reconstruct), "Reconstruct");
  EXPECT_EQ(pipelineStepStateLabel(PipelineStepState::needsInput), "Add media");
  EXPECT_EQ(pipelineStepStateLabel(PipelineStepState::complete), "Done");
  EXPECT_EQ(pipelineStepStateLabel(PipelineStepState::failed), "Stopped");
}

}  // namespace
}  // namespace ot
