#pragma once
// The "What went wrong" cards of one capture source: one issue preview per span (or, without any
// span that names a known item, per issue item), each with a location label, the photos around
// it for the motion preview and a cause-and-action diagnosis chosen by keywords in the items'
// texts. Also the pure rules of the motion preview's photo stack.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/ui/diagnostics/diagnostic_report.h"

namespace ot {

struct DiagnosticIssueDiagnosis {
  std::string title;
  std::string explanation;
  std::string action;
  bool operator==(const DiagnosticIssueDiagnosis&) const = default;
};

struct DiagnosticIssuePreview {
  std::string id;
  std::vector<ReconstructionDiagnosticReport::Item> contextItems;
  std::set<std::string> focusItemIDs;
  std::string location;
  // The files the issue is about: "IMG_0042.jpg", or "IMG_0042.jpg – IMG_0047.jpg" for a run.
  // The location counts photos within their capture, so only the names tell two cards apart
  // whose photos hold the same place in different folders.
  std::string photoNames;
  DiagnosticIssueDiagnosis diagnosis;
};

// The previews of a source, in span order, or one per issue item when no span gave one. Files
// left out while the run prepared its images are no place of the capture: they give no preview,
// and photo numbers count the pictures only ("Photo 1" is the first picture, whatever file that
// is no picture sorts before it).
std::vector<DiagnosticIssuePreview> issuePreviews(const ReconstructionDiagnosticReport::Source& source);

// A file of the source that the run left out while it prepared its images: a damaged file, one
// that is no picture, one that could not be copied. Told by its name and staging's reason, with
// what to do about it, never as a view that could not be placed.
struct DiagnosticLeftOutFile {
  std::string id;
  std::string name;
  // Staging's reason as a sentence: "It is damaged or not a picture".
  std::string reason;
  std::string action;
  // Which step left it out: the run while it prepared the photos, or the dataset's import.
  std::string explanation;
  bool operator==(const DiagnosticLeftOutFile&) const = default;
};
std::vector<DiagnosticLeftOutFile> leftOutFiles(const ReconstructionDiagnosticReport::Source& source);
// What to try for a file left out for `reason` (staging's words, as in its "Left out" line):
// the run's own copy failed, or the file itself cannot be read.
std::string leftOutFileAction(std::string_view reason);
// "5 places", "5 places, 2 files left out", "1 file left out"; empty when both are 0.
std::string reportCountText(std::size_t places, std::size_t leftOutFiles);

// "m:ss" with minutes unbounded: 65.4 -> "1:05", 3725 -> "62:05"; negative, not finite or too
// large to count reads "0:00".
std::string diagnosticTimeText(double seconds);
// "N" for the photo at zero-based `order`, for every order a report can hold.
std::string photoNumberText(std::int64_t order);
std::string spanLocationText(const ReconstructionDiagnosticReport::Span& span);
std::string placeCountText(std::size_t count);
// The display name of the one focus photo, or of the first and the last one joined by " – ".
std::string focusPhotoNames(const std::vector<const ReconstructionDiagnosticReport::Item*>& focus);

// The source's items that have a thumbnail, ordered once by originalOrder (stable) so each window
// is found by binary search.
class DiagnosticContextWindow {
 public:
  explicit DiagnosticContextWindow(const std::vector<ReconstructionDiagnosticReport::Item>& items);
  // Up to two photos either side of the candidate nearest the middle focus item (the earlier on a
  // tie); the focus items themselves when no item has a thumbnail.
  std::vector<ReconstructionDiagnosticReport::Item> window(
      const std::vector<const ReconstructionDiagnosticReport::Item*>& focus) const;

 private:
  std::vector<const ReconstructionDiagnosticReport::Item*> candidates_;
};

// The first rule whose keyword starts a word of the lower-cased evidence and explanation texts.
DiagnosticIssueDiagnosis diagnoseIssue(const std::vector<const ReconstructionDiagnosticReport::Item*>& focus);

// The card's accessibility label ("Photos 4–9, a.jpg – f.jpg. Not enough clear detail") and value.
std::string leftOutFileAccessibilityLabel(const DiagnosticLeftOutFile& file);
std::string issueCardAccessibilityLabel(const DiagnosticIssuePreview& preview);
std::string issueCardAccessibilityValue(const DiagnosticIssuePreview& preview);

// Motion preview. Stack entries back to front: (frame index, depth); depth 0 is the front card.
std::vector<std::pair<int, int>> motionStack(int frameCount, int activeIndex);
// Previous (-1) or next (+1) with wrap-around; unchanged with fewer than two frames.
int motionStep(int activeIndex, int step, int frameCount);
// "Photo to check, 2 of 7", "Nearby photo, 3 of 7", or "Loading" when the index is out of range.
std::string motionAccessibilityValue(int activeIndex, int frameCount, bool activeIsFocus);
// The photo file of a project-relative path; none for an empty path or an empty, "." or ".."
// piece (leading, trailing or doubled "/"), or a NUL.
std::optional<std::filesystem::path> motionPhotoFile(const std::filesystem::path& projectFolder,
                                                     const std::optional<std::string>& relativePath);

}  // namespace ot
