/*
 * Turns one source of a diagnostic report into the texts and photo lists a person reads: issue
 * previews, left-out files, counts, accessibility strings and the frame order of a small photo
 * stack. For each span, issuePreviews looks up its items, picks photos around them, numbers the
 * location without the left-out files and words a diagnosis from the items' own evidence. When no
 * span gives a preview, the items are walked one by one instead. Nothing here changes the source.
 * The helpers at the end work on plain indexes and path text and touch no disk.
 */
#include "app/ui/diagnostics/diagnostic_issues.h"

#include <algorithm>
#include <cmath>

#include "app/common/ascii_text.h"

namespace ot {
namespace {

using Item = ReconstructionDiagnosticReport::Item;
using Source = ReconstructionDiagnosticReport::Source;

// A string_view cannot be added to a std::string with +, hence the std::string(kEnDash) wrapping
// where it is used.
constexpr std::string_view kEnDash = "\u2013";

// Linear search; the first item with the id wins. The pointer points into source.items, so it
// holds only while that vector is alive and unchanged. Null when no item has the id.
const Item* findItem(const Source& source, const std::string& id) {
  for (const Item& item : source.items)
    if (item.id == id) return &item;
  return nullptr;
}

// Plain ranges instead of std::isalpha, which depends on the locale and is undefined for negative
// char values. Bytes of non-ASCII UTF-8 letters therefore count as word breaks.
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A keyword counts only where it starts a word: "overexposed" does not hold "pose".
bool containsWordStart(std::string_view text, std::string_view keyword) {
  // Only the start of the word is tested, so "focus" also matches "focused" and "dark" matches
  // "darker". Searching resumes one character on, so a hit inside a word does not hide a later
  // real one.
  for (std::size_t at = text.find(keyword); at != std::string_view::npos; at = text.find(keyword, at + 1))
    if (at == 0 || !isAsciiLetter(text[at - 1])) return true;
  return false;
}

}  // namespace

// Minutes and two-digit seconds, with no hours: 125.4 gives "2:05" and 3700 gives "61:40".
// Rounding comes before the split, so 59.6 becomes "1:00" and not "0:60".
std::string diagnosticTimeText(double seconds) {
  double rounded = std::round(seconds);
  // Converting a double outside the range of int64 is undefined, so NaN, infinities, negatives and
  // huge values become "0:00" before the cast.
  if (!std::isfinite(rounded) || rounded < 0 || rounded > 9.0e15) rounded = 0;
  const auto whole = static_cast<std::int64_t>(rounded);
  const std::int64_t rest = whole % 60;
  return std::to_string(whole / 60) + ":" + (rest < 10 ? "0" : "") + std::to_string(rest);
}

std::string photoNumberText(std::int64_t order) {
  // One-based; computed unsigned so the last order a report can hold does not overflow.
  return order >= 0 ? std::to_string(static_cast<std::uint64_t>(order) + 1) : std::to_string(order + 1);
}

// Times are used only when both ends have one; otherwise the span is told by photo numbers, orders
// 4 to 6 giving "Photos 5–7". The orders are taken as they come, so a caller that wants left-out
// files uncounted must adjust the span first.
std::string spanLocationText(const ReconstructionDiagnosticReport::Span& span) {
  if (!span.startTimestampSeconds || !span.endTimestampSeconds) {
    const std::string a = photoNumberText(span.startOrder);
    if (span.startOrder == span.endOrder) return "Photo " + a;
    return "Photos " + a + std::string(kEnDash) + photoNumberText(span.endOrder);
  }
  if (*span.startTimestampSeconds == *span.endTimestampSeconds) return diagnosticTimeText(*span.startTimestampSeconds);
  return diagnosticTimeText(*span.startTimestampSeconds) + std::string(kEnDash) +
         diagnosticTimeText(*span.endTimestampSeconds);
}

std::string placeCountText(std::size_t count) {
  return std::to_string(count) + " place" + (count == 1 ? "" : "s");
}

// Names the first and last entries in the order given, without sorting. One photo, or two ends
// with the same name, gives a single name.
std::string focusPhotoNames(const std::vector<const Item*>& focus) {
  if (focus.empty()) return {};
  const std::string& first = focus.front()->displayName;
  const std::string& last = focus.back()->displayName;
  if (focus.size() == 1 || first == last) return first;
  return first + " " + std::string(kEnDash) + " " + last;
}

// Keeps pointers into `items`, so that vector must outlive this object and must not be changed
// meanwhile. Only photos with a thumbnail are kept.
DiagnosticContextWindow::DiagnosticContextWindow(const std::vector<Item>& items) {
  for (const Item& item : items)
    if (item.thumbnailRelativePath) candidates_.push_back(&item);
  // window() runs binary searches on the order, so the list must be sorted. The stable sort keeps
  // photos of equal order in their source sequence.
  std::stable_sort(candidates_.begin(), candidates_.end(),
                   [](const Item* a, const Item* b) { return a->originalOrder < b->originalOrder; });
}

// Returns copies of up to five thumbnail photos around the middle of the focus. The focus items
// themselves may be missing from the result when they have no thumbnail. With orders 0, 1, 2, 5, 9
// and anchor 4, order 5 is nearest (index 3), so 1, 2, 5, 9 come back.
std::vector<Item> DiagnosticContextWindow::window(const std::vector<const Item*>& focus) const {
  std::vector<Item> result;
  if (focus.empty()) return result;
  // With no thumbnail in the whole source, the focus items stand in, so the result is not empty.
  if (candidates_.empty()) {
    for (const Item* item : focus) result.push_back(*item);
    return result;
  }
  // For an even count this is the later of the two middle items.
  const std::int64_t anchor = focus[focus.size() / 2]->originalOrder;
  const auto byOrder = [](const Item* item, std::int64_t order) { return item->originalOrder < order; };
  const auto after = std::lower_bound(candidates_.begin(), candidates_.end(), anchor, byOrder);
  std::size_t nearest = 0;
  if (after == candidates_.end()) {
    // The anchor lies past every candidate, so the nearest is the highest order, taken at the
    // first photo that has it.
    nearest = static_cast<std::size_t>(
        std::lower_bound(candidates_.begin(), candidates_.end(), candidates_.back()->originalOrder, byOrder) -
        candidates_.begin());
  } else if (after == candidates_.begin()) {
    nearest = 0;
  } else {
    // The closest order below the anchor starts where its run of equal orders starts.
    const std::int64_t below = (*(after - 1))->originalOrder;
    const auto belowFirst = std::lower_bound(candidates_.begin(), after, below, byOrder);
    // The difference of two int64 values can exceed int64, so it is taken in 128 bits. On equal
    // distances the earlier photo wins.
    const __int128 distanceBelow = static_cast<__int128>(anchor) - below;
    const __int128 distanceAbove = static_cast<__int128>((*after)->originalOrder) - anchor;
    nearest = static_cast<std::size_t>((distanceBelow <= distanceAbove ? belowFirst : after) - candidates_.begin());
  }
  // Two photos on each side, cut off at the ends and not refilled from the other side: nearest
  // index 0 gives at most three. The test before subtracting keeps the unsigned index from
  // wrapping.
  const std::size_t start = nearest >= 2 ? nearest - 2 : 0;
  const std::size_t end = std::min(nearest + 3, candidates_.size());
  for (std::size_t i = start; i < end; ++i) result.push_back(*candidates_[i]);
  return result;
}

// Pools the evidence and explanation of all focus items into one text and returns the first rule
// with a keyword in it. An empty focus gets the last, general diagnosis.
DiagnosticIssueDiagnosis diagnoseIssue(const std::vector<const Item*>& focus) {
  std::string text;
  bool anyOmitted = false;
  for (const Item* item : focus) {
    for (const auto& line : item->evidence) {
      // The space keeps a keyword at the start of a line from being glued to the word before it,
      // which containsWordStart would refuse.
      if (!text.empty()) text += ' ';
      text += line;
    }
    if (!text.empty()) text += ' ';
    text += item->explanation;
    anyOmitted = anyOmitted || item->state == DiagnosticItemState::omitted;
  }
  // The keywords are lower case and compared exactly, so the text has to be lowered first.
  text = asciiLowercased(text);
  struct Rule {
    std::vector<std::string_view> keywords;
    DiagnosticIssueDiagnosis diagnosis;
  };
  // Order is priority, wherever the words stand in the text: one holding both "blurry" and
  // "overlap" gets the overlap diagnosis. New keywords must be lower case and checked against the
  // rules above them.
  static const Rule kRules[] = {
      {{"wrong place", "pose"},
       {"The view changes too suddenly",
        "The camera turns or moves too far between nearby photos, so this view can be placed in the wrong part of "
        "the scene.",
        "Move through this area more slowly. Add photos during the turn and keep the same object visible before and "
        "after it."}},
      {{"connect well", "weak connection", "overlap"},
       {"Not enough overlap with nearby photos",
        "This view shares too few reliable details with the photos around it, so its position is uncertain.",
        "Take smaller steps. Keep the main subject and some of the surrounding floor or wall visible in every "
        "photo."}},
      {{"too little clear detail", "small part", "few nearby photos"},
       {"Not enough clear detail",
        "There are not enough distinct details here for Orvale Tamrik to recognize the same place across nearby "
        "photos.",
        "Move closer, hold the camera steady, and include nearby edges or textured objects while capturing this "
        "area."}},
      {{"blurry", "focus"},
       {"The image is not sharp enough",
        "Motion blur or missed focus hides the details needed to connect this view to the rest of the capture.",
        "Slow down, pause briefly for each photo, and keep the camera steady until the image is sharp."}},
      {{"dark", "bright", "exposure"},
       {"Important detail is hidden",
        "Very dark or bright areas remove the visual detail needed to connect nearby photos.",
        "Capture this area with more even light and avoid pointing directly at bright lamps or windows."}},
  };
  for (const Rule& rule : kRules)
    for (const auto keyword : rule.keywords)
      if (containsWordStart(text, keyword)) return rule.diagnosis;
  // An omitted photo matters only once no keyword has matched.
  if (anyOmitted)
    return {"The connection breaks here",
            "Orvale Tamrik could not find a reliable path from these photos to the rest of the capture.",
            "Start from a nearby area that worked, then move back through this section with smaller steps and more "
            "overlap."};
  return {"This view is hard to place",
          "Orvale Tamrik could not confidently connect this view to the photos immediately around it.",
          "Capture this area again with smaller movements and keep the same nearby objects visible across several "
          "photos."};
}

namespace {

// Photo numbers of a source that count its pictures only: an order less the number of files left
// out in staging that come before it.
class PictureNumbers {
 public:
  explicit PictureNumbers(const Source& source) {
    for (const Item& item : source.items)
      if (item.leftOutReason) leftOutOrders_.push_back(item.originalOrder);
    std::sort(leftOutOrders_.begin(), leftOutOrders_.end());
  }
  // lower_bound counts the left-out orders strictly below `order`. With orders 1 and 3 left out,
  // order 4 becomes 2 and is shown as "Photo 3".
  std::int64_t pictureOrder(std::int64_t order) const {
    return order - (std::lower_bound(leftOutOrders_.begin(), leftOutOrders_.end(), order) - leftOutOrders_.begin());
  }
  ReconstructionDiagnosticReport::Span counted(ReconstructionDiagnosticReport::Span span) const {
    span.startOrder = pictureOrder(span.startOrder);
    span.endOrder = pictureOrder(span.endOrder);
    return span;
  }

 private:
  std::vector<std::int64_t> leftOutOrders_;
};

}  // namespace

// The previews hold copies of the photos, while `windows` points into source.items and lives only
// for this call.
std::vector<DiagnosticIssuePreview> issuePreviews(const Source& source) {
  const DiagnosticContextWindow windows(source.items);
  const PictureNumbers numbers(source);
  std::vector<DiagnosticIssuePreview> previews;
  for (const auto& span : source.spans) {
    std::vector<const Item*> focus;
    for (const auto& id : span.itemIDs)
      if (const Item* item = findItem(source, id)) focus.push_back(item);
    // Ids without an item are dropped; a span left with none gives no preview.
    if (focus.empty()) continue;
    DiagnosticIssuePreview preview{.id = span.id, .contextItems = windows.window(focus)};
    for (const Item* item : focus) preview.focusItemIDs.insert(item->id);
    preview.location = spanLocationText(numbers.counted(span));
    preview.photoNames = focusPhotoNames(focus);
    preview.diagnosis = diagnoseIssue(focus);
    previews.push_back(std::move(preview));
  }
  // One span preview is enough to skip the item pass, so the two kinds never mix.
  if (!previews.empty()) return previews;
  for (const Item& item : source.items) {
    // Left-out files are passed over here because leftOutFiles lists them.
    if (item.state == DiagnosticItemState::coherent || item.state == DiagnosticItemState::notSelected ||
        item.leftOutReason)
      continue;
    const std::vector<const Item*> focus{&item};
    DiagnosticIssuePreview preview{.id = item.id, .contextItems = windows.window(focus), .focusItemIDs = {item.id}};
    preview.location = item.timestampSeconds ? diagnosticTimeText(*item.timestampSeconds)
                                             : "Photo " + photoNumberText(numbers.pictureOrder(item.originalOrder));
    preview.photoNames = focusPhotoNames(focus);
    preview.diagnosis = diagnoseIssue(focus);
    previews.push_back(std::move(preview));
  }
  return previews;
}

std::vector<DiagnosticLeftOutFile> leftOutFiles(const Source& source) {
  std::vector<DiagnosticLeftOutFile> files;
  for (const Item& item : source.items) {
    if (!item.leftOutReason) continue;
    // A copy is capitalised for display. leftOutFileAction gets the stored reason, as its prefix
    // test is case-sensitive and the copy has already been moved from when .action is evaluated.
    std::string reason = *item.leftOutReason;
    if (!reason.empty() && reason.front() >= 'a' && reason.front() <= 'z') reason.front() = static_cast<char>(reason.front() - 'a' + 'A');
    if (item.leftOutByImport == true)
      files.push_back({.id = item.id, .name = item.displayName, .reason = std::move(reason),
                       .action = "If the scene needs it, put the file itself inside the dataset's folder and import "
                                 "the dataset again.",
                       .explanation = "The import left this entry of the dataset out, so it is not part of the scene."});
    else
      files.push_back({.id = item.id, .name = item.displayName, .reason = std::move(reason),
                       .action = leftOutFileAction(*item.leftOutReason),
                       .explanation = "Orvale Tamrik left this file out while it prepared the photos, so it is not "
                                      "part of the scene."});
  }
  return files;
}

std::string leftOutFileAction(std::string_view reason) {
  // Staging's own writes ("it could not be copied into the run's folder (...)", "... written as a
  // JPEG ...") failed where the project lies; the file itself may be fine.
  if (reason.starts_with("it could not be"))
    return "Make room on the disk that holds the project, or make its folder writable, then reconstruct again.";
  return "Open the file in another app to check it, then replace it with a copy that opens or remove it from the "
         "capture.";
}

// 2 places and 1 file give "2 places, 1 file left out"; a zero part is dropped, and two zeros give
// an empty text.
std::string reportCountText(std::size_t places, std::size_t leftOutFiles) {
  std::string text = places > 0 ? placeCountText(places) : std::string();
  if (leftOutFiles > 0) {
    if (!text.empty()) text += ", ";
    text += std::to_string(leftOutFiles) + (leftOutFiles == 1 ? " file" : " files") + " left out";
  }
  return text;
}

std::string leftOutFileAccessibilityLabel(const DiagnosticLeftOutFile& file) {
  return "Left out " + file.name + ". " + file.reason;
}

std::string issueCardAccessibilityLabel(const DiagnosticIssuePreview& preview) {
  const std::string where = preview.photoNames.empty() ? preview.location : preview.location + ", " + preview.photoNames;
  return where + ". " + preview.diagnosis.title;
}

std::string issueCardAccessibilityValue(const DiagnosticIssuePreview& preview) {
  return preview.diagnosis.explanation + " Try this: " + preview.diagnosis.action;
}

// Pairs of frame index and depth, deepest first and the active frame last at depth 0, for drawing
// back to front. Five frames with 4 active give (1, 2), (0, 1), (4, 0). Fewer than three frames
// give a shorter stack, so no frame appears twice.
std::vector<std::pair<int, int>> motionStack(int frameCount, int activeIndex) {
  std::vector<std::pair<int, int>> stack;
  if (frameCount <= 0) return stack;
  const int k = std::min(frameCount, 3);
  for (int offset = k - 1; offset >= 0; --offset) {
    const int position = static_cast<int>(stack.size());
    stack.emplace_back(((activeIndex + offset) % frameCount + frameCount) % frameCount, k - 1 - position);
  }
  return stack;
}

// In C++ the remainder of a negative number is negative, so the count is added and the remainder
// taken again: from 0, step -1 of 5 gives 4. The early return also avoids dividing by zero.
int motionStep(int activeIndex, int step, int frameCount) {
  if (frameCount <= 1) return activeIndex;
  return ((activeIndex + step) % frameCount + frameCount) % frameCount;
}

// An index outside the frames, which includes having no frames, reads as "Loading".
std::string motionAccessibilityValue(int activeIndex, int frameCount, bool activeIsFocus) {
  if (activeIndex < 0 || activeIndex >= frameCount) return "Loading";
  return std::string(activeIsFocus ? "Photo to check" : "Nearby photo") + ", " + std::to_string(activeIndex + 1) +
         " of " + std::to_string(frameCount);
}

// Builds the path piece by piece and gives nothing when a piece is empty, "." or "..", so a
// leading, doubled or trailing "/" is refused too. Whether the file exists is not tested.
std::optional<std::filesystem::path> motionPhotoFile(const std::filesystem::path& projectFolder,
                                                     const std::optional<std::string>& relativePath) {
  if (!relativePath || relativePath->find('\0') != std::string::npos) return std::nullopt;
  std::filesystem::path file = projectFolder;
  std::size_t start = 0;
  while (true) {
    // find returns npos for the last piece; min turns that into the end of the text, which also
    // ends the loop.
    const std::size_t end = std::min(relativePath->find('/', start), relativePath->size());
    const std::string_view piece = std::string_view(*relativePath).substr(start, end - start);
    if (piece.empty() || piece == "." || piece == "..") return std::nullopt;
    file /= std::filesystem::path(piece);
    if (end == relativePath->size()) break;
    start = end + 1;
  }
  return file;
}

}  // namespace ot
