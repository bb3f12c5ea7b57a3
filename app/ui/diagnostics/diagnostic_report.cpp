#include "app/ui/diagnostics/diagnostic_report.h"

#include <tuple>
#include <type_traits>

#include "app/common/json_field_list.h"

namespace ot {
namespace {

using Report = ReconstructionDiagnosticReport;

// Each record's JSON form, declared once as the list of its fields in declaration order.
template <typename Record>
struct Fields;

template <>
struct Fields<Report::Overview> {
  using R = Report::Overview;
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

template <>
struct Fields<Report::Item> {
  using R = Report::Item;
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
      JsonField{"sharpnessScore", &R::sharpnessScore},
      JsonField{"textureScore", &R::textureScore},
      JsonField{"exposureScore", &R::exposureScore},
      JsonField{"motionScore", &R::motionScore},
      JsonField{"duplicateScore", &R::duplicateScore},
      JsonField{"healthScore", &R::healthScore}};
};

template <>
struct Fields<Report::Span> {
  using R = Report::Span;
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

template <>
struct Fields<Report::Source> {
  using R = Report::Source;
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
struct Fields<Report::Finding> {
  using R = Report::Finding;
  static constexpr std::tuple list{JsonField{"id", &R::id},           JsonField{"severity", &R::severity},
                                   JsonField{"title", &R::title},     JsonField{"detail", &R::detail},
                                   JsonField{"evidence", &R::evidence}, JsonField{"sourceIDs", &R::sourceIDs},
                                   JsonField{"itemIDs", &R::itemIDs}};
};

template <>
struct Fields<Report::ObservabilitySummary> {
  using R = Report::ObservabilitySummary;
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
struct Fields<Report> {
  using R = Report;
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

template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};
template <typename T>
concept HasFields = requires { Fields<T>::list; };
template <typename T>
concept NamedEnum = std::is_enum_v<T> && requires { EnumNames<T>::names; };

template <typename T>
Json encodeValue(const T& value);
template <typename T>
T decodeValueOf(const Json& value, std::string_view what);

struct Codec {
  template <typename T>
  static Json encode(const T& value) {
    return encodeValue(value);
  }
  template <typename T>
  static T decode(const Json& value, std::string_view where) {
    return decodeValueOf<T>(value, where);
  }
};

template <typename R>
Json encodeRecord(const R& record) {
  return encodeFieldList<Codec>(record, Fields<R>::list);
}

template <typename R>
R decodeRecord(const Json& object, std::string_view what) {
  return decodeFieldList<Codec, R>(object, Fields<R>::list, what, what);
}

template <typename T>
Json encodeValue(const T& value) {
  if constexpr (std::is_same_v<T, Timestamp>) {
    return formatIsoDate(value);
  } else if constexpr (std::is_same_v<T, ReconstructionFailureSurface>) {
    return std::string(failureSurfaceText(value));
  } else if constexpr (NamedEnum<T>) {
    return std::string(rawValue(value));
  } else if constexpr (HasFields<T>) {
    return encodeRecord(value);
  } else if constexpr (IsVector<T>::value) {
    Json list = Json::array();
    for (const auto& element : value) list.push_back(encodeValue(element));
    return list;
  } else {
    return Json(value);
  }
}

template <typename T>
T decodeValueOf(const Json& value, std::string_view what) {
  if constexpr (std::is_same_v<T, ReconstructionFailureSurface>) {
    const auto text = decodeValue<std::string>(value, what);
    const auto surface = failureSurfaceFromText(text);
    if (!surface) throw JsonError(std::string(what) + ": \"" + text + "\" is not a failure surface");
    return *surface;
  } else if constexpr (NamedEnum<T>) {
    return decodeEnum<T>(value, what);
  } else if constexpr (HasFields<T>) {
    return decodeRecord<T>(value, what);
  } else if constexpr (IsVector<T>::value) {
    requireArray(value, what);
    T list;
    list.reserve(value.size());
    for (const auto& element : value) list.push_back(decodeValueOf<typename T::value_type>(element, what));
    return list;
  } else {
    return decodeValue<T>(value, what);
  }
}

}  // namespace

std::vector<Report::Item> Report::Source::issueItems() const {
  std::vector<Item> issues;
  for (const Item& item : items)
    if (item.state != ItemState::coherent && item.state != ItemState::notSelected) issues.push_back(item);
  return issues;
}

bool Report::Source::hasDetails() const {
  if (!spans.empty()) return true;
  for (const Item& item : items)
    if (item.state != ItemState::coherent && item.state != ItemState::notSelected) return true;
  return false;
}

Report::ObservabilitySummary Report::ObservabilitySummary::from(const ReconstructionObservabilityReport& report) {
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

Json Report::toJson() const { return encodeRecord(*this); }

Report Report::fromJson(const Json& json) { return decodeRecord<Report>(json, "diagnostic report"); }

}  // namespace ot
