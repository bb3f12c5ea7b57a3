/*
 * Combines a project's input manifest, decision report, health report and import record into one
 * diagnostic report. buildDiagnosticReport first makes the sources with their items, from the
 * manifest or, without one, from the health report's images; entries an import left out are added
 * before the totals are taken. Item states drive much of the rest: they are counted per source,
 * runs of weak or omitted neighbours become spans, and makeFindings turns them, together with
 * safety issues and quality codes, into sorted findings. The heading texts depend on the outcome
 * and the finished sources, so they are chosen after both.
 */
#include "app/ui/diagnostics/diagnostic_builder.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "app/ui/diagnostics/diagnostic_issues.h"
#include "app/ui/diagnostics/diagnostic_texts.h"
#include "app/ui/diagnostics/image_health_map.h"

namespace ot {
namespace {

using Report = ReconstructionDiagnosticReport;
using Item = Report::Item;
using Source = Report::Source;
using Span = Report::Span;
using Finding = Report::Finding;
using State = DiagnosticItemState;
using Severity = DiagnosticFindingSeverity;
using HealthMap = std::map<std::string, ReconstructionImageHealth, std::less<>>;

constexpr std::string_view kThumbnailPrefix = "Reconstruction/GLOMAP/images/";
// Used both for the source built from health images and for the one addImportLeftOut creates when
// there is none, so the id is the same in either case.
constexpr std::string_view kLegacySourceID = "legacy-registered";

// The id breaks ties between equal orders, which gives makeDiagnosticSources and makeSpans the
// same sequence for the same items.
bool itemOrderLess(std::int64_t orderA, const std::string& idA, std::int64_t orderB, const std::string& idB) {
  if (orderA != orderB) return orderA < orderB;
  return idA < idB;
}

void uniqueTextsKeepingOrder(std::vector<std::string>& texts) {
  std::set<std::string, std::less<>> seen;
  std::vector<std::string> kept;
  kept.reserve(texts.size());
  // insert copies the text before push_back moves it away, so `seen` keeps a valid copy to compare
  // later texts with. The first occurrence stays: a, b, a becomes a, b.
  for (auto& text : texts)
    if (seen.insert(text).second) kept.push_back(std::move(text));
  texts = std::move(kept);
}

// Tries the full staged name before its last path component, so "set/a.jpg" prefers its own entry
// and only then takes that of "a.jpg". The pointer refers into the map and is valid only as long
// as the map is; null means no health entry was found.
const ReconstructionImageHealth* lookUpImageHealth(const HealthMap& map, const std::string& stagedName) {
  if (const auto it = map.find(stagedName); it != map.end()) return &it->second;
  if (const auto it = map.find(lastPathComponent(stagedName)); it != map.end()) return &it->second;
  return nullptr;
}

// The photos Health asks the person to check, by image id: the report calls each of them one
// that needs a quick check, so that the two screens tell of the same photos.
std::unordered_set<std::int64_t> photosToCheck(const std::optional<ReconstructionHealthReport>& health) {
  std::unordered_set<std::int64_t> ids;
  // Without a health report the set stays empty, and no item is marked weak on its account.
  if (health)
    for (const auto* image : problemImages(*health)) ids.insert(image->imageID);
  return ids;
}

Item makeDiagnosticItem(const ReconstructionInputItem& input, const HealthMap& healthMap,
                        const std::unordered_set<std::int64_t>& toCheck, const ProjectFileExists& fileExists) {
  const ReconstructionImageHealth* health =
      input.stagedImageName ? lookUpImageHealth(healthMap, *input.stagedImageName) : nullptr;
  Item item;
  item.state = diagnosticItemState(input);
  // Only a coherent item is turned into a weak one; the other states are kept. The change must
  // come before the explanation is written and before countStates runs, because both read the
  // final state.
  if (item.state == State::coherent && health && toCheck.contains(health->imageID)) item.state = State::weak;
  for (const auto& reason : input.selectionReasons) item.evidence.emplace_back(selectionReasonText(reason));
  if (health)
    for (const auto code : health->reasonCodes) item.evidence.emplace_back(healthReasonText(code));
  for (auto& text : measuredEvidenceTexts(input.qualitySignals, input.selectionReasons))
    item.evidence.push_back(std::move(text));
  // Selection reasons, health codes and measurements can yield the same sentence, so repeats are
  // removed before the explanation is built from the list.
  uniqueTextsKeepingOrder(item.evidence);
  item.explanation = stateExplanation(item.state, item.evidence);
  // A photo is named by the person's own file; staging renames its copy ("00003-Bench-2.jpg").
  // A video frame has no file of its own, so it keeps the name of its extracted picture.
  const bool isVideoFrame = input.timestampSeconds.has_value();
  item.displayName = std::string(lastPathComponent(input.stagedImageName && isVideoFrame ? *input.stagedImageName
                                                                                        : input.originalIdentifier));
  item.thumbnailRelativePath = makeThumbnailRelativePath(input.stagedImageName, fileExists);
  if (input.wasLeftOutInStaging()) item.leftOutReason = input.leftOutReason();
  item.id = input.id;
  item.sourceID = input.sourceID;
  item.originalOrder = input.originalOrder;
  item.timestampSeconds = input.timestampSeconds;
  if (input.qualitySignals) {
    item.sharpnessScore = input.qualitySignals->sharpnessScore;
    item.textureScore = input.qualitySignals->textureScore;
    item.exposureScore = input.qualitySignals->exposureScore;
    item.motionScore = input.qualitySignals->motionScore;
    item.duplicateScore = input.qualitySignals->duplicateScore;
  }
  if (health) item.healthScore = health->healthScore;
  return item;
}

// Eligible is the sum of coherent, weak and omitted: states coherent, coherent, weak, omitted,
// excluded give 4 eligible and 1 excluded. A pending item is listed but adds to no counter. The
// counters are increased, not reset, so this may run only once per source.
void countStates(Source& source) {
  for (const Item& item : source.items) {
    switch (item.state) {
      case State::coherent: ++source.coherentInputCount; ++source.eligibleInputCount; break;
      case State::weak: ++source.weakInputCount; ++source.eligibleInputCount; break;
      case State::omitted: ++source.omittedInputCount; ++source.eligibleInputCount; break;
      case State::notSelected: ++source.rejectedInputCount; break;
      case State::excluded: ++source.excludedInputCount; break;
      case State::unreadable: ++source.unreadableInputCount; break;
      case State::pending: break;
    }
  }
}

std::vector<Source> makeDiagnosticSources(const ReconstructionInputManifest& manifest,
                                          const std::optional<ReconstructionCandidateDecision>& selected,
                                          const std::optional<ReconstructionHealthReport>& health,
                                          const ProjectFileExists& fileExists) {
  // A list that names one source twice keeps its first entry.
  std::unordered_map<std::string, const ReconstructionSourceCoverage*> coverage;
  // emplace leaves an existing key alone, which is what keeps the first entry. The stored pointers
  // refer into `selected`, which outlives this map.
  if (selected)
    for (const auto& entry : selected->evaluation.coverage.sourceCoverage) coverage.emplace(entry.sourceID, &entry);
  const HealthMap healthMap = imageHealthByName(health);
  const auto toCheck = photosToCheck(health);

  // One pass groups the items by source; each group keeps manifest order for the stable sort.
  std::unordered_map<std::string, std::vector<const ReconstructionInputItem*>> bySource;
  // Every manifest source gets a group up front, so an item that names an unknown source finds no
  // group and is dropped.
  for (const auto& source : manifest.sources) bySource.try_emplace(source.id);
  for (const auto& item : manifest.items)
    if (const auto it = bySource.find(item.sourceID); it != bySource.end()) it->second.push_back(&item);

  std::vector<Source> sources;
  sources.reserve(manifest.sources.size());
  for (const auto& input : manifest.sources) {
    // A copy, not a move: if the manifest lists a source id twice, the second pass still finds the
    // full group.
    auto members = bySource[input.id];
    std::stable_sort(members.begin(), members.end(), [](const auto* a, const auto* b) {
      return itemOrderLess(a->originalOrder, a->id, b->originalOrder, b->id);
    });
    Source source;
    source.id = input.id;
    source.displayName = input.displayName;
    source.kind = input.kind;
    source.durationSeconds = input.durationSeconds;
    source.items.reserve(members.size());
    for (const auto* member : members) source.items.push_back(makeDiagnosticItem(*member, healthMap, toCheck, fileExists));
    countStates(source);
    if (const auto it = coverage.find(input.id); it != coverage.end()) {
      source.temporalCoverageRatio = it->second->temporalCoverageRatio;
      source.longestMissingSpanRatio = it->second->longestMissingSpanRatio;
      source.startCovered = it->second->startCovered;
      source.endCovered = it->second->endCovered;
    }
    source.spans = makeSpans(source.items);
    sources.push_back(std::move(source));
  }
  return sources;
}

// Serves projects with a health report but no manifest: each image of the report becomes an item
// of a single source. The states are limited to coherent and weak, so all items are eligible. A
// report without images still gives one empty source; no report gives none.
std::vector<Source> makeLegacySources(const std::optional<ReconstructionHealthReport>& health,
                                      const ProjectFileExists& fileExists) {
  if (!health) return {};
  const auto toCheck = photosToCheck(health);
  std::vector<const ReconstructionImageHealth*> images;
  images.reserve(health->images.size());
  for (const auto& image : health->images) images.push_back(&image);
  std::stable_sort(images.begin(), images.end(),
                   [](const auto* a, const auto* b) { return a->registeredIndex < b->registeredIndex; });
  Source source;
  source.id = std::string(kLegacySourceID);
  source.displayName = "Photos";
  source.kind = ReconstructionInputSourceKind::mixed;
  for (const auto* image : images) {
    Item item;
    item.id = "legacy-" + std::to_string(image->imageID);
    item.sourceID = source.id;
    item.displayName = std::string(lastPathComponent(image->imageName));
    item.originalOrder = image->registeredIndex;
    // Health's own list of photos to check decides the state; a reason code alone adds evidence
    // but leaves the photo coherent.
    item.state = toCheck.contains(image->imageID) ? State::weak : State::coherent;
    for (const auto code : image->reasonCodes) item.evidence.emplace_back(healthReasonText(code));
    item.explanation = stateExplanation(item.state, item.evidence);
    item.thumbnailRelativePath = makeThumbnailRelativePath(image->imageName, fileExists);
    item.healthScore = image->healthScore;
    if (item.state == State::weak) {
      ++source.weakInputCount;
    } else {
      ++source.coherentInputCount;
    }
    source.items.push_back(std::move(item));
  }
  source.eligibleInputCount = static_cast<std::int64_t>(source.items.size());
  source.spans = makeSpans(source.items);
  return {std::move(source)};
}

// The entries an import left out, after the imported photos in their capture (one is made when
// the model has none to show): each a file never taken into the project. A picture it took under
// another name is among the photos, not left out.
void addImportLeftOut(std::vector<Source>& sources, std::vector<ImportedDatasetLeftOut> leftOut) {
  // Filtered first, so that a list holding only renamed pictures counts as empty and creates no
  // source below.
  std::erase_if(leftOut, [](const ImportedDatasetLeftOut& entry) { return entry.takenAs.has_value(); });
  if (leftOut.empty()) return;
  if (sources.empty()) {
    Source source;
    source.id = std::string(kLegacySourceID);
    source.displayName = "Photos";
    source.kind = ReconstructionInputSourceKind::mixed;
    sources.push_back(std::move(source));
  }
  Source& source = sources.front();
  // New items are numbered after the highest existing order: existing orders 0, 1 and 4 give the
  // first entry 5 and the next 6. An empty source starts at 0.
  std::int64_t order = 0;
  for (const Item& item : source.items) order = std::max(order, item.originalOrder + 1);
  for (std::size_t i = 0; i < leftOut.size(); ++i) {
    Item item;
    // The number is the place in the filtered list, so the pictures removed above leave no gaps in
    // the ids.
    item.id = "import-left-out-" + std::to_string(i);
    item.sourceID = source.id;
    item.displayName = leftOut[i].name;
    item.originalOrder = order + static_cast<std::int64_t>(i);
    item.state = State::unreadable;
    item.leftOutReason = leftOut[i].reason;
    item.leftOutByImport = true;
    item.explanation = stateExplanation(item.state, {});
    // The source was counted when it was built, so the counter is kept in step here. The spans
    // need no update: makeSpans ignores unreadable items, and these come after all the others.
    ++source.unreadableInputCount;
    source.items.push_back(std::move(item));
  }
}

// The weak, omitted, rejected, excluded and unreadable counts come from the items, while the
// requested, eligible and coherent counts come from the selected decision when there is one. The
// two come from separate places, so the figures need not add up to the requested total.
Report::Overview makeOverview(const std::vector<Source>& sources,
                              const std::optional<ReconstructionInputManifest>& manifest,
                              const std::optional<ReconstructionCandidateDecision>& selected,
                              const std::optional<ReconstructionHealthReport>& health) {
  Report::Overview overview;
  for (const Source& source : sources) {
    overview.weakInputCount += source.weakInputCount;
    overview.omittedInputCount += source.omittedInputCount;
    overview.rejectedInputCount += source.rejectedInputCount;
    overview.excludedInputCount += source.excludedInputCount;
    overview.unreadableInputCount += source.unreadableInputCount;
  }
  if (selected) {
    const auto& coverage = selected->evaluation.coverage;
    overview.requestedInputCount = coverage.requestedInputCount;
    overview.eligibleInputCount = coverage.eligibleStagedInputCount;
    overview.coherentInputCount = coverage.coherentEligibleInputCount;
  } else {
    // Without a decision the manifest's item count is the requested number, and the registered
    // image count serves only when there is no manifest either. Files the import left out are not
    // added to it.
    if (manifest) {
      overview.requestedInputCount = static_cast<std::int64_t>(manifest->items.size());
    } else if (health) {
      overview.requestedInputCount = health->global.registeredImageCount;
    }
    for (const Source& source : sources) {
      overview.eligibleInputCount += source.eligibleInputCount;
      overview.coherentInputCount += source.coherentInputCount;
    }
  }
  // The health report has precedence over the decision's quality figures; score and point count
  // are taken from the same one, never mixed.
  if (health) {
    overview.overallHealthScore = health->global.overallHealthScore;
    overview.sparsePointCount = health->global.sparsePointCount;
  } else if (selected) {
    overview.overallHealthScore = selected->evaluation.quality.overallHealthScore;
    overview.sparsePointCount = selected->evaluation.quality.sparsePointCount;
  }
  return overview;
}

// Expects a non-empty run of items with one state in ascending order, as makeSpans builds it;
// front() on an empty vector would be undefined. State and wording follow the first item.
Span makeSpan(const std::vector<const Item*>& run) {
  const Item& first = *run.front();
  const Item& last = *run.back();
  const bool single = run.size() == 1;
  Span span;
  span.state = first.state;
  // The id stays the same as long as the run keeps its state and both ends. A run of one names its
  // item twice: item p4 gives the raw state followed by "-p4-p4".
  span.id = std::string(rawValue(first.state)) + "-" + first.id + "-" + last.id;
  span.startOrder = first.originalOrder;
  span.endOrder = last.originalOrder;
  span.startTimestampSeconds = first.timestampSeconds;
  span.endTimestampSeconds = last.timestampSeconds;
  span.itemCount = static_cast<std::int64_t>(run.size());
  if (first.state == State::omitted) {
    span.title = "Missing section";
    span.detail = single ? "This photo was left out." : "These nearby photos were left out.";
  } else {
    span.title = "Section to check";
    span.detail = single ? "This photo may not line up correctly." : "These nearby photos may not line up correctly.";
  }
  for (const Item* item : run) span.itemIDs.push_back(item->id);
  return span;
}

// `one` and `many` follow "photo" directly and so carry the space or the plural s: with " was", "s
// were" and " left out.", 1 gives "1 photo was left out." and 3 gives "3 photos were left out."
// Zero takes the plural form.
std::string countedText(std::size_t count, std::string_view one, std::string_view many, std::string_view tail) {
  return std::to_string(count) + " photo" + std::string(count == 1 ? one : many) + std::string(tail);
}

std::vector<std::string> uniqueInOrder(const std::vector<std::string>& values) {
  std::vector<std::string> result = values;
  uniqueTextsKeepingOrder(result);
  return result;
}

// Each counted item adds one entry to both lists, so they run in parallel and sourceIDs can hold
// repeats; makeFindings removes those when it uses the group.
struct ReasonGroup {
  std::int64_t count = 0;
  std::vector<std::string> sourceIDs;
  std::vector<std::string> itemIDs;
};

std::map<std::string, ReasonGroup, std::less<>> selectionReasonGroups(
    const std::optional<ReconstructionInputManifest>& manifest) {
  std::map<std::string, ReasonGroup, std::less<>> groups;
  if (!manifest) return groups;
  for (const auto& item : manifest->items) {
    // A set per item, so a code found both among the selection reasons and in the quality signals
    // counts the item once.
    std::set<std::string_view> codes(item.selectionReasons.begin(), item.selectionReasons.end());
    if (item.qualitySignals) codes.insert(item.qualitySignals->reasonCodes.begin(), item.qualitySignals->reasonCodes.end());
    for (const auto code : codes) {
      auto& group = groups[std::string(code)];
      ++group.count;
      group.sourceIDs.push_back(item.sourceID);
      group.itemIDs.push_back(item.id);
    }
  }
  return groups;
}

bool isPathConsistencyCode(ReconstructionHealthReasonCode code) {
  return code == ReconstructionHealthReasonCode::poseJump || code == ReconstructionHealthReasonCode::localPoseInconsistency ||
         code == ReconstructionHealthReasonCode::possibleBadRegistration;
}

}  // namespace

// Gives a path only when fileExists confirms the file, so a caller with a path has a picture to
// show. An empty or absolute name, a NUL, or a "." or ".." piece yields none, and so does an empty
// fileExists function.
std::optional<std::string> makeThumbnailRelativePath(const std::optional<std::string>& name,
                                                     const ProjectFileExists& fileExists) {
  if (!name || name->empty() || name->front() == '/') return std::nullopt;
  // A NUL would cut the path short where the file system reads it.
  if (name->find('\0') != std::string::npos) return std::nullopt;
  std::size_t start = 0;
  // Walks the pieces between slashes. For "a/b", of size 3, the pieces are 0 to 1 and 2 to 3;
  // start then becomes 4 and ends the loop. With <= the empty piece after a trailing slash is
  // visited too, and substr accepts a start equal to the size. Whole pieces are compared, so
  // "a..b" passes.
  while (start <= name->size()) {
    const std::size_t end = std::min(name->find('/', start), name->size());
    const std::string_view piece = std::string_view(*name).substr(start, end - start);
    if (piece == "." || piece == "..") return std::nullopt;
    start = end + 1;
  }
  std::string path = std::string(kThumbnailPrefix) + *name;
  if (!fileExists || !fileExists(path)) return std::nullopt;
  return path;
}

// The first matching rule wins, so the order matters: an explicit exclusion outranks a rejection,
// a rejection outranks a staging failure, and only then does registration count. An excluded photo
// that also failed staging is shown as excluded.
DiagnosticItemState diagnosticItemState(const ReconstructionInputItem& item) {
  if (item.explicitlyExcluded) return State::excluded;
  if (item.selectionStatus == ReconstructionInputSelectionStatus::rejected) return State::notSelected;
  if (item.stagingStatus == ReconstructionInputStagingStatus::unreadable ||
      item.stagingStatus == ReconstructionInputStagingStatus::failed)
    return State::unreadable;
  switch (item.registrationStatus) {
    case ReconstructionInputRegistrationStatus::registeredCoherent: return State::coherent;
    case ReconstructionInputRegistrationStatus::registeredWeak: return State::weak;
    case ReconstructionInputRegistrationStatus::omitted: return State::omitted;
    case ReconstructionInputRegistrationStatus::notEvaluated:
      // Without an evaluation, an eligible staged input is still waiting, and any other counts as
      // not selected.
      return item.isEligibleStagedInput() ? State::pending : State::notSelected;
  }
  return State::notSelected;
}

// Groups weak and omitted items into spans of one state with consecutive orders. Weak at 4 and 5,
// omitted at 6 and 8 give three spans: 4 to 5, 6, and 8. Any other state ends the run, and so does
// a gap or a repeated order. The items are taken by value because they are sorted here and `run`
// points into them.
std::vector<Span> makeSpans(std::vector<Item> items) {
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    return itemOrderLess(a.originalOrder, a.id, b.originalOrder, b.id);
  });
  std::vector<Span> spans;
  std::vector<const Item*> run;
  const auto close = [&] {
    if (!run.empty()) spans.push_back(makeSpan(run));
    run.clear();
  };
  for (const Item& item : items) {
    if (item.state != State::weak && item.state != State::omitted) {
      close();
      continue;
    }
    // run.empty() guards back(), and the test against the maximum stands before the + 1, which
    // would overflow a signed integer.
    const bool extends = !run.empty() && run.back()->state == item.state &&
                         run.back()->originalOrder != std::numeric_limits<std::int64_t>::max() &&
                         item.originalOrder == run.back()->originalOrder + 1;
    if (!extends) close();
    run.push_back(&item);
  }
  // The loop closes a run only when a later item breaks it, so the last run is closed here.
  close();
  return spans;
}

// Adds findings topic by topic and sorts them at the end. A topic whose input is absent is
// skipped, and the result is never empty, because a reassuring finding is added when there is no
// other.
std::vector<Finding> makeFindings(const std::vector<Source>& sources,
                                  const std::optional<ReconstructionInputManifest>& manifest,
                                  const std::optional<ReconstructionCandidateDecision>& selectedDecision,
                                  const std::optional<ReconstructionHealthReport>& health,
                                  std::optional<ReconstructionOutcome> outcome) {
  std::vector<Finding> findings;
  const bool unsafe = outcome == ReconstructionOutcome::unsafe;
  if (unsafe) {
    Finding finding{.id = "unsafe-camera-path",
                    .severity = Severity::blocking,
                    .title = "Some parts may be in the wrong place",
                    .detail = "Parts of the scene may look warped, duplicated, or out of place."};
    if (selectedDecision)
      for (const auto& issue : selectedDecision->evaluation.safety.issues) {
        if (issue.severity != ReconstructionEvaluationSeverity::blocking) continue;
        finding.evidence.emplace_back(safetyIssueText(issue.id));
        finding.itemIDs.insert(finding.itemIDs.end(), issue.inputItemIDs.begin(), issue.inputItemIDs.end());
      }
    // Keeps the finding from standing without evidence when no decision is selected or none of its
    // issues is blocking.
    if (finding.evidence.empty()) finding.evidence.push_back("Orvale Tamrik found parts that do not line up.");
    findings.push_back(std::move(finding));
  }

  // Gathered over all sources, so one finding covers the whole project; the source ids repeat once
  // per item and are made unique below.
  std::vector<std::string> omittedSources, omittedItems, weakSources, weakItems;
  for (const Source& source : sources)
    for (const Item& item : source.items) {
      if (item.state == State::omitted) {
        omittedSources.push_back(item.sourceID);
        omittedItems.push_back(item.id);
      } else if (item.state == State::weak) {
        weakSources.push_back(item.sourceID);
        weakItems.push_back(item.id);
      }
    }
  // Missed photos are a warning only when the outcome is notRecommended; with another outcome or
  // none they are information.
  if (!omittedItems.empty())
    findings.push_back({.id = "omitted-selected-input",
                        .severity = outcome == ReconstructionOutcome::notRecommended ? Severity::warning : Severity::info,
                        .title = "Some photos were missed",
                        .detail = "Orvale Tamrik could not connect these photos to the rest of the capture.",
                        .evidence = {countedText(omittedItems.size(), " was", "s were", " left out.")},
                        .sourceIDs = uniqueInOrder(omittedSources),
                        .itemIDs = omittedItems});
  if (!weakItems.empty())
    findings.push_back({.id = "weak-registered-input",
                        .severity = Severity::warning,
                        .title = "Some photos may not line up",
                        .detail = "These photos were used, but their position is less certain.",
                        .evidence = {countedText(weakItems.size(), " needs", "s need", " a quick check.")},
                        .sourceIDs = uniqueInOrder(weakSources),
                        .itemIDs = weakItems});

  struct SelectionFinding {
    std::string_view code, id;
    Severity severity;
    std::string_view title, detail;
  };
  // The codes are matched as exact text against the group keys, so their spelling must follow that
  // of the manifest. The table's order is the order of these findings within one severity.
  static constexpr SelectionFinding kSelectionFindings[] = {
      {"BLURRY", "selection-blurry", Severity::warning, "Some photos are blurry",
       "Movement or missed focus may make these parts harder to rebuild."},
      {"LOW_TEXTURE", "selection-low_texture", Severity::warning, "Some areas have little detail",
       "Plain walls and similar surfaces can be hard to match between photos."},
      {"CLIPPED_EXPOSURE", "selection-clipped_exposure", Severity::warning, "Some photos are too dark or bright",
       "Important detail may be hidden in these photos."},
      {"NEAR_DUPLICATE", "selection-near_duplicate", Severity::info, "Similar photos were skipped",
       "A clearer nearby photo was used instead."},
  };
  const auto groups = selectionReasonGroups(manifest);
  for (const auto& selection : kSelectionFindings) {
    const auto it = groups.find(selection.code);
    if (it == groups.end() || it->second.count < 1) continue;
    findings.push_back({.id = std::string(selection.id),
                        .severity = selection.severity,
                        .title = std::string(selection.title),
                        .detail = std::string(selection.detail),
                        .evidence = {countedText(static_cast<std::size_t>(it->second.count), " was", "s were", " affected.")},
                        .sourceIDs = uniqueInOrder(it->second.sourceIDs),
                        .itemIDs = it->second.itemIDs});
  }

  Finding endpoints{.id = "missing-capture-endpoints",
                    .severity = Severity::warning,
                    .title = "The beginning or end is missing",
                    .detail = "The first or last part of the capture was not included."};
  // One finding covers all sources and grows by one evidence line per source with a missing start
  // or end; it is added only if such a line exists.
  for (const Source& source : sources) {
    const bool startMissing = source.startCovered == false;
    const bool endMissing = source.endCovered == false;
    if (!startMissing && !endMissing) continue;
    const char* what = startMissing && endMissing ? "the beginning and end are missing"
                       : startMissing             ? "the beginning is missing"
                                                  : "the end is missing";
    endpoints.evidence.push_back(source.displayName + ": " + what);
    endpoints.sourceIDs.push_back(source.id);
  }
  if (!endpoints.evidence.empty()) findings.push_back(std::move(endpoints));

  // Left out for an unsafe outcome, where the blocking finding above already tells of misplaced
  // parts.
  if (health && !unsafe) {
    Finding path{.id = "camera-path-consistency",
                 .severity = Severity::warning,
                 .title = "Some parts may not line up",
                 .detail = "A few parts may be out of place."};
    for (const auto code : health->global.reasonCodes)
      if (isPathConsistencyCode(code)) path.evidence.emplace_back(healthReasonText(code));
    if (!path.evidence.empty()) {
      for (const auto& suspicious : health->suspiciousImages) path.itemIDs.push_back(std::to_string(suspicious.imageID));
      findings.push_back(std::move(path));
    }
  }

  // Must stay after all other checks, because it tests whether any of them added something.
  if (findings.empty())
    findings.push_back({.id = "no-material-gaps",
                        .severity = Severity::info,
                        .title = "Everything looks good",
                        .detail = "No missing or unreliable sections were found."});

  // Higher enum values come first, so the numeric order of the severities decides the order of the
  // findings. The stable sort keeps the order of the checks above within one severity.
  std::stable_sort(findings.begin(), findings.end(), [](const Finding& a, const Finding& b) {
    return static_cast<int>(a.severity) > static_cast<int>(b.severity);
  });
  return findings;
}

namespace {
// Whether the report shows photos to look over: the issue cards of any of its sources.
bool hasPhotosToCheck(const Report& report) {
  return std::ranges::any_of(report.sources, [](const Source& source) { return !issuePreviews(source).empty(); });
}
}  // namespace

std::optional<Report> buildDiagnosticReport(const std::optional<ReconstructionInputManifest>& manifest,
                                            const std::optional<ReconstructionDecisionReport>& decision,
                                            const std::optional<ReconstructionHealthReport>& health,
                                            const std::optional<ReconstructionObservabilityReport>& observability,
                                            const ProjectFileExists& fileExists,
                                            const std::optional<ImportedDatasetRecord>& imported) {
  // At least one of these three is needed, because each carries a time that generatedAt can take
  // below. Observability or an import record alone yields no report.
  if (!manifest && !decision && !health) return std::nullopt;
  const std::optional<ReconstructionCandidateDecision> selected =
      decision ? decision->selectedDecision() : std::nullopt;
  Report report;
  report.sources = manifest ? makeDiagnosticSources(*manifest, selected, health, fileExists)
                            : makeLegacySources(health, fileExists);
  // A run's decision beside the import's note speaks for that run, which replaced the import.
  const bool isImportedDataset = imported && !decision;
  // Has to come before makeOverview, which sums the counters of the sources, and before the
  // heading texts, which ask whether files were left out.
  if (isImportedDataset && imported->leftOut) addImportLeftOut(report.sources, *imported->leftOut);
  report.overview = makeOverview(report.sources, manifest, selected, health);
  const std::optional<ReconstructionOutcome> outcome = decision ? decision->outcome : std::nullopt;
  const std::optional<ReconstructionFatalDecisionReason> fatalReason = decision ? decision->fatalReason : std::nullopt;
  // The head tells of what the blocks below it show: photos not placed, photos Health asks to
  // check, files left out while the run prepared its images. An imported dataset that no run of
  // ours has judged says where it came from.
  DiagnosticOutcomeTexts texts = isImportedDataset
                                     ? importedDatasetTexts(report.filesLeftOutCount() > 0, hasPhotosToCheck(report))
                                     : reportHeadTexts(outcome, fatalReason, !decision.has_value(), report.normalOutcomeRemarks());
  report.findings = makeFindings(report.sources, manifest, selected, health, outcome);
  report.schemaVersion = 2;
  std::optional<Timestamp> latest;
  const auto consider = [&](Timestamp time) {
    if (!latest || time > *latest) latest = time;
  };
  if (manifest) consider(manifest->generatedAt);
  if (decision) consider(decision->generatedAt);
  if (health) consider(health->generatedAt);
  // Has a value here: the early return guarantees that at least one of the calls above ran.
  report.generatedAt = *latest;
  if (decision) {
    report.reconstructionRunID = decision->runID;
    report.selectedCandidateID = decision->selectedCandidateID;
    report.outcome = decision->outcome;
    report.fatalReason = decision->fatalReason;
    report.terminationReason = decision->terminationReason;
  }
  if (selected) report.sourceArtifactIdentifier = selected->evaluation.artifactIdentifier;
  report.title = std::move(texts.title);
  report.summary = std::move(texts.summary);
  report.recommendationTitle = std::move(texts.recommendationTitle);
  report.recommendation = std::move(texts.recommendation);
  report.nextStep = std::move(texts.nextStep);
  report.trainingAvailability = texts.trainingAvailability;
  if (observability) report.observability = Report::ObservabilitySummary::from(*observability);
  // True also for a project that has a manifest but no decision; only the decision counts.
  report.isLegacy = !decision.has_value();
  return report;
}

}  // namespace ot
