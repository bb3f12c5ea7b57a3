#pragma once
// The input manifest of a reconstruction candidate: every capture source of the project and every
// input that came from it, with the outcome of selection, staging and registration. Stored as
// "input-manifest.json"; coverage evaluation and the diagnostic report read it back.
// Also the selection authority on which a run's selected candidate may be published.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/common/stored_json.h"
#include "app/reconstruction/evaluation/enum_coding.h"

namespace ot {

enum class ReconstructionInputSourceKind { video, imageFolder, imageFile, mixed };
enum class ReconstructionInputSelectionStatus { selected, rejected, notEvaluated };
enum class ReconstructionInputStagingStatus { staged, unreadable, failed, notStaged };
enum class ReconstructionInputRegistrationStatus { notEvaluated, omitted, registeredWeak, registeredCoherent };

template <>
struct EnumNames<ReconstructionInputSourceKind> {
  static constexpr std::string_view typeName = "input source kind";
  static constexpr std::array<std::string_view, 4> names{"video", "imageFolder", "imageFile", "mixed"};
};
template <>
struct EnumNames<ReconstructionInputSelectionStatus> {
  static constexpr std::string_view typeName = "input selection status";
  static constexpr std::array<std::string_view, 3> names{"selected", "rejected", "notEvaluated"};
};
template <>
struct EnumNames<ReconstructionInputStagingStatus> {
  static constexpr std::string_view typeName = "input staging status";
  static constexpr std::array<std::string_view, 4> names{"staged", "unreadable", "failed", "notStaged"};
};
template <>
struct EnumNames<ReconstructionInputRegistrationStatus> {
  static constexpr std::string_view typeName = "input registration status";
  static constexpr std::array<std::string_view, 4> names{"notEvaluated", "omitted", "registeredWeak",
                                                         "registeredCoherent"};
};

struct ReconstructionInputSource {
  std::string id;
  ReconstructionInputSourceKind kind = ReconstructionInputSourceKind::imageFolder;
  std::string displayName;
  std::string stableIdentifier;
  std::optional<double> durationSeconds;
  // The capture source's path, its identity in the project: two single photos of the same name
  // share a stable identifier but never a path. Absent in manifests of older versions.
  std::optional<std::string> sourcePath;

  bool operator==(const ReconstructionInputSource&) const = default;
  Json toJson() const;
  static ReconstructionInputSource fromJson(const Json& json);
};

struct ReconstructionInputQualitySignals {
  std::optional<double> sharpnessScore;
  std::optional<double> textureScore;
  std::optional<double> exposureScore;
  std::optional<double> motionScore;
  std::optional<double> duplicateScore;
  std::vector<std::string> reasonCodes;

  bool operator==(const ReconstructionInputQualitySignals&) const = default;
  Json toJson() const;
  static ReconstructionInputQualitySignals fromJson(const Json& json);
};

struct ReconstructionInputItem {
  std::string id;
  std::string sourceID;
  std::string originalIdentifier;
  std::optional<std::string> stagedImageName;
  std::int64_t originalOrder = 0;
  std::optional<double> timestampSeconds;
  ReconstructionInputSelectionStatus selectionStatus = ReconstructionInputSelectionStatus::selected;
  std::vector<std::string> selectionReasons;
  std::optional<ReconstructionInputQualitySignals> qualitySignals;
  ReconstructionInputStagingStatus stagingStatus = ReconstructionInputStagingStatus::notStaged;
  // Why staging left the input out ("it is damaged or not a picture", "the file is empty", ...),
  // in the words of a "Left out NAME: ..." line. Absent in manifests of older versions.
  std::optional<std::string> stagingFailureReason;
  bool explicitlyExcluded = false;
  ReconstructionInputRegistrationStatus registrationStatus = ReconstructionInputRegistrationStatus::notEvaluated;

  // Selected, staged, not excluded and with a staged name (an empty name still counts).
  bool isEligibleStagedInput() const;
  // Left out while the run prepared its images (a damaged file, or one that is no picture), as
  // opposed to excluded by the person.
  bool wasLeftOutInStaging() const;
  // Why staging left it out: the reason its manifest recorded, or (an older manifest recorded
  // none) the decode check's.
  std::string leftOutReason() const;
  // "Left out NAME: why" for an input left out in staging, with its leftOutReason().
  std::string leftOutLine() const;

  bool operator==(const ReconstructionInputItem&) const = default;
  Json toJson() const;
  static ReconstructionInputItem fromJson(const Json& json);
};

struct ReconstructionInputManifest {
  std::int64_t schemaVersion = 1;
  Timestamp generatedAt{};
  std::vector<ReconstructionInputSource> sources;
  std::vector<ReconstructionInputItem> items;

  std::vector<ReconstructionInputItem> eligibleStagedInputs() const;

  bool operator==(const ReconstructionInputManifest&) const = default;
  Json toJson() const;
  static ReconstructionInputManifest fromJson(const Json& json);
};

// One leftOutLine() per input left out in staging, in manifest order.
std::vector<std::string> leftOutInputLines(const ReconstructionInputManifest& manifest);

inline constexpr const char* kInputManifestFileName = "input-manifest.json";

// Writes "input-manifest.json" into `folder` (which must exist) atomically; encoding and file
// errors are thrown and leave an earlier file intact.
void writeInputManifest(const std::filesystem::path& folder, const ReconstructionInputManifest& manifest);
// The manifest written into `folder`, or nothing when the folder holds none; throws when it is there
// but cannot be read or decoded.
std::optional<ReconstructionInputManifest> readInputManifest(const std::filesystem::path& folder);

enum class ReconstructionSelectionAuthority { protectedBaseline, independentlyPromoted, explicitNonAutomatic };

template <>
struct EnumNames<ReconstructionSelectionAuthority> {
  static constexpr std::string_view typeName = "selection authority";
  static constexpr std::array<std::string_view, 3> names{"protectedBaseline", "independentlyPromoted",
                                                         "explicitNonAutomatic"};
};

// Identifies a promotion certificate; two references match when all three texts are equal.
struct ReconstructionCertificateReference {
  std::string certificateID;
  std::string relativePath;
  std::string sha256;

  bool operator==(const ReconstructionCertificateReference&) const = default;
  Json toJson() const;
  static ReconstructionCertificateReference fromJson(const Json& json);
};

}  // namespace ot
