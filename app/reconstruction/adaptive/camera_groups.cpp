/*
 * Turns the staged images of a run into a camera group plan, either by sorting them under a
 * five-text key or by putting them all in one shared group. Both ways first read each image's
 * metadata into records that point back at the inputs, then derive risk codes and groups from
 * those records. The plan states a wish for a single camera. The size check near the end decides
 * whether that wish is honoured, because grouping ignores portrait against landscape while the
 * stored sizes do not. The finished plan is encoded through the field lists and written as JSON.
 */
#include "app/reconstruction/adaptive/camera_groups.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>

#include <fmt/format.h>

#include "app/common/atomic_file.h"
#include "app/common/json_record_codec.h"
#include "app/common/natural_compare.h"
#include "app/common/unicode_text.h"
#include "app/media/readers/picture_reader.h"
#include "app/reconstruction/evaluation/enum_coding.h"

namespace ot {
namespace {

namespace fs = std::filesystem;

// Makers write "Canon" or "CANON", models carry accented letters and full-width spaces: every
// script folds the same way, so one camera is one signature.
std::optional<std::string> trimmedLowercase(std::string_view text) {
  // Blank text becomes absent rather than empty, so a camera field holding only spaces does not
  // count as camera metadata and adds no part to a signature.
  auto folded = foldedTrimmedText(text);
  if (folded.empty()) return std::nullopt;
  return folded;
}

// The five texts of a group key. Two keys are one group only when all five texts are equal (as
// composed text); the groups are ordered by the texts joined with "|", which byte order of UTF-8
// ranks by code point. The joined text alone would merge a folder named "a|b" with others.
struct CameraGroupKey {
  std::array<std::string, 5> parts;

  // Different parts can join to the same text: "a|b" then "c" reads like "a" then "b|c". The array
  // comparison in operator< then keeps such keys apart in the map.
  std::string sortText() const { return fmt::format("{}", fmt::join(parts, "|")); }
  bool operator<(const CameraGroupKey& other) const {
    if (const auto order = sortText() <=> other.sortText(); order != 0) return order < 0;
    return parts < other.parts;
  }
};

// A camera's name is compared trimmed and in lower case.
std::optional<std::string> cameraText(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return trimmedLowercase(*text);
}

// One input with the metadata read for it. The input is borrowed, so the caller's vector must stay
// alive and unchanged while records are in use.
struct CameraRecord {
  const ReconstructionCameraGroupInput* input;
  CameraImageMetadata metadata;
};

// Present but zero or negative sizes are refused as well; resolutionText dereferences both values,
// so it may be called only after this has returned true.
bool hasUsableDimensions(const CameraImageMetadata& m) { return m.width && m.height && *m.width >= 1 && *m.height >= 1; }

// The shorter side comes first, so 4000 by 3000 and 3000 by 4000 both give "3000x4000" and a
// turned photo stays in its group.
std::string resolutionText(const CameraImageMetadata& m) {
  return fmt::format("{}x{}", std::min(*m.width, *m.height), std::max(*m.width, *m.height));
}

// Callers pass values already rounded to a whole or a half, so 27.0 prints as "27" and 4.5 as
// "4.5".
std::string focalNumberText(double r) {
  if (std::abs(std::round(r) - r) < 0.001) return fmt::format("{}", static_cast<std::int64_t>(std::round(r)));
  return fmt::format("{:.1f}", r);
}

bool isVideo(const ReconstructionCameraGroupInput& input) {
  return input.isGeneratedFrame || input.sourceKind == "video";
}

// Decides how widely an image may share a group. Video images are scoped by their source path and
// photos with camera metadata by their folder. A photo without metadata is scoped by its own file
// path, so it is not grouped with its neighbours: /p/a.jpg gives "imageFolder:/p" with metadata
// and "imageFolder:/p/a.jpg" without.
std::string cameraGroupSourceScope(const CameraRecord& record) {
  const auto& input = *record.input;
  if (isVideo(input)) return "video:" + input.sourcePath;
  const auto scopePath = record.metadata.hasCameraMetadata() ? input.originalURL.lexically_normal().parent_path()
                                                             : input.originalURL.lexically_normal();
  // Trailing slashes are dropped so that one folder has one spelling; the length test leaves the
  // root "/" intact.
  auto text = scopePath.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return input.sourceKind + ":" + text;
}

// Frames taken from a video get a fixed signature, so they do not raise the unknown camera risk.
// For photos, absent parts are skipped without a placeholder: make "canon" and no model or lens
// gives just "canon". A photo with only a focal length has camera metadata, yet still ends as
// "unknown-camera".
std::string makeCameraSignature(const CameraRecord& record) {
  if (record.input->isGeneratedFrame) return "video-source";
  std::string signature;
  for (const auto* part : {&record.metadata.make, &record.metadata.model, &record.metadata.lens}) {
    if (!*part) continue;
    if (!signature.empty()) signature += "|";
    signature += **part;
  }
  return signature.empty() ? "unknown-camera" : signature;
}

// Copies what the plan stores about each image, so the result no longer depends on the records.
// Images whose names rank equal keep their input order.
std::vector<ReconstructionCameraGroupImage> groupImages(const std::vector<const CameraRecord*>& records) {
  std::vector<ReconstructionCameraGroupImage> images;
  images.reserve(records.size());
  for (const auto* r : records)
    images.push_back({r->input->imageName, r->input->originalURL.string(), r->metadata.width, r->metadata.height,
                      r->input->isGeneratedFrame});
  std::ranges::stable_sort(images, [](const auto& a, const auto& b) { return naturalLess(a.imageName, b.imageName); });
  return images;
}

// The risk codes every plan shares: missing dimensions, missing metadata, mixed resolutions and
// video frames.
std::set<std::string> sharedRiskFlags(const std::vector<CameraRecord>& records) {
  // A set keeps each code once and in alphabetical order, so the stored list does not depend on
  // the order of the images.
  std::set<std::string> flags;
  std::set<std::string> resolutions;
  for (const auto& r : records) {
    if (!r.metadata.width || !r.metadata.height) flags.insert("MISSING_IMAGE_DIMENSIONS");
    if (!r.input->isGeneratedFrame && !r.metadata.hasCameraMetadata()) flags.insert("MISSING_CAMERA_METADATA");
    // Sizes are compared without regard to orientation here, so portrait and landscape photos of
    // one camera do not count as mixed resolutions.
    if (hasUsableDimensions(r.metadata)) resolutions.insert(resolutionText(r.metadata));
    if (r.input->isGeneratedFrame) flags.insert("VIDEO_FRAME_SOURCE");
  }
  if (resolutions.size() > 1) flags.insert("MIXED_RESOLUTIONS");
  return flags;
}

// Calls the reader once per input, on the staged file, and keeps input order. Scopes and stored
// paths come from the original file instead.
std::vector<CameraRecord> readRecords(const std::vector<ReconstructionCameraGroupInput>& inputs,
                                      CameraMetadataReader read) {
  std::vector<CameraRecord> records;
  records.reserve(inputs.size());
  for (const auto& input : inputs) records.push_back({&input, read(input.stagedURL)});
  return records;
}

}  // namespace

// The key texts below are the names in the stored file, so changing one changes the format. An
// explicit specialization must be declared before the first use that would instantiate it, which
// is why each list stands ahead of the coding line for its type.
template <>
struct JsonFields<ReconstructionCameraGroupImage> {
  using R = ReconstructionCameraGroupImage;
  static constexpr std::string_view what = "camera group image";
  static constexpr std::tuple list{JsonField{"imageName", &R::imageName}, JsonField{"originalPath", &R::originalPath},
                                   JsonField{"width", &R::width}, JsonField{"height", &R::height},
                                   JsonField{"isGeneratedFrame", &R::isGeneratedFrame}};
};

OT_JSON_MEMBER_CODING_BY_FIELDS(ReconstructionCameraGroupImage)

template <>
struct JsonFields<ReconstructionCameraGroup> {
  using R = ReconstructionCameraGroup;
  static constexpr std::string_view what = "camera group";
  static constexpr std::tuple list{JsonField{"id", &R::id},
                                   JsonField{"sourceKind", &R::sourceKind},
                                   JsonField{"sourceScope", &R::sourceScope},
                                   JsonField{"resolutionBucket", &R::resolutionBucket},
                                   JsonField{"cameraSignature", &R::cameraSignature},
                                   JsonField{"focalBucket", &R::focalBucket},
                                   JsonField{"imageCount", &R::imageCount},
                                   JsonField{"riskFlags", &R::riskFlags},
                                   JsonField{"images", &R::images}};
};

OT_JSON_MEMBER_CODING_BY_FIELDS(ReconstructionCameraGroup)

template <>
struct JsonFields<ReconstructionCameraGroupPlan> {
  using R = ReconstructionCameraGroupPlan;
  static constexpr std::string_view what = "camera group plan";
  static constexpr std::tuple list{JsonField{"schemaVersion", &R::schemaVersion},
                                   JsonField{"generatedAt", &R::generatedAt},
                                   JsonField{"imageCount", &R::imageCount},
                                   JsonField{"groupCount", &R::groupCount},
                                   JsonField{"featureExtractorSingleCamera", &R::featureExtractorSingleCamera},
                                   JsonField{"featureExtractorStrategy", &R::featureExtractorStrategy},
                                   JsonField{"groupSharingApplied", &R::groupSharingApplied},
                                   JsonField{"riskFlags", &R::riskFlags},
                                   JsonField{"groups", &R::groups}};
};

OT_JSON_MEMBER_CODING_BY_FIELDS(ReconstructionCameraGroupPlan)

CameraImageMetadata readCameraImageMetadata(const fs::path& file) {
  CameraImageMetadata metadata;
  const auto header = readPictureHeader(file);
  if (!header) return metadata;  // the failure is the all-absent result
  metadata.width = header->width;
  metadata.height = header->height;
  // Make, model and lens are folded here, once, so the signature can join and compare them as they
  // are.
  metadata.make = cameraText(header->make);
  metadata.model = cameraText(header->model);
  metadata.lens = cameraText(header->lensModel);
  // Focal lengths are taken over unchecked; cameraFocalBucket later treats zero and negative
  // values as unknown.
  metadata.focalLength = header->focalLength;
  metadata.focalLength35mm = header->focalLength35mm;
  return metadata;
}

// Rounds focal lengths so that tiny differences do not split a group. The 35mm value wins and is
// rounded to whole millimetres: 26.6 gives "35mm-27". Otherwise the plain focal length is rounded
// to halves: 4.4 doubles to 8.8, rounds to 9 and gives "focal-4.5". The prefixes keep the two
// scales from meeting in one bucket.
std::string cameraFocalBucket(const CameraImageMetadata& m) {
  if (m.focalLength35mm && *m.focalLength35mm > 0) return "35mm-" + focalNumberText(std::round(*m.focalLength35mm));
  if (m.focalLength && *m.focalLength > 0) return "focal-" + focalNumberText(std::round(2 * *m.focalLength) / 2);
  return "unknown-focal";
}

ReconstructionCameraGroupPlan makeAutomaticCameraGroupPlan(const std::vector<ReconstructionCameraGroupInput>& inputs,
                                                           Timestamp generatedAt, CameraMetadataReader read) {
  // The map below stores pointers into this vector, so it must be complete before grouping starts
  // and must not grow afterwards.
  const auto records = readRecords(inputs, read);
  // The map's order is the groups' order.
  std::map<CameraGroupKey, std::vector<const CameraRecord*>> byKey;
  for (const auto& r : records) {
    // The order of these five texts is both the sort order of the groups and the meaning of the
    // indices 0 to 4 used below.
    CameraGroupKey key{{r.input->isGeneratedFrame ? "video" : r.input->sourceKind, cameraGroupSourceScope(r),
                        hasUsableDimensions(r.metadata) ? resolutionText(r.metadata) : "unknown-resolution",
                        makeCameraSignature(r), cameraFocalBucket(r.metadata)}};
    // An accented letter may be stored as one code point or as a letter plus a combining mark;
    // composing makes both spellings the same key.
    for (auto& part : key.parts) part = canonicallyComposed(part);
    byKey[key].push_back(&r);
  }

  ReconstructionCameraGroupPlan plan;
  plan.generatedAt = generatedAt;
  plan.imageCount = static_cast<std::int64_t>(inputs.size());
  // Ids start at 1 and follow key order, so shuffling the inputs does not renumber the groups.
  std::int64_t id = 0;
  for (const auto& [key, members] : byKey) {
    ReconstructionCameraGroup group;
    group.id = ++id;
    group.sourceKind = key.parts[0];
    group.sourceScope = key.parts[1];
    group.resolutionBucket = key.parts[2];
    group.cameraSignature = key.parts[3];
    group.focalBucket = key.parts[4];
    group.imageCount = static_cast<std::int64_t>(members.size());
    // These codes describe one group and differ from the plan's own codes, which are worked out
    // over all the records further down.
    std::set<std::string> flags;
    if (group.cameraSignature == "unknown-camera") flags.insert("UNKNOWN_CAMERA_METADATA");
    if (group.focalBucket == "unknown-focal") flags.insert("UNKNOWN_FOCAL");
    if (std::ranges::any_of(members, [](const auto* r) { return r->input->isGeneratedFrame; }))
      flags.insert("GENERATED_VIDEO_FRAMES");
    group.riskFlags.assign(flags.begin(), flags.end());
    group.images = groupImages(members);
    plan.groups.push_back(std::move(group));
  }
  plan.groupCount = static_cast<std::int64_t>(plan.groups.size());
  auto flags = sharedRiskFlags(records);
  if (plan.groupCount > 1) flags.insert("MULTIPLE_CAMERA_GROUPS");
  plan.riskFlags.assign(flags.begin(), flags.end());
  // No images means no groups, and zero also counts as a single camera here.
  plan.featureExtractorSingleCamera = plan.groupCount < 2;
  plan.groupSharingApplied = plan.groupCount < 2;
  plan.featureExtractorStrategy = plan.groupCount < 2 ? "shared-single-camera" : "per-image-cameras-for-mixed-groups";
  return plan;
}

// Skips the grouping key and builds one group by hand. The metadata is still read, because the
// risk codes, the buckets and the later size check depend on it.
ReconstructionCameraGroupPlan makeSharedCameraGroupPlan(const std::vector<ReconstructionCameraGroupInput>& inputs,
                                                        const std::string& featureExtractorStrategy,
                                                        Timestamp generatedAt, CameraMetadataReader read) {
  const auto records = readRecords(inputs, read);
  auto flags = sharedRiskFlags(records);
  flags.insert("SHARED_SINGLE_CAMERA_OVERRIDE");

  ReconstructionCameraGroupPlan plan;
  plan.generatedAt = generatedAt;
  plan.imageCount = static_cast<std::int64_t>(inputs.size());
  plan.featureExtractorSingleCamera = true;
  plan.groupSharingApplied = true;
  plan.featureExtractorStrategy = featureExtractorStrategy;
  plan.riskFlags.assign(flags.begin(), flags.end());
  // With no images the plan has no groups and a group count of 0, but it still asks for a single
  // camera and carries the override code.
  if (records.empty()) return plan;

  std::set<std::string> resolutions, focals;
  std::vector<const CameraRecord*> members;
  for (const auto& r : records) {
    if (hasUsableDimensions(r.metadata)) resolutions.insert(resolutionText(r.metadata));
    focals.insert(cameraFocalBucket(r.metadata));
    members.push_back(&r);
  }
  ReconstructionCameraGroup group;
  group.id = 1;
  // A single video frame among the photos is enough to label the whole group "video".
  group.sourceKind =
      std::ranges::any_of(records, [](const auto& r) { return r.input->isGeneratedFrame; }) ? "video" : "sequence";
  group.sourceScope = "shared-single-camera";
  group.cameraSignature = "shared-single-camera";
  group.resolutionBucket = resolutions.size() == 1 ? *resolutions.begin() : "mixed-resolution";
  // "unknown-focal" is a value like the others, so one photo with a focal length and one without
  // give "mixed-focal".
  group.focalBucket = focals.size() == 1 ? *focals.begin() : "mixed-focal";
  group.imageCount = static_cast<std::int64_t>(records.size());
  // The single group holds all the images, so it repeats the plan's codes instead of deriving its
  // own.
  group.riskFlags = plan.riskFlags;
  group.images = groupImages(members);
  plan.groups.push_back(std::move(group));
  plan.groupCount = 1;
  return plan;
}

// Compares width and height as stored, unlike the resolution bucket: 4000 by 3000 and 3000 by 4000
// share a bucket but are two sizes here. One image with an unknown side makes the answer false,
// while a plan without images gives true.
bool stagedImagesShareOneSize(const ReconstructionCameraGroupPlan& plan) {
  std::set<std::pair<std::int64_t, std::int64_t>> sizes;
  for (const auto& group : plan.groups)
    for (const auto& image : group.images) {
      if (!image.width || !image.height) return false;
      sizes.insert({*image.width, *image.height});
    }
  return sizes.size() <= 1;
}

// An automatic plan with one group can still be refused here, for example when that group mixes
// portrait and landscape photos.
bool featureExtractorUsesSingleCamera(const ReconstructionCameraGroupPlan& plan) {
  return plan.featureExtractorSingleCamera && stagedImagesShareOneSize(plan);
}

std::optional<std::string> singleCameraDeclinedNote(const ReconstructionCameraGroupPlan& plan) {
  // There is nothing to report when the plan never asked for one camera, or when it asked and gets
  // it.
  if (!plan.featureExtractorSingleCamera || featureExtractorUsesSingleCamera(plan)) return std::nullopt;
  return "Feature extraction gives each image its own camera: the photos are stored in more than one size";
}

void writeCameraGroupPlan(const ReconstructionCameraGroupPlan& plan, const fs::path& folder) {
  writeFileAtomically(folder / "camera-groups.json", encodeJson(plan.toJson()));
}

}  // namespace ot
