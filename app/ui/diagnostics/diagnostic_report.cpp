/*
 * Gives the diagnostic report its JSON form and the few values worked out from its contents. Each
 * record has a field list pairing a JSON key with a data member, and the lists nest: the report's
 * list reaches the overview, sources, findings and observability summary, and a source's list
 * reaches its items and spans. The member functions below only read the report's own data and
 * cache nothing, so their answers follow any change to the items, spans or overview. The
 * conversion at the end condenses a stored observability report into the summary the report
 * carries.
 */
#include "app/ui/diagnostics/diagnostic_report.h"

#include "app/common/json_record_codec.h"

#include <tuple>
#include <type_traits>


namespace ot {

using Report = ReconstructionDiagnosticReport;

// The eight counts are plain integers, so their keys must be present even when the count is 0. The
// health score and the point count are optional and leave no key behind when they have no value.
template <>
struct JsonFields<Report::Overview> {
  using R = Report::Overview;
  static constexpr std::string_view what = "overview";
  // Each list in this file names every data member of its record. A member added to the struct but
  // not here would still compile and still be compared by the defaulted operator==, but it would
  // be lost in JSON, so a report read back could differ from the one written. The order of entries
  // does not affect the written text, because keys are sorted.
  static constexpr std::tuple list{JsonField{"requestedInputCount", &R::requestedInputCount},
                                   JsonField{"eligibleInputCount", &R::eligibleInputCount},
                                   JsonField{"coherentInputCount", &R::coherentInputCount},
                                   JsonField{"weakInputCount", &R::weakInputCount},
                                   JsonField{"omittedInputCount", &R::omittedInputCount},
                                   JsonField{"rejectedInputCount", &R::rejectedInputCount},
                                   JsonField{"excludedInputCount", &R::excludedInputCount},
                                   JsonField{"unreadableInputCount", &R::unreadableInputCount},
                                   JsonField{"overallHealthScore", &R::overallHealthScore},
                                   JsonField{"sparsePointCount", &R::sparsePointCount}};
};

// The state goes through the case names in EnumNames, for example "notSelected", so renaming a
// case there changes the JSON. An item that was not left out has neither leftOutReason nor
// leftOutByImport in its JSON; for the second, absent and false are different values and compare
// unequal.
template <>
struct JsonFields<Report::Item> {
  using R = Report::Item;
  static constexpr std::string_view what = "item";
  static constexpr std::tuple list{
      JsonField{"id", &R::id},
      JsonField{"sourceID", &R::sourceID},
      JsonField{"displayName", &R::displayName},
      JsonField{"originalOrder", &R::originalOrder},
      JsonField{"timestampSeconds", &R::timestampSeconds},
      JsonField{"state", &R::state},
      JsonField{"explanation", &R::explanation},
      JsonField{"evidence", &R::evidence},
      JsonField{"thumbnailRelativePath", &R::thumbnailRelativePath},
      JsonField{"leftOutReason", &R::leftOutReason},
      JsonField{"leftOutByImport", &R::leftOutByImport},
      JsonField{"sharpnessScore", &R::sharpnessScore},
      JsonField{"textureScore", &R::textureScore},
      JsonField{"exposureScore", &R::exposureScore},
      JsonField{"motionScore", &R::motionScore},
      JsonField{"duplicateScore", &R::duplicateScore},
      JsonField{"healthScore", &R::healthScore}};
};

// A span refers to its items by id through itemIDs and holds no copies of them. The start and end
// orders are required, while the two timestamps may be absent.
template <>
struct JsonFields<Report::Span> {
  using R = Report::Span;
  static constexpr std::string_view what = "span";
  static constexpr std::tuple list{JsonField{"id", &R::id},
                                   JsonField{"state", &R::state},
                                   JsonField{"startOrder", &R::startOrder},
                                   JsonField{"endOrder", &R::endOrder},
                                   JsonField{"startTimestampSeconds", &R::startTimestampSeconds},
                                   JsonField{"endTimestampSeconds", &R::endTimestampSeconds},
                                   JsonField{"itemCount", &R::itemCount},
                                   JsonField{"title", &R::title},
                                   JsonField{"detail", &R::detail},
                                   JsonField{"itemIDs", &R::itemIDs}};
};

// Items and spans are written inside their source through their own lists above, so a change to
// either of those changes this record's JSON too.
template <>
struct JsonFields<Report::Source> {
  using R = Report::Source;
  static constexpr std::string_view what = "source";
  static constexpr std::tuple list{JsonField{"id", &R::id},
                                   JsonField{"displayName", &R::displayName},
                                   JsonField{"kind", &R::kind},
                                   JsonField{"durationSeconds", &R::durationSeconds},
                                   JsonField{"eligibleInputCount", &R::eligibleInputCount},
                                   JsonField{"coherentInputCount", &R::coherentInputCount},
                                   JsonField{"weakInputCount", &R::weakInputCount},
                                   JsonField{"omittedInputCount", &R::omittedInputCount},
                                   JsonField{"rejectedInputCount", &R::rejectedInputCount},
                                   JsonField{"excludedInputCount", &R::excludedInputCount},
                                   JsonField{"unreadableInputCount", &R::unreadableInputCount},
                                   JsonField{"temporalCoverageRatio", &R::temporalCoverageRatio},
                                   JsonField{"longestMissingSpanRatio", &R::longestMissingSpanRatio},
                                   JsonField{"startCovered", &R::startCovered},
                                   JsonField{"endCovered", &R::endCovered},
                                   JsonField{"items", &R::items},
                                   JsonField{"spans", &R::spans}};
};

template <>
struct JsonFields<Report::Finding> {
  using R = Report::Finding;
  static constexpr std::string_view what = "finding";
  static constexpr std::tuple list{JsonField{"id", &R::id},           JsonField{"severity", &R::severity},
                                   JsonField{"title", &R::title},     JsonField{"detail", &R::detail},
                                   JsonField{"evidence", &R::evidence}, JsonField{"sourceIDs", &R::sourceIDs},
                                   JsonField{"itemIDs", &R::itemIDs}};
};

// Uses the summary's own flat keys, not the nesting of the stored observability report:
// graphComponentCount here is graph.componentCount there.
template <>
struct JsonFields<Report::ObservabilitySummary> {
  using R = Report::ObservabilitySummary;
  static constexpr std::string_view what = "observability summary";
  static constexpr std::tuple list{JsonField{"plannedPairCount", &R::plannedPairCount},
                                   JsonField{"matchedPairCount", &R::matchedPairCount},
                                   JsonField{"verifiedPairCount", &R::verifiedPairCount},
                                   JsonField{"pairYieldRatio", &R::pairYieldRatio},
                                   JsonField{"graphComponentCount", &R::graphComponentCount},
                                   JsonField{"bridgeCount", &R::bridgeCount},
                                   JsonField{"articulationImageCount", &R::articulationImageCount},
                                   JsonField{"unsupportedNonlocalPairCount", &R::unsupportedNonlocalPairCount},
                                   JsonField{"likelyFailureSurface", &R::likelyFailureSurface},
                                   JsonField{"totalWallTimeSeconds", &R::totalWallTimeSeconds},
                                   JsonField{"peakMemoryBytes", &R::peakMemoryBytes}};
};

template <>
struct JsonFields<Report> {
  using R = Report;
  static constexpr std::string_view what = "diagnostic report";
  static constexpr std::tuple list{JsonField{"schemaVersion", &R::schemaVersion},
                                   JsonField{"generatedAt", &R::generatedAt},
                                   JsonField{"reconstructionRunID", &R::reconstructionRunID},
                                   JsonField{"selectedCandidateID", &R::selectedCandidateID},
                                   JsonField{"sourceArtifactIdentifier", &R::sourceArtifactIdentifier},
                                   JsonField{"outcome", &R::outcome},
                                   JsonField{"fatalReason", &R::fatalReason},
                                   JsonField{"terminationReason", &R::terminationReason},
                                   JsonField{"title", &R::title},
                                   JsonField{"summary", &R::summary},
                                   JsonField{"recommendationTitle", &R::recommendationTitle},
                                   JsonField{"recommendation", &R::recommendation},
                                   JsonField{"nextStep", &R::nextStep},
                                   JsonField{"trainingAvailability", &R::trainingAvailability},
                                   JsonField{"overview", &R::overview},
                                   JsonField{"sources", &R::sources},
                                   JsonField{"findings", &R::findings},
                                   JsonField{"observability", &R::observability},
                                   JsonField{"isLegacy", &R::isLegacy}};
};

// Returns copies, so the result stays valid after the source changes or goes away. Pending counts
// as an issue: states coherent, weak, notSelected, pending give two items, the weak and the
// pending one.
std::vector<Report::Item> Report::Source::issueItems() const {
  std::vector<Item> issues;
  for (const Item& item : items)
    if (item.state != ItemState::coherent && item.state != ItemState::notSelected) issues.push_back(item);
  return issues;
}

// Repeats the state test of issueItems() so that it can stop at the first hit without copying
// items; the two conditions must change together. One span is enough even when no item is an
// issue, and a source with neither items nor spans gives false.
bool Report::Source::hasDetails() const {
  if (!spans.empty()) return true;
  for (const Item& item : items)
    if (item.state != ItemState::coherent && item.state != ItemState::notSelected) return true;
  return false;
}

// Adds two separate groups: 3 omitted photos and 2 files with a left-out reason give 5. The sum is
// right only while the overview's omitted count does not include those files, otherwise they count
// twice.
std::int64_t Report::leftOutCount() const { return overview.omittedInputCount + filesLeftOutCount(); }

// Goes by the presence of a reason, not by the item's state, and does not look at leftOutByImport,
// so files left out by a dataset import count as well. The overview holds no such number, so each
// call walks the items of all sources.
std::int64_t Report::filesLeftOutCount() const {
  std::int64_t count = 0;
  for (const Source& source : sources)
    for (const Item& item : source.items)
      if (item.leftOutReason) ++count;
  return count;
}

// Designated initializers must follow the declaration order of the struct, and a member left out
// here would silently keep its default.
Report::ObservabilitySummary Report::ObservabilitySummary::from(const ReconstructionObservabilityReport& report) {
  // The articulation images are reduced from a list of names to its length. The cast there is
  // needed because braces refuse the narrowing from the unsigned size to a signed 64-bit count.
  // The yield ratio is taken over as stored, including its absence, and is not recomputed from the
  // pair counts.
  return {.plannedPairCount = report.plannedPairCount,
          .matchedPairCount = report.matchedPairCount,
          .verifiedPairCount = report.verifiedPairCount,
          .pairYieldRatio = report.pairYieldRatio,
          .graphComponentCount = report.graph.componentCount,
          .bridgeCount = report.graph.bridgeCount,
          .articulationImageCount = static_cast<std::int64_t>(report.graph.articulationImageNames.size()),
          .unsupportedNonlocalPairCount = report.graph.unsupportedNonlocalPairCount,
          .likelyFailureSurface = report.localization.likelySurface,
          .totalWallTimeSeconds = report.resources.totalWallTimeSeconds,
          .peakMemoryBytes = report.resources.peakMemoryBytes};
}

// Has to come after the field lists: a template specialization must be declared before the first
// use that would instantiate it.
OT_JSON_MEMBER_CODING_BY_FIELDS(Report)

}  // namespace ot
